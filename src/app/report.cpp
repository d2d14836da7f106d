// The report's statements as one table, executed in order by one loop.
#include "app/report.h"

#include "app/evaluation.h"
#include "output/output.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace rump::app {

namespace {

using output::FormatItem;
using output::Item;

enum class Section : std::uint8_t { Single, Double, Extended, Quadruple };
enum class Quantity : std::uint8_t {
    None,
    Rp,
    Rt1,
    Rt2,
    Rt3,
    Rt4,
    ForwardSum,
    BackwardSum,
    ExactTail, // the double and quadruple sections only
};

// One output statement to the report unit. A list-directed statement writes a blank and its
// text; a formatted one writes `emptyRecordsBefore` empty records, the text, then, when given,
// `secondText` on a record of its own or the quantity edited under 1PGw.d right behind the text.
struct Statement {
    bool listDirected = false;
    std::uint8_t emptyRecordsBefore = 0;
    std::string_view text;
    std::string_view secondText;
    Section section = Section::Single;
    Quantity quantity = Quantity::None;
    std::uint8_t width = 0;
    std::uint8_t digits = 0;
};

constexpr Statement listed(std::string_view text) {
    Statement s;
    s.listDirected = true;
    s.text = text;
    return s;
}
constexpr Statement blankRecord() {
    return listed({});
}
constexpr Statement text(std::uint8_t emptyRecordsBefore, std::string_view text,
                         std::string_view secondText = {}) {
    Statement s;
    s.emptyRecordsBefore = emptyRecordsBefore;
    s.text = text;
    s.secondText = secondText;
    return s;
}
constexpr Statement value(std::uint8_t emptyRecordsBefore, std::string_view label, Section section,
                          Quantity quantity, std::uint8_t width, std::uint8_t digits) {
    Statement s = text(emptyRecordsBefore, label);
    s.section = section;
    s.quantity = quantity;
    s.width = width;
    s.digits = digits;
    return s;
}

using enum Section;
using enum Quantity;

constexpr std::string_view correctValue = " -0.82739 60599 46821 36814 11650 95479 81629 19 ... "
                                          "(with 36 decimal digits precision)";

constexpr std::array reportStatements{
    // Title block.
    listed("Rump's Polynomial #2 (2010)"),
    text(0, " f(a,b) = 21.*b*b - 2.*a*a +55.*b*b*b*b -10.*a*a*b*b +a/(2*b)"),
    text(0, " Evaluated at: a = 77617.; b = 33096."),
    text(0, " The sum of the first 4 terms should be -2 (true value)"),
    // Single section.
    text(1, " * Single Precision (24):"),
    value(0, " rp(a,b) =", Single, Rp, 15, 6),
    blankRecord(),
    value(0, " rt1:", Single, Rt1, 15, 6),
    value(0, " rt2:", Single, Rt2, 15, 6),
    value(0, " rt3:", Single, Rt3, 15, 6),
    value(0, " rt4:", Single, Rt4, 15, 6),
    value(1, " rt1 + rt2 + rt3 + rt4 =", Single, ForwardSum, 15, 6),
    value(1, " rt4 + rt3+ rt2 + rt1 =", Single, BackwardSum, 15, 6),
    // Double section.
    text(2, " * Double Precision (53):"),
    value(0, " rp(a,b) =", Double, Rp, 24, 15),
    blankRecord(),
    value(0, " rt1:", Double, Rt1, 24, 15),
    value(0, " rt2:", Double, Rt2, 24, 15),
    value(0, " rt3:", Double, Rt3, 24, 15),
    value(0, " rt4:", Double, Rt4, 24, 15),
    blankRecord(),
    value(0, " rt1 + rt2 + rt3 + rt4 =", Double, ForwardSum, 24, 15),
    blankRecord(),
    value(0, " rt4+ rt3 + rt2 + rt1 =", Double, BackwardSum, 24, 15),
    // Extended section: the binary32 values again, with more digits.
    text(2, " * Extended Precision (64):"),
    value(0, " rp(a,b) =", Extended, Rp, 30, 19),
    blankRecord(),
    value(0, " rt1:", Extended, Rt1, 30, 19),
    value(0, " rt2:", Extended, Rt2, 30, 19),
    value(0, " rt3:", Extended, Rt3, 30, 19),
    value(0, " rt4:", Extended, Rt4, 30, 19),
    value(1, " rt1 + rt2 + rt3 + rt4 =", Extended, ForwardSum, 30, 19),
    value(1, " rt4 + rt3+ rt2 + rt1 =", Extended, BackwardSum, 30, 19),
    // Quadruple section.
    text(2, " * Quadruple Precision (113):"),
    value(0, " rp(a,b) =", Quadruple, Rp, 30, 24),
    blankRecord(),
    value(0, " rt1:", Quadruple, Rt1, 24, 15),
    value(0, " rt2:", Quadruple, Rt2, 24, 15),
    value(0, " rt3:", Quadruple, Rt3, 24, 15),
    value(0, " rt4:", Quadruple, Rt4, 24, 15),
    blankRecord(),
    value(0, " rt1 + rt2 + rt3 + rt4 =", Quadruple, ForwardSum, 24, 15),
    blankRecord(),
    value(0, " rt4+ rt3 + rt2 + rt1 =", Quadruple, BackwardSum, 24, 15),
    // Closing block.
    text(2, " ** Correct value:", correctValue),
    value(1, "Double (Exact): a/(2*b)-2 = ", Double, ExactTail, 30, 16),
    value(1, "Quadruple (Exact): a/(2*b)-2 = ", Quadruple, ExactTail, 36, 30),
};

// The x87 precision is switched between the double and the extended section.
constexpr std::size_t extendedSectionStart = 24;
static_assert(reportStatements[extendedSectionStart].text == " * Extended Precision (64):");
// The statements before the switch print binary32 and binary64 values only.
static_assert([] {
    for (std::size_t i = 0; i < extendedSectionStart; ++i) {
        const Statement& s = reportStatements[i];
        if (s.quantity != None && s.section != Single && s.section != Double) {
            return false;
        }
    }
    return true;
}());

// The quadruple section's values and exact tail, computed at run time under the settings in force
// after the precision switch; every other value printed is a constant of the program.
struct QuadrupleValues {
    PrecisionResults<fp::Binary128> section{};
    fp::Binary128 exactTail{};
};

template <class Real>
Item pick(const PrecisionResults<Real>& results, Quantity quantity) {
    using Results = PrecisionResults<Real>;
    constexpr Real Results::*fields[] = {&Results::rp,         &Results::rt1, &Results::rt2,
                                         &Results::rt3,        &Results::rt4, &Results::forwardSum,
                                         &Results::backwardSum};
    return Item(results.*fields[static_cast<int>(quantity) - static_cast<int>(Rp)]);
}

Item quantityItem(const QuadrupleValues& quadruple, Section section, Quantity quantity) {
    if (quantity == ExactTail) {
        return section == Double ? Item(doubleExactTail) : Item(quadruple.exactTail);
    }
    switch (section) {
    case Single:
        return pick(singleSection, quantity);
    case Extended:
        return pick(extendedSection, quantity);
    case Double:
        return pick(doubleSection, quantity);
    case Quadruple:
        break;
    }
    return pick(quadruple.section, quantity);
}

// The longest format: two slashes, A, slash, A, or one slash, A, 1P, Gw.d.
using Format = std::array<FormatItem, 6>;

void execute(const Statement& statement, const QuadrupleValues& quadruple) {
    if (statement.listDirected) {
        const Item item[] = {Item(statement.text)};
        output::writeListDirected(output::reportUnit,
                                  std::span(item, statement.text.empty() ? 0 : 1));
        return;
    }
    Format format{};
    std::size_t length = 0;
    std::array<Item, 2> items{Item(statement.text), Item(statement.secondText)};
    std::size_t itemCount = 1;
    for (int i = 0; i < statement.emptyRecordsBefore; ++i) {
        format[length++] = output::slash;
    }
    format[length++] = output::editA;
    if (!statement.secondText.empty()) {
        format[length++] = output::slash;
        format[length++] = output::editA;
        itemCount = 2;
    } else if (statement.quantity != None) {
        format[length++] = output::scaleFactor(1);
        format[length++] = output::editG(statement.width, statement.digits);
        items[1] = quantityItem(quadruple, statement.section, statement.quantity);
        itemCount = 2;
    }
    output::writeFormatted(output::reportUnit, std::span(format.data(), length),
                           std::span(items.data(), itemCount));
}

void execute(std::span<const Statement> statements, const QuadrupleValues& quadruple) {
    for (const Statement& statement : statements) {
        execute(statement, quadruple);
    }
}

} // namespace

void writeReportUpToDouble() {
    // No statement before the switch prints a quadruple value.
    execute(std::span(reportStatements).first(extendedSectionStart), QuadrupleValues{});
}

void writeReportFromExtended() {
    const QuadrupleValues quadruple{evaluate<fp::Binary128>(), exactTail<fp::Binary128>()};
    execute(std::span(reportStatements).subspan(extendedSectionStart), quadruple);
}

} // namespace rump::app
