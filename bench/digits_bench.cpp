// The decimal digits of binary64 and binary128 values against the standard libraries'
// conversions to the same number of significant digits, timed in alternation (interleaved.h):
// generateDigits with 17 significant digits against std::to_chars (scientific, 16 digits after
// the point) and snprintf("%.16e"), and with 36 against quadmath_snprintf("%.35Qe") where the
// compiler offers libquadmath. Both sides convert the same values and keep every result, and
// after the rounds each of ours must carry the sign, digits and exponent of the peer's. The
// peers also write the sign, point and exponent as text, which ours leaves to its caller; ours
// copies its digits, sign and exponent out of its result in their place.
#include "interleaved.h"
#include "output/digits.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef RUMP_HAVE_QUADMATH
#include <quadmath.h>
#endif

namespace {

using rump::fp::UInt128;
using rump::output::DigitRequest;
using rump::output::generateDigits;
using rump::output::RealKind;

constexpr int valueCount = 4096;

// Normal values with random signs and fraction bits, and biased exponent fields uniform within
// `binades64` binades of 1 for binary64 and `binades128` for binary128: no subnormals,
// infinities or NaNs. The C library's conversions take longer the farther the decimal exponent
// lies from 0, ours does not, so the values are timed in two sets: near 1 (within 10 binades,
// about 10^±3, like the report's own values) and wide (200 binades for binary64, about 10^±60,
// and 2000 for binary128, about 10^±600).
struct Values {
    std::array<std::uint64_t, valueCount> bits64{};
    std::array<double, valueCount> doubles{};
#ifdef RUMP_HAVE_QUADMATH
    std::array<UInt128, valueCount> bits128{};
    std::array<__float128, valueCount> quads{};
#endif

    Values(int binades64, [[maybe_unused]] int binades128) {
        std::mt19937_64 random(0x13198a2e03707344);
        for (int i = 0; i < valueCount; ++i) {
            const std::uint64_t field64 = 1023 - binades64 + random() % (2 * binades64 + 1);
            bits64[i] = (random() & 0x800fffffffffffff) | field64 << 52;
            doubles[i] = std::bit_cast<double>(bits64[i]);
#ifdef RUMP_HAVE_QUADMATH
            const UInt128 field128 = 16383 - binades128 + random() % (2 * binades128 + 1);
            const UInt128 signAndFraction = (UInt128{0x8000ffffffffffff} << 64) | ~std::uint64_t{0};
            bits128[i] = ((UInt128{random()} << 64 | random()) & signAndFraction) | field128 << 112;
            std::memcpy(&quads[i], &bits128[i], sizeof quads[i]);
#endif
        }
    }
};

const Values nearOne(10, 10);
const Values wide(200, 2000);

// One pass converts every value, leaving its result in `results`. The arrays' addresses go into
// locals first: read through the closure, which the calls may reach, they would be read again
// after every call.
template <class Number, class Result, class Convert>
auto pass(const std::array<Number, valueCount>& numbers, std::array<Result, valueCount>& results,
          Convert convert) {
    return [&numbers, &results, convert](std::int64_t passes) {
        const Number* from = numbers.data();
        Result* to = results.data();
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            for (int i = 0; i < valueCount; ++i) {
                convert(from[i], to[i]);
            }
            benchmark::ClobberMemory();
        }
    };
}

// Each side's text: ours the digits and exponent; the peer's the whole text it writes.
struct Text {
    std::array<char, 48> characters;
};
using Texts = std::array<Text, valueCount>;

// Our digits, `count` of them, with the exponent and the sign after them.
void ours(UInt128 bits, RealKind kind, int count, Text& text) {
    const auto digits = generateDigits(bits, kind, {DigitRequest::Style::Significant, count, 0});
    const auto length = static_cast<std::size_t>(count);
    std::memcpy(text.characters.data(), digits.leading.data(), length);
    std::memcpy(text.characters.data() + length, &digits.exponent, sizeof digits.exponent);
    text.characters[length + sizeof digits.exponent] = digits.negative ? '-' : '+';
}

void binary64Ours(std::uint64_t bits, Text& text) {
    ours(bits, RealKind::Binary64, 17, text);
}

void binary64Snprintf(double x, Text& text) {
    std::snprintf(text.characters.data(), text.characters.size(), "%.16e", x);
}

void binary64ToChars(double x, Text& text) {
    std::to_chars(text.characters.data(), text.characters.data() + text.characters.size(), x,
                  std::chars_format::scientific, 16);
}

#ifdef RUMP_HAVE_QUADMATH
void binary128Ours(UInt128 bits, Text& text) {
    ours(bits, RealKind::Binary128, 36, text);
}

void binary128Quadmath(__float128 x, Text& text) {
    quadmath_snprintf(text.characters.data(), text.characters.size(), "%.35Qe", x);
}
#endif

// Whether the peer's text, "-d.ddd…e+xx" with `count` digits in all, carries the same sign,
// digits and exponent as ours (whose exponent u places the point before the first digit, one
// more than the peer's): both sides did the same conversion, each correctly rounded.
bool sameNumber(const Text& ours, const Text& theirs, int count) {
    const char* text = theirs.characters.data();
    const bool negative = *text == '-';
    text += negative ? 1 : 0;
    const auto length = static_cast<std::size_t>(count);
    if (ours.characters[length + sizeof(std::int32_t)] != (negative ? '-' : '+') ||
        text[0] != ours.characters[0] || text[1] != '.' ||
        std::memcmp(text + 2, ours.characters.data() + 1, length - 1) != 0 ||
        text[count + 1] != 'e') {
        return false;
    }
    int exponent = 0;
    const char* end = theirs.characters.data() + theirs.characters.size();
    if (std::from_chars(text + count + 2 + (text[count + 2] == '+' ? 1 : 0), end, exponent).ec !=
        std::errc{}) {
        return false;
    }
    std::int32_t ourExponent = 0;
    std::memcpy(&ourExponent, ours.characters.data() + length, sizeof ourExponent);
    return ourExponent == exponent + 1;
}

bool sameNumbers(const Texts& ours, const Texts& theirs, int count) {
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!sameNumber(ours[i], theirs[i], count)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Every comparison has its own result arrays, so that one side never finds the other's
    // results in place.
    static std::vector<std::unique_ptr<std::pair<Texts, Texts>>> kept;
    std::vector<rump::bench::Goal> goals;
    const auto compare = [&goals](const std::string& name, const std::string& peer, double goal,
                                  int count, const auto& ourNumbers, auto ours,
                                  const auto& peerNumbers, auto theirs) {
        auto& texts = *kept.emplace_back(std::make_unique<std::pair<Texts, Texts>>());
        rump::bench::registerComparison(
            name + " vs " + peer, pass(ourNumbers, texts.first, ours),
            pass(peerNumbers, texts.second, theirs), valueCount,
            [&texts, count] { return sameNumbers(texts.first, texts.second, count); });
        goals.push_back({name + " vs " + peer, peer, goal});
    };
    // The goals, as fractions of the peer's time: for values near 1, like the report's, against
    // the fast conversions. The other comparisons are shown without one.
    for (const auto& [set, values] : {std::pair{"near 1", &nearOne}, std::pair{"wide", &wide}}) {
        const std::string binary64 = std::string("binary64 ") + set;
        const bool near = values == &nearOne;
        compare(binary64, "to_chars", near ? 0.4 : 0, 17, values->bits64, binary64Ours,
                values->doubles, binary64ToChars);
        compare(binary64, "snprintf", 0, 17, values->bits64, binary64Ours, values->doubles,
                binary64Snprintf);
#ifdef RUMP_HAVE_QUADMATH
        compare(std::string("binary128 ") + set, "quadmath_snprintf", near ? 0.1 : 0, 36,
                values->bits128, binary128Ours, values->quads, binary128Quadmath);
#endif
    }

    rump::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(goals);
    benchmark::Shutdown();
    return 0;
}
