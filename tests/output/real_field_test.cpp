// The G edit with scale factor 1: fixed and exponent forms, their boundaries, asterisks.
#include "output/output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace rump::output {
namespace {

// A real item as the output code receives it: its kind plus its raw bit pattern, held in a 128-bit
// integer wide enough for all three kinds, so one table can mix binary32, binary64 and binary128
// cases.
struct Value {
    RealKind kind;
    fp::UInt128 bits;
};

// The 32-bit pattern is widened into the 128-bit field unchanged; the kind alone tells the editor
// how many of its bits to read.
constexpr Value binary32(std::uint32_t bits) {
    return {RealKind::Binary32, bits};
}
constexpr Value binary64(std::uint64_t bits) {
    return {RealKind::Binary64, bits};
}
// The shift binds tighter than the bitwise or, so this is (high << 64) | low: the first argument
// fills the upper 64 bits and the second the lower 64, in the same order as the two-word literals
// in the tables.
constexpr Value binary128(std::uint64_t high, std::uint64_t low) {
    return {RealKind::Binary128, fp::UInt128{high} << 64 | low};
}

// One expected field: w is the field width and d the digit count of the Gw.d edit. field is the
// exact text, always w characters, including the leading and trailing blanks.
struct FieldCase {
    Value value;
    int w;
    int d;
    const char* field;
};

// Builds the Gw.d edit item and edits the value with scale factor k. The default 1 matches the
// 1PGw.d formats the tables describe. d is narrowed to 8 bits; every table here uses d of at most
// 30, so the value is unchanged.
std::string edit(const FieldCase& c, int k = 1) {
    return editRealField(c.value.kind, c.value.bits, k, editG(c.w, static_cast<std::uint8_t>(c.d)));
}

// Fields of known values; the values are exact.
constexpr FieldCase documentedFields[] = {
    // Fixed form, one integer digit: 9836515/8388608 and the binary64 value next to it.
    {binary32(0x3f9617e3), 15, 6, "    1.17260    "},
    {binary64(0x3ff2c2fc595b06bf), 24, 15, "    1.17260394005318    "},
    {binary32(0x3f9617e3), 30, 19, "      1.172603964805603027    "},
    // Fixed form, many integer digits: 23002249536, -12048797378, 10953451520.
    {binary64(0x42156c29e5000000), 24, 15, "    23002249536.0000    "},
    {binary64(0xc206715076100000), 24, 15, "   -12048797378.0000    "},
    {binary32(0x5023381a), 30, 19, "      10953451520.00000000    "},
    // Exponent form: 23002249216, -12048797696, -65987962832728219648, 65987964397162594304.
    {binary32(0x50ab614f), 15, 6, "   2.300225E+10"},
    {binary32(0xd0338a84), 15, 6, "  -1.204880E+10"},
    {binary64(0xc40c9e22b49e038f), 24, 15, "  -6.598796283272822E+19"},
    {binary32(0x6064f116), 30, 19, "     6.5987964397162594304E+19"},
    // Zero of either sign: no sign, d - 1 zeros after the point.
    {binary32(0x00000000), 15, 6, "    0.00000    "},
    {binary64(0x8000000000000000), 24, 15, "    0.00000000000000    "},
    {binary32(0x80000000), 30, 19, "      0.000000000000000000    "},
    {binary128(0x8000000000000000, 0), 36, 30, " 0.00000000000000000000000000000    "},
    // Below 1: the leading zero where there is room, none where the sign takes its place.
    {binary64(0xbfea7a074d49f282), 30, 16, "       -0.8273960599468213    "},
    {binary128(0xbffea7a074d49f28, 0x2916b5ce1fce7edb), 30, 24, "-.827396059946821368141165    "},
    {binary128(0xbffea7a074d49f28, 0x2916b5ce1fce7edb), 36, 30,
     "-.827396059946821368141165095480    "},
    {binary128(0x3ffd555555555555, 0x5555555555555555), 30, 24, "0.333333333333333333333333    "},
    // An integer-valued negative: -2.
    {binary128(0xc000000000000000, 0), 24, 15, "   -2.00000000000000    "},
    // 999999.5 rounds to 10^6 at six digits (a tie, to even); 999999.375 does not.
    {binary32(0x497423f8), 15, 6, "   9.999995E+05"},
    {binary32(0x497423f6), 15, 6, "    999999.    "},
    // The values nearest 0.09999999 and 0.0999999: one rounds up to 0.1, the other does not.
    {binary32(0x3dcccccb), 15, 6, "   0.100000    "},
    {binary32(0x3dccccbf), 15, 6, "   9.999990E-02"},
    // Three-digit exponents drop the letter.
    {binary64(0x2b2bff2ee48e0530), 24, 15, "   1.000000000000000-100"},
    {binary64(0xab2bff2ee48e0530), 24, 15, "  -1.000000000000000-100"},
    // A four-digit exponent (2^-16128) needs d + 7 characters: more than 1PG36.30 has.
    {binary128(0x00ff000000000000, 0), 36, 30, "************************************"},
    {binary128(0x80ff000000000000, 0), 38, 30, "-9.732623679307419869962046915523-4856"},
    // Too wide for the field: -10^30 in either binary128 item.
    {binary128(0xc06293e5939a08ce, 0x9dbd480000000000), 30, 24, "******************************"},
    {binary128(0xc06293e5939a08ce, 0x9dbd480000000000), 36, 30,
     "************************************"},
};

// Values of each item's format next to 0.1, 10^d and 1 after rounding to d digits, both signs.
// Made by make_field_cases.py in this directory, which computes every field with exact rationals.
constexpr FieldCase boundaryFields[] = {
    {binary32(0x3dccccc5), 15, 6, "   9.999994E-02"},
    {binary32(0xbdccccc5), 15, 6, "  -9.999994E-02"},
    {binary32(0x3dccccc6), 15, 6, "   9.999995E-02"},
    {binary32(0xbdccccc6), 15, 6, "  -9.999995E-02"},
    {binary32(0x3dccccc7), 15, 6, "   0.100000    "},
    {binary32(0xbdccccc7), 15, 6, "  -0.100000    "},
    {binary32(0x497423f7), 15, 6, "    999999.    "},
    {binary32(0xc97423f7), 15, 6, "   -999999.    "},
    {binary32(0x497423f8), 15, 6, "   9.999995E+05"},
    {binary32(0xc97423f8), 15, 6, "  -9.999995E+05"},
    {binary32(0x497423f9), 15, 6, "   9.999996E+05"},
    {binary32(0xc97423f9), 15, 6, "  -9.999996E+05"},
    {binary32(0x3f7ffff7), 15, 6, "   0.999999    "},
    {binary32(0xbf7ffff7), 15, 6, "  -0.999999    "},
    {binary32(0x3f7ffff8), 15, 6, "    1.00000    "},
    {binary32(0xbf7ffff8), 15, 6, "   -1.00000    "},
    {binary32(0x3f7ffff9), 15, 6, "    1.00000    "},
    {binary32(0xbf7ffff9), 15, 6, "   -1.00000    "},
    {binary64(0x3fb9999999999995), 24, 15, "   9.999999999999994E-02"},
    {binary64(0xbfb9999999999995), 24, 15, "  -9.999999999999994E-02"},
    {binary64(0x3fb9999999999996), 24, 15, "   0.100000000000000    "},
    {binary64(0xbfb9999999999996), 24, 15, "  -0.100000000000000    "},
    {binary64(0x3fb9999999999997), 24, 15, "   0.100000000000000    "},
    {binary64(0xbfb9999999999997), 24, 15, "  -0.100000000000000    "},
    {binary64(0x430c6bf52633fffb), 24, 15, "    999999999999999.    "},
    {binary64(0xc30c6bf52633fffb), 24, 15, "   -999999999999999.    "},
    {binary64(0x430c6bf52633fffc), 24, 15, "   9.999999999999995E+14"},
    {binary64(0xc30c6bf52633fffc), 24, 15, "  -9.999999999999995E+14"},
    {binary64(0x430c6bf52633fffd), 24, 15, "   9.999999999999996E+14"},
    {binary64(0xc30c6bf52633fffd), 24, 15, "  -9.999999999999996E+14"},
    {binary64(0x3feffffffffffffa), 24, 15, "   0.999999999999999    "},
    {binary64(0xbfeffffffffffffa), 24, 15, "  -0.999999999999999    "},
    {binary64(0x3feffffffffffffb), 24, 15, "   0.999999999999999    "},
    {binary64(0xbfeffffffffffffb), 24, 15, "  -0.999999999999999    "},
    {binary64(0x3feffffffffffffc), 24, 15, "    1.00000000000000    "},
    {binary64(0xbfeffffffffffffc), 24, 15, "   -1.00000000000000    "},
    {binary32(0x3dcccccc), 30, 19, "     9.9999994039535522461E-02"},
    {binary32(0xbdcccccc), 30, 19, "    -9.9999994039535522461E-02"},
    {binary32(0x3dcccccd), 30, 19, "     0.1000000014901161194    "},
    {binary32(0xbdcccccd), 30, 19, "    -0.1000000014901161194    "},
    {binary32(0x3dccccce), 30, 19, "     0.1000000089406967163    "},
    {binary32(0xbdccccce), 30, 19, "    -0.1000000089406967163    "},
    {binary32(0x5f0ac722), 30, 19, "      9999998880994820096.    "},
    {binary32(0xdf0ac722), 30, 19, "     -9999998880994820096.    "},
    {binary32(0x5f0ac723), 30, 19, "      9999999980506447872.    "},
    {binary32(0xdf0ac723), 30, 19, "     -9999999980506447872.    "},
    {binary32(0x5f0ac724), 30, 19, "     1.0000001080018075648E+19"},
    {binary32(0xdf0ac724), 30, 19, "    -1.0000001080018075648E+19"},
    {binary32(0x3f7fffff), 30, 19, "     0.9999999403953552246    "},
    {binary32(0xbf7fffff), 30, 19, "    -0.9999999403953552246    "},
    {binary32(0x3f800000), 30, 19, "      1.000000000000000000    "},
    {binary32(0xbf800000), 30, 19, "     -1.000000000000000000    "},
    {binary32(0x3f800001), 30, 19, "      1.000000119209289551    "},
    {binary32(0xbf800001), 30, 19, "     -1.000000119209289551    "},
    {binary128(0x3ffb999999999999, 0x99999998a20311ea), 30, 24, "0.100000000000000000000000    "},
    {binary128(0xbffb999999999999, 0x99999998a20311ea), 30, 24, "-.100000000000000000000000    "},
    {binary128(0x3ffb999999999999, 0x99999998a20311eb), 30, 24, "0.100000000000000000000000    "},
    {binary128(0xbffb999999999999, 0x99999998a20311eb), 30, 24, "-.100000000000000000000000    "},
    {binary128(0x3ffb999999999999, 0x99999998a20311ec), 30, 24, "0.100000000000000000000000    "},
    {binary128(0xbffb999999999999, 0x99999998a20311ec), 30, 24, "-.100000000000000000000000    "},
    {binary128(0x404ea784379d99db, 0x41fffffeffffffff), 30, 24, "9.999999999999999999999995E+23"},
    {binary128(0xc04ea784379d99db, 0x41fffffeffffffff), 30, 24, "******************************"},
    {binary128(0x404ea784379d99db, 0x41ffffff00000000), 30, 24, "9.999999999999999999999995E+23"},
    {binary128(0xc04ea784379d99db, 0x41ffffff00000000), 30, 24, "******************************"},
    {binary128(0x404ea784379d99db, 0x41ffffff00000001), 30, 24, "9.999999999999999999999995E+23"},
    {binary128(0xc04ea784379d99db, 0x41ffffff00000001), 30, 24, "******************************"},
    {binary128(0x3ffeffffffffffff, 0xfffffffeca83d664), 30, 24, " 1.00000000000000000000000    "},
    {binary128(0xbffeffffffffffff, 0xfffffffeca83d664), 30, 24, "-1.00000000000000000000000    "},
    {binary128(0x3ffeffffffffffff, 0xfffffffeca83d665), 30, 24, " 1.00000000000000000000000    "},
    {binary128(0xbffeffffffffffff, 0xfffffffeca83d665), 30, 24, "-1.00000000000000000000000    "},
    {binary128(0x3ffeffffffffffff, 0xfffffffeca83d666), 30, 24, " 1.00000000000000000000000    "},
    {binary128(0xbffeffffffffffff, 0xfffffffeca83d666), 30, 24, "-1.00000000000000000000000    "},
    {binary64(0x3fb9999999999998), 30, 16, "        9.9999999999999978E-02"},
    {binary64(0xbfb9999999999998), 30, 16, "       -9.9999999999999978E-02"},
    {binary64(0x3fb9999999999999), 30, 16, "        9.9999999999999992E-02"},
    {binary64(0xbfb9999999999999), 30, 16, "       -9.9999999999999992E-02"},
    {binary64(0x3fb999999999999a), 30, 16, "        0.1000000000000000    "},
    {binary64(0xbfb999999999999a), 30, 16, "       -0.1000000000000000    "},
    {binary64(0x4341c37937e07fff), 30, 16, "         9999999999999998.    "},
    {binary64(0xc341c37937e07fff), 30, 16, "        -9999999999999998.    "},
    {binary64(0x4341c37937e08000), 30, 16, "        1.0000000000000000E+16"},
    {binary64(0xc341c37937e08000), 30, 16, "       -1.0000000000000000E+16"},
    {binary64(0x4341c37937e08001), 30, 16, "        1.0000000000000002E+16"},
    {binary64(0xc341c37937e08001), 30, 16, "       -1.0000000000000002E+16"},
    {binary64(0x3fefffffffffffff), 30, 16, "        0.9999999999999999    "},
    {binary64(0xbfefffffffffffff), 30, 16, "       -0.9999999999999999    "},
    {binary64(0x3ff0000000000000), 30, 16, "         1.000000000000000    "},
    {binary64(0xbff0000000000000), 30, 16, "        -1.000000000000000    "},
    {binary64(0x3ff0000000000001), 30, 16, "         1.000000000000000    "},
    {binary64(0xbff0000000000001), 30, 16, "        -1.000000000000000    "},
    {binary128(0x3ffb999999999999, 0x999999999999895f), 36, 30,
     "9.999999999999999999999999999995E-02"},
    {binary128(0xbffb999999999999, 0x999999999999895f), 36, 30,
     "************************************"},
    {binary128(0x3ffb999999999999, 0x9999999999998960), 36, 30,
     "0.100000000000000000000000000000    "},
    {binary128(0xbffb999999999999, 0x9999999999998960), 36, 30,
     "-.100000000000000000000000000000    "},
    {binary128(0x3ffb999999999999, 0x9999999999998961), 36, 30,
     "0.100000000000000000000000000000    "},
    {binary128(0xbffb999999999999, 0x9999999999998961), 36, 30,
     "-.100000000000000000000000000000    "},
    {binary128(0x406293e5939a08ce, 0x9dbd47ffffffefff), 36, 30,
     " 999999999999999999999999999999.    "},
    {binary128(0xc06293e5939a08ce, 0x9dbd47ffffffefff), 36, 30,
     "-999999999999999999999999999999.    "},
    {binary128(0x406293e5939a08ce, 0x9dbd47fffffff000), 36, 30,
     "9.999999999999999999999999999995E+29"},
    {binary128(0xc06293e5939a08ce, 0x9dbd47fffffff000), 36, 30,
     "************************************"},
    {binary128(0x406293e5939a08ce, 0x9dbd47fffffff001), 36, 30,
     "9.999999999999999999999999999995E+29"},
    {binary128(0xc06293e5939a08ce, 0x9dbd47fffffff001), 36, 30,
     "************************************"},
    {binary128(0x3ffeffffffffffff, 0xffffffffffffebb7), 36, 30,
     "0.999999999999999999999999999999    "},
    {binary128(0xbffeffffffffffff, 0xffffffffffffebb7), 36, 30,
     "-.999999999999999999999999999999    "},
    {binary128(0x3ffeffffffffffff, 0xffffffffffffebb8), 36, 30,
     " 1.00000000000000000000000000000    "},
    {binary128(0xbffeffffffffffff, 0xffffffffffffebb8), 36, 30,
     "-1.00000000000000000000000000000    "},
    {binary128(0x3ffeffffffffffff, 0xffffffffffffebb9), 36, 30,
     " 1.00000000000000000000000000000    "},
    {binary128(0xbffeffffffffffff, 0xffffffffffffebb9), 36, 30,
     "-1.00000000000000000000000000000    "},
};

// The value itself is not printed on failure, so w.d is streamed to help locate the failing row.
// The expected text and the got text already appear in the message.
TEST(RealField, DocumentedValues) {
    for (const FieldCase& c : documentedFields) {
        EXPECT_EQ(edit(c), c.field) << c.w << "." << c.d;
    }
}

// The pairs run through both signs of each boundary. Their expected fields show that a negative
// value can overflow where the positive one fits: for 30.24, 9.999...E+23 fills all 30 characters,
// so its minus sign has no room and the field becomes asterisks.
TEST(RealField, FormBoundariesOfEveryItem) {
    for (const FieldCase& c : boundaryFields) {
        EXPECT_EQ(edit(c), c.field) << c.w << "." << c.d;
    }
}

// Infinities and NaN fill the whole field, right-justified; narrow fields shorten the name.
TEST(RealField, InfinityAndNaN) {
    // The widths show how the name shrinks. -Infinity is 9 characters, so at w = 15 it gets 6
    // blanks in front. At w = 8 and w = 5 it becomes -Inf, padded on the left. At w = 3 even -Inf
    // (4 characters) does not fit, so the field is asterisks. NaN follows the same rule: it fits
    // in 4 but not in 2.
    constexpr FieldCase cases[] = {
        {binary64(0x7ff0000000000000), 15, 6, "       Infinity"},
        {binary64(0xfff0000000000000), 15, 6, "      -Infinity"},
        {binary32(0xff800000), 8, 1, "    -Inf"},
        {binary128(0xffff000000000000, 0), 5, 1, " -Inf"},
        {binary64(0xfff0000000000000), 3, 1, "***"},
        {binary64(0x7ff8000000000000), 15, 6, "            NaN"},
        {binary128(0xffff800000000000, 1), 4, 1, " NaN"},
        {binary32(0x7fc00000), 2, 1, "**"},
    };
    // Every case here is edited with scale factor 1, so only w and the value decide between the
    // full name, the short name and asterisks.
    for (const FieldCase& c : cases) {
        EXPECT_EQ(edit(c), c.field) << c.w << "." << c.d;
    }
}

// A field too narrow for its form is asterisks over all w characters, never over w - 4 only.
TEST(RealField, NarrowFieldsAreAsterisks) {
    // In the fixed form the number must fit in w - 4 characters, because the last 4 are blanks.
    // With w = 10 and d = 5 that leaves 6 characters. 0.50000 needs 7, so its leading zero is
    // dropped, giving .50000. -.50000 still needs 7, so the field is asterisks; at w = 11 it fits.
    // With d = 0 the zero before the point is kept, because it is the only digit.
    constexpr FieldCase cases[] = {
        {binary64(0x3ff0000000000000), 8, 6, "********"},     // 1.00000 needs 7 of w - 4 = 4
        {binary64(0x3ff0000000000000), 11, 6, "1.00000    "}, // exactly w - 4
        {binary64(0x3fe0000000000000), 10, 5, ".50000    "},  // no room for the leading zero
        {binary64(0xbfe0000000000000), 10, 5, "**********"},
        {binary64(0xbfe0000000000000), 11, 5, "-.50000    "}, // the sign takes the zero's place
        {binary64(0x4415af1d78b58c40), 9, 3, "1.000E+20"},    // 10^20
        {binary64(0x4415af1d78b58c40), 8, 3, "********"},
        {binary64(0x3fd3333333333333), 10, 0, "    0.    "}, // 0.3 with no digit after the point
        {binary64(0xbfd3333333333333), 10, 0, "   -0.    "},
        {binary64(0xbfd3333333333333), 7, 0, "-0.    "},
        {binary64(0xbfd3333333333333), 6, 0, "******"}, // "-." would show no digit at all
        {binary32(0xbdbdbdbd), 6, 0, "******"},         // -0.0926..., rounded up to 0.1 first
        {binary32(0x00000000), 5, 0, "*****"},          // zero, and no room for its digit
    };
    // The expected strings set the rules: a trailing block of four blanks in the fixed form, and
    // all w characters as asterisks when the number does not fit.
    for (const FieldCase& c : cases) {
        EXPECT_EQ(edit(c), c.field) << c.w << "." << c.d;
    }
}

// Only the scale factor 1 is laid out in the exponent form; the fixed form does not use it.
TEST(RealField, ScaleFactorOtherThanOneInExponentFormIsAsterisks) {
    // 10^20 is in the exponent form at 15.6. Scale factor 0 makes it asterisks, while scale factor
    // 1 lays it out. The value 1 is in the fixed form, where k = 0 changes nothing.
    const FieldCase large{binary64(0x4415af1d78b58c40), 15, 6, ""};
    EXPECT_EQ(edit(large, 0), "***************");
    EXPECT_EQ(edit(large, 1), "   1.000000E+20");
    const FieldCase one{binary64(0x3ff0000000000000), 15, 6, ""};
    EXPECT_EQ(edit(one, 0), "    1.00000    ");
}

TEST(RealField, ExplicitExponentWidthOrEmptyFieldIsNotLaidOut) {
    // Any nonzero exponent width on the G item turns the whole 15-character field into asterisks,
    // even for a value as plain as 1. A width of 0 yields an empty string rather than an error.
    FormatItem item = editG(15, 6);
    item.exponentWidth = 3;
    EXPECT_EQ(editRealField(RealKind::Binary64, 0x3ff0000000000000, 1, item), "***************");
    EXPECT_EQ(editRealField(RealKind::Binary64, 0x3ff0000000000000, 1, editG(0, 6)), "");
}

// Whatever the value, width and digit count, the field has exactly w characters, and is either
// all asterisks or a sign, digits and one point, with blanks only on the left and at its end.
TEST(RealField, EveryFieldHasExactlyItsWidth) {
    // The fixed seed makes the 20000 drawn cases the same on every run, so a failure can be
    // reproduced.
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        // i % 3 cycles through the kinds with the numeric values 0, 1 and 2, so each kind gets
        // about a third of the cases.
        const auto kind = static_cast<RealKind>(i % 3);
        // Two 64-bit draws fill the whole 128-bit pattern. Any bit pattern may come up, including
        // infinities, NaNs and subnormals of each kind.
        const fp::UInt128 bits = fp::UInt128{random()} << 64 | random();
        // w ranges over 0..63 and d over 0..47. So empty fields, and digit counts larger than the
        // width, both occur.
        const auto w = static_cast<std::int32_t>(random() % 64);
        const auto d = static_cast<std::uint8_t>(random() % 48);
        const std::string field = editRealField(kind, bits, 1, editG(w, d));
        // ASSERT rather than EXPECT: a wrong size ends this test at once. The later checks would
        // only add noise about the same case.
        ASSERT_EQ(field.size(), static_cast<std::size_t>(w)) << w << "." << int{d};
        const std::size_t first = field.find_first_not_of(' ');
        const std::size_t last = field.find_last_not_of(' ');
        // A field with no non-blank character, or with any asterisk, passes only if it is empty or
        // all w asterisks. A field of blanks alone, with w > 0, therefore fails.
        if (first == std::string::npos || field.find('*') != std::string::npos) {
            EXPECT_TRUE(field.empty() || field == std::string(w, '*')) << field;
            continue;
        }
        // The text between the outer blanks must hold no inner blank. It must also contain a
        // decimal point or be one of the names Inf, Infinity or NaN.
        const std::string text = field.substr(first, last + 1 - first);
        EXPECT_EQ(text.find(' '), std::string::npos) << field;
        EXPECT_TRUE(text.find('.') != std::string::npos || text.find("Inf") != std::string::npos ||
                    text == "NaN")
            << field;
    }
}

} // namespace
} // namespace rump::output
