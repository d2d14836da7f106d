// The values of the four sections and the exact tails, bit for bit.
#include "app/evaluation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace rump::app {
namespace {

// Writes the low 4*digits bits as hexadecimal, most significant nibble first: the shift starts at
// 4*(digits-1) and drops by 4 to 0. For example, digits 8 on 0x3f800000 takes shifts 28 down to 0
// and gives "3f800000".
std::string hex(fp::UInt128 bits, int digits) {
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += "0123456789abcdef"[static_cast<unsigned>(bits >> shift) & 0xF];
    }
    return text;
}
// Each overload passes the full width of its type (8 digits for 32 bits, 16 for 64, 32 for 128),
// so leading zero nibbles are kept, as in the all-zero forward sum below.
std::string hex(float x) {
    return hex(std::bit_cast<std::uint32_t>(x), 8);
}
std::string hex(double x) {
    return hex(std::bit_cast<std::uint64_t>(x), 16);
}
std::string hex(fp::Binary128 x) {
    return hex(x.bits(), 32);
}

// The seven values of a section, in report order, as hexadecimal bit patterns.
template <class Real>
std::array<std::string, 7> patterns(const PrecisionResults<Real>& r) {
    return {hex(r.rp),  hex(r.rt1),        hex(r.rt2),        hex(r.rt3),
            hex(r.rt4), hex(r.forwardSum), hex(r.backwardSum)};
}

// Both sections are checked against one array, so their bit patterns must match value for value.
TEST(Evaluation, SingleAndExtendedSectionsCancelToZeroAndKeepOnlyTheQuotient) {
    const std::array<std::string, 7> expected{"3f9617e3", "50ab614f", "d0338a84", "6064f116",
                                              "e064f116", "00000000", "5023381a"};
    EXPECT_EQ(patterns(singleSection), expected);
    EXPECT_EQ(patterns(extendedSection), expected);
}

TEST(Evaluation, DoubleSectionCancelsToZeroForwardAnd2686Backward) {
    const std::array<std::string, 7> expected{
        "3ff2c2fc595b06bf", "42156c29e5000000", "c206715076100000", "440c9e22b4899c8c",
        "c40c9e22b49e038f", "0000000000000000", "40a4fc0000000000"};
    EXPECT_EQ(patterns(doubleSection), expected);
    EXPECT_EQ(hex(doubleExactTail), "bfea7a074d49f282");
}

// Both sums here are the same pattern, which minusTwo names.
TEST(Evaluation, QuadrupleSectionIsExactButForTheQuotient) {
    const std::string minusTwo = "c0000000000000000000000000000000";
    const std::string rp = "bffea7a074d49f282916b5ce1fce7eda";
    const std::array<std::string, 7> expected{rp,
                                              "402156c29e5000000000000000000000",
                                              "c0206715076100000000000000000000",
                                              "4040c9e22b4899c8b800000000000000",
                                              "c040c9e22b49e038ed40000000000000",
                                              minusTwo,
                                              minusTwo};
    EXPECT_EQ(patterns(evaluate<fp::Binary128>()), expected);
    // The binary128 exact tail must equal the quadruple section's rp bit for bit.
    EXPECT_EQ(hex(exactTail<fp::Binary128>()), rp);
}

} // namespace
} // namespace rump::app
