// The decimal digits of binary values: correct rounding at the requested position (ties to even),
// carries into a new leading digit, Fixed positions left of the first digit, the length limit,
// zeros, infinities, NaNs, refused requests and the extremes of each format. Every expected digit
// string was computed exactly from the binary value with rational arithmetic.
#include "output/digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace rump::output {

// Kinds by name in failure messages.
static void PrintTo(DecimalDigits::Kind kind, std::ostream* out) {
    // The array is indexed by the kind's underlying value, so its order must follow the values of
    // the enumerators, and a kind added to the enum needs a name here.
    constexpr const char* names[] = {"Finite", "Zero", "Infinity", "NaN", "Refused"};
    *out << names[static_cast<int>(kind)];
}

namespace {

using fp::UInt128;
using Kind = DecimalDigits::Kind;
using Style = DigitRequest::Style;

// The limit is 0, which refuses a Fixed request, yet every Significant case below with it expects
// digits, so the limit plays no part in Significant output.
constexpr DigitRequest significant(std::int32_t count) {
    return {Style::Significant, count, 0};
}
constexpr DigitRequest fixed(std::int32_t count, std::int32_t limit) {
    return {Style::Fixed, count, limit};
}

constexpr UInt128 bits128(std::uint64_t high, std::uint64_t low) {
    // High is widened to UInt128 before the shift, so the 64-place shift happens at 128-bit width;
    // shift binds tighter than |, so low fills the lower half.
    return UInt128{high} << 64 | low;
}
UInt128 bitsOf(double x) {
    // The encoding of the double is zero-extended into the low 64 bits, which is where binary64
    // cases give their literal patterns too; binary32 patterns likewise sit in the low 32 bits.
    return std::bit_cast<std::uint64_t>(x);
}

// The expected value is 0.digits × 10^exponent: "1172604" with exponent 1 is 1.172604, and "140"
// with exponent -44 is 1.40e-45. For Infinity and NaN the exponent is the text's length; for Zero
// and Refused it is 1.
struct Case {
    const char* name;
    UInt128 bits;
    RealKind real;
    DigitRequest request;
    // Expected false for every NaN and Refused case, even when the sign bit is set or the input is
    // negative; zeros, infinities and finite values keep their sign.
    bool negative;
    Kind kind;
    const char* digits;
    std::int32_t exponent;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Digits : public ::testing::TestWithParam<Case> {};

TEST_P(Digits, AreTheExactValueRoundedOnce) {
    const Case& c = GetParam();
    const DecimalDigits result = generateDigits(c.bits, c.real, c.request);
    EXPECT_EQ(result.negative, c.negative);
    EXPECT_EQ(result.kind, c.kind);
    // For zeros the text is the requested count of '0's, so this also checks the length.
    EXPECT_EQ(result.text(), c.digits);
    EXPECT_EQ(result.exponent, c.exponent);
}

constexpr auto b32 = RealKind::Binary32;
constexpr auto b64 = RealKind::Binary64;
constexpr auto b128 = RealKind::Binary128;

// Rump's x = 77617, y = 33096 give x / (2y) - 2 = -54767/66192 = -0.8273960599468213681411650954...
const Case roundingCases[] = {
    {"binary32_significant", 0x3f9617e3, b32, significant(7), false, Kind::Finite, "1172604", 1},
    {"binary32_fixed", 0x3f9617e3, b32, fixed(9, 15), false, Kind::Finite, "1172603965", 1},
    {"binary64_significant", 0xbfea7a074d49f282, b64, significant(16), true, Kind::Finite,
     "8273960599468213", 0},
    // The binary128 value nearest to -54767/66192, from one correctly rounded __float128 division
    // and confirmed with exact rational rounding.
    {"binary128_fixed", bits128(0xbffea7a074d49f28, 0x2916b5ce1fce7edb), b128, fixed(30, 32), true,
     Kind::Finite, "827396059946821368141165095480", 0},
    // 37 digits computed, then zeros: the exact value continues ...9197378.
    {"binary64_beyond_computed", 0x3ff2c2fc595b06bf, b64, significant(40), false, Kind::Finite,
     "1172603940053178694924440605973359197000", 1},
    {"tie_to_even_down", bitsOf(2.5), b64, significant(1), false, Kind::Finite, "2", 1},
    {"tie_to_even_up", bitsOf(3.5), b64, significant(1), false, Kind::Finite, "4", 1},
    {"tie_below_one", bitsOf(0.125), b64, significant(2), false, Kind::Finite, "12", 0},
    {"tie_negative", bitsOf(-2.5), b64, significant(1), true, Kind::Finite, "2", 1},
    {"carry_significant", bitsOf(9.96875), b64, significant(2), false, Kind::Finite, "10", 2},
    {"carry_fixed_gains_a_digit", bitsOf(9.96875), b64, fixed(1, 15), false, Kind::Finite, "100",
     2},
    {"carry_fixed_at_limit", bitsOf(9.96875), b64, fixed(1, 2), false, Kind::Finite, "10", 2},
    {"smallest_binary32_significant", 0x00000001, b32, significant(3), false, Kind::Finite, "140",
     -44},
};
// The case name becomes the test name, so each name must hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rounding, Digits, ::testing::ValuesIn(roundingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// fixed(0, 5) rounds to a whole number: 0.04 and the tie 0.5 (to even) give Kind::Zero with text
// "0" and exponent 1, while 0.6 gives "1" with exponent 1, its one digit before the point.
const Case fixedCases[] = {
    {"below_half_rounds_away", bitsOf(0.04), b64, fixed(0, 5), false, Kind::Zero, "0", 1},
    {"above_half_becomes_one", bitsOf(0.6), b64, fixed(0, 5), false, Kind::Finite, "1", 1},
    {"half_rounds_to_even_zero", bitsOf(0.5), b64, fixed(0, 5), false, Kind::Zero, "0", 1},
    {"negative_rounded_away_keeps_sign", bitsOf(-0.04), b64, fixed(0, 5), true, Kind::Zero, "0", 1},
    {"limit_caps_the_digits", bitsOf(123.456), b64, fixed(5, 4), false, Kind::Finite, "1235", 3},
};
INSTANTIATE_TEST_SUITE_P(Fixed, Digits, ::testing::ValuesIn(fixedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Fixed zero is capped by the limit, "00" for fixed(3, 2), and a refused request yields "0" with
// exponent 1 even when the input is a NaN, so the request is checked first.
const Case specialCases[] = {
    {"positive_zero", 0, b64, significant(7), false, Kind::Zero, "0000000", 1},
    {"negative_zero", 0x8000000000000000, b64, significant(7), true, Kind::Zero, "0000000", 1},
    {"negative_zero_binary128", bits128(0x8000000000000000, 0), b128, significant(7), true,
     Kind::Zero, "0000000", 1},
    {"zero_fixed_at_limit", 0, b64, fixed(3, 2), false, Kind::Zero, "00", 1},
    {"positive_infinity", 0x7ff0000000000000, b64, significant(7), false, Kind::Infinity,
     "Infinity", 8},
    {"negative_infinity", 0xff800000, b32, fixed(2, 10), true, Kind::Infinity, "Infinity", 8},
    {"negative_infinity_binary128", bits128(0xffff000000000000, 0), b128, significant(7), true,
     Kind::Infinity, "Infinity", 8},
    {"quiet_nan", 0x7ff8000000000000, b64, significant(7), false, Kind::NaN, "NaN", 3},
    {"negative_nan", 0xfff8000000000001, b64, significant(7), false, Kind::NaN, "NaN", 3},
    {"negative_signaling_nan_binary32", 0xff800001, b32, significant(7), false, Kind::NaN, "NaN",
     3},
    {"negative_nan_binary128", bits128(0xffff800000000000, 0), b128, fixed(0, 1), false, Kind::NaN,
     "NaN", 3},
    {"refused_significant_zero", bitsOf(1.5), b64, significant(0), false, Kind::Refused, "0", 1},
    {"refused_significant_negative", bitsOf(-1.5), b64, significant(-1), false, Kind::Refused, "0",
     1},
    {"refused_fixed_limit_zero", bitsOf(1.5), b64, fixed(2, 0), false, Kind::Refused, "0", 1},
    {"refused_fixed_count_negative", bitsOf(1.5), b64, fixed(-1, 10), false, Kind::Refused, "0", 1},
    {"refused_before_looking_at_nan", 0x7ff8000000000000, b64, significant(0), false, Kind::Refused,
     "0", 1},
};
INSTANTIATE_TEST_SUITE_P(Special, Digits, ::testing::ValuesIn(specialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest finite and the smallest subnormal value of each format, to all computed digits.
const Case extremeCases[] = {
    {"largest_binary128", bits128(0x7ffeffffffffffff, 0xffffffffffffffff), b128, significant(37),
     false, Kind::Finite, "1189731495357231765085759326628007016", 4933},
    {"smallest_binary128", 1, b128, significant(37), false, Kind::Finite,
     "6475175119438025110924438958227646552", -4965},
    {"largest_binary64", 0x7fefffffffffffff, b64, significant(37), false, Kind::Finite,
     "1797693134862315708145274237317043568", 309},
    {"smallest_binary64", 1, b64, significant(37), false, Kind::Finite,
     "4940656458412465441765687928682213724", -323},
    {"largest_binary32", 0x7f7fffff, b32, significant(37), false, Kind::Finite,
     "3402823466385288598117041834845169254", 39},
    {"smallest_binary32", 1, b32, significant(37), false, Kind::Finite,
     "1401298464324817070923729583289916131", -44},
    {"negative_largest_binary128", bits128(0xfffeffffffffffff, 0xffffffffffffffff), b128,
     significant(37), true, Kind::Finite, "1189731495357231765085759326628007016", 4933},
};
INSTANTIATE_TEST_SUITE_P(Extremes, Digits, ::testing::ValuesIn(extremeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Past the 37 computed digits every position reads '0', whatever the exact value holds there.
TEST(DigitsBeyondComputed, AreZeros) {
    // The binary64 value nearest 1/3 is 0.333333333333333314829616256247390992939472198486328125.
    const DecimalDigits result = generateDigits(bitsOf(1.0 / 3.0), b64, significant(45));
    // The exact digits at indexes 37 and beyond are "3939472…", but only 37 digits are computed;
    // index 37 would not round up anyway, so the rest read '0'.
    EXPECT_EQ(result.kind, Kind::Finite);
    EXPECT_EQ(result.length, 45);
    EXPECT_EQ(result.exponent, 0);
    EXPECT_EQ(result.text(), "333333333333333314829616256247390992900000000");
    // digit() counts from 0, so index 36 is the 37th and last computed digit, the '9' of "…99293…"
    // in the exact expansion.
    EXPECT_EQ(result.digit(36), '9');
    EXPECT_EQ(result.digit(37), '0');
    EXPECT_EQ(result.digit(44), '0');
}

// The greatest count and limit: the count plus the decimal exponent exceeds 32 bits, and the
// length is the limit.
TEST(DigitsBeyondComputed, LongestFixedRequest) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // With 1.5 the decimal exponent is 1, so the count plus the exponent is 2^31, one past the
    // largest int32, which the digit generator must handle without wrapping.
    const DecimalDigits result = generateDigits(bitsOf(1.5), b64, fixed(most, most));
    EXPECT_EQ(result.kind, Kind::Finite);
    EXPECT_FALSE(result.negative);
    // The length is the limit, 2147483647 digits, so positions are read one at a time with digit()
    // and text() is never called.
    EXPECT_EQ(result.length, most);
    EXPECT_EQ(result.exponent, 1);
    EXPECT_EQ(result.digit(0), '1');
    EXPECT_EQ(result.digit(1), '5');
    EXPECT_EQ(result.digit(2), '0');
    EXPECT_EQ(result.digit(36), '0');
    // The last valid index is most - 1; like index 2, it lies past the computed digits and reads
    // '0'.
    EXPECT_EQ(result.digit(most - 1), '0');
}

} // namespace
} // namespace rump::output
