// The G edit against what every field must be, for any value of the three formats, any width
// and digit count and any scale factor:
// - exactly w characters (none for w <= 0);
// - all asterisks, or the value in one of the two forms, right-justified with blanks on the left:
//   the fixed form, 0.1 <= |shown| < 10^d with d significant digits (the zero before the point
//   left out only for lack of room), then four blanks; or the exponent form (scale factor 1
//   only), one nonzero digit, the point, d digits and an exponent of "E", a sign and two digits,
//   or of a sign and three or more digits;
// - the value shown is exactly the value rounded, ties to even, at its last digit shown, or at the
//   37th significant digit when more are shown (the digits beyond are zeros);
// - a minus sign exactly for negative values other than -0; zero as 0.000... with d - 1 zeros;
// - infinity and NaN as their names, or asterisks.
// The shown value is read back exactly (GMP), so every digit is checked.
#include "oracles/digits_oracle.h"
#include "output/output.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using rump::fp::UInt128;
using rump::output::DecimalDigits;
using rump::output::editG;
using rump::output::editRealField;
using rump::output::FormatItem;
namespace reference = rump::output::reference;

namespace {

struct Case {
    const reference::Format& format;
    UInt128 bits;
    int w;
    int d;
    int k;
    std::string field;
};

[[noreturn]] void fail(const Case& c, const char* what) {
    std::fprintf(stderr, "%s %s, %dPG%d.%d: \"%s\": %s\n", c.format.name,
                 reference::hex(c.bits, c.format).c_str(), c.k, c.w, c.d, c.field.c_str(), what);
    std::abort();
}

void require(const Case& c, bool condition, const char* what) {
    if (!condition) {
        fail(c, what);
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The characters of a finite value's field, taken apart.
struct Parsed {
    bool negative = false;
    std::string integerDigits;
    std::string fractionDigits;
    bool exponentForm = false;
    bool exponentLetter = false;
    std::string exponentDigits;
    int exponent = 0;
    int leadingBlanks = 0;
};

Parsed parse(const Case& c) {
    const std::string& s = c.field;
    Parsed p;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    p.leadingBlanks = static_cast<int>(i);
    if (i < s.size() && s[i] == '-') {
        p.negative = true;
        ++i;
    }
    while (i < s.size() && isDigit(s[i])) {
        p.integerDigits += s[i++];
    }
    require(c, i < s.size() && s[i] == '.', "no decimal point where expected");
    ++i;
    while (i < s.size() && isDigit(s[i])) {
        p.fractionDigits += s[i++];
    }
    if (i < s.size() && s[i] != ' ') {
        p.exponentForm = true;
        p.exponentLetter = s[i] == 'E';
        i += p.exponentLetter ? 1 : 0;
        require(c, i < s.size() && (s[i] == '+' || s[i] == '-'), "no exponent sign");
        const bool negativeExponent = s[i++] == '-';
        while (i < s.size() && isDigit(s[i])) {
            p.exponentDigits += s[i++];
        }
        require(c, i == s.size(), "characters after the exponent");
        require(c, !p.exponentDigits.empty() && p.exponentDigits.size() < 7, "exponent digits");
        p.exponent = std::stoi(p.exponentDigits) * (negativeExponent ? -1 : 1);
    } else {
        require(c, s.size() - i == 4 && s.substr(i) == "    ",
                "the fixed form does not end in four blanks");
    }
    return p;
}

void checkNonFinite(const Case& c, bool negativeInfinity, bool nan) {
    const std::size_t start = c.field.find_first_not_of(' ');
    require(c, start != std::string::npos, "a blank field");
    const std::string text = c.field.substr(start);
    if (nan) {
        require(c, text == "NaN", "NaN not shown as NaN");
    } else {
        const std::string sign = negativeInfinity ? "-" : "";
        require(c, text == sign + "Infinity" || text == sign + "Inf", "infinity misshown");
    }
}

void checkZero(const Case& c, const Parsed& p) {
    require(c, !p.negative && !p.exponentForm, "zero not in the fixed form without sign");
    require(c, p.integerDigits == "0" || (p.integerDigits.empty() && p.leadingBlanks == 0),
            "zero's integer part");
    require(c, p.fractionDigits == std::string(static_cast<std::size_t>(std::max(c.d - 1, 0)), '0'),
            "zero does not have d - 1 zeros after the point");
}

void checkFinite(const Case& c, const reference::Exact& x, const Parsed& p) {
    require(c, p.negative == x.negative, "sign");
    require(c, !p.integerDigits.empty() || !p.fractionDigits.empty(), "no digits");
    const int f = static_cast<int>(p.fractionDigits.size());
    const mpz_class shown(p.integerDigits + p.fractionDigits, 10);
    if (p.exponentForm) {
        require(c, c.k == 1, "exponent form with a scale factor other than 1");
        require(c, p.integerDigits.size() == 1 && p.integerDigits != "0",
                "not one nonzero digit before the point");
        require(c, f == c.d, "not d digits after the point");
        const int magnitude = std::abs(p.exponent);
        require(c, p.exponentLetter == (magnitude <= 99), "exponent letter");
        require(c,
                p.exponentDigits.size() ==
                    std::max<std::size_t>(2, std::to_string(magnitude).size()),
                "exponent digits");
    } else {
        require(c, p.integerDigits.empty() || p.integerDigits == "0" || p.integerDigits[0] != '0',
                "leading zeros");
        require(c, !p.integerDigits.empty() || p.leadingBlanks == 0,
                "zero before the point left out though there is room");
        if (shown == 0) {
            require(c, c.d == 0, "a nonzero value shown as zero");
        } else {
            // 0.1 <= shown < 10^d, with d significant digits.
            const int integerDigits =
                p.integerDigits == "0" ? 0 : static_cast<int>(p.integerDigits.size());
            require(c, integerDigits <= c.d, "fixed form at or above 10^d");
            require(c, integerDigits > 0 || p.fractionDigits[0] != '0', "fixed form below 0.1");
            require(c, f == c.d - integerDigits, "not d significant digits");
        }
    }
    // The value must be |x| rounded at the last digit shown (10^q), or at its 37th significant
    // digit when that lies further left.
    const int q = p.exponent - f;
    const int rounding =
        std::max(q, reference::decimalExponent(x.m, x.e) - DecimalDigits::computedDigits);
    const reference::Fraction scaled = reference::fractionOf(x.m, x.e, -rounding);
    const mpz_class rounded = reference::roundedQuotient(scaled.num, scaled.den);
    require(c, shown == rounded * reference::tenTo(rounding - q),
            "not the value rounded at the digits shown");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const reference::Format& format = *reference::allFormats[data.ConsumeIntegralInRange(0, 2)];
    const int w = data.ConsumeIntegralInRange(-1, 130);
    const auto d = data.ConsumeIntegral<std::uint8_t>();
    const int k = data.ConsumeBool() ? 1 : data.ConsumeIntegral<std::int8_t>();
    UInt128 bits = UInt128{data.ConsumeIntegral<std::uint64_t>()} << 64 |
                   data.ConsumeIntegral<std::uint64_t>();
    if (format.totalWidth() < 128) {
        bits &= (UInt128{1} << format.totalWidth()) - 1;
    }
    const FormatItem item = editG(w, d);
    const Case c{format, bits, w, d, k, editRealField(format.kind, bits, k, item)};

    require(c, static_cast<int>(c.field.size()) == std::max(w, 0), "not w characters");
    if (w <= 0 || c.field == std::string(static_cast<std::size_t>(w), '*')) {
        return 0;
    }
    const reference::Exact x = reference::decodeExact(bits, format);
    switch (x.valueClass) {
    case reference::Exact::Class::Infinity:
    case reference::Exact::Class::NaN:
        checkNonFinite(c, x.negative, x.valueClass == reference::Exact::Class::NaN);
        break;
    case reference::Exact::Class::Zero:
        checkZero(c, parse(c));
        break;
    case reference::Exact::Class::Finite:
        checkFinite(c, x, parse(c));
        break;
    }
    return 0;
}
