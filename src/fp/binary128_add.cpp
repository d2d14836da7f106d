// Binary128 addition and subtraction: the smaller magnitude is aligned to the larger, the two
// are added or subtracted exactly (bits shifted out leave a sticky bit), and the sum is rounded
// once. Two kinds of sums are exact and are packed as they are, without rounding: those of near
// cancellation (nearCancellation) and those of short significands (shortSum).
#include "fp/binary128_rounding.h"

#include <bit>

namespace rump::fp {

namespace {

using namespace binary128;

// The operand with the larger magnitude and the other one, without a branch: random operands
// would mispredict it half the time.
struct Ordered {
    UInt128 larger;
    UInt128 smaller;
};
inline Ordered byMagnitude(UInt128 x, UInt128 y) {
    const UInt128 swap = -UInt128{isBelow(magnitude(x), magnitude(y))};
    const UInt128 difference = (x ^ y) & swap;
    return {x ^ difference, y ^ difference};
}

// A significand aligned below a larger one: shifted right by count, with a 1 in bit 0 when a
// nonzero bit was shifted out, which is when count exceeds the number of trailing zeros (128 for
// a zero, which then stays 0). The value is below 2^127, so a count of 127 shifts it all out as
// well as any larger count does. No branch: the low word is 0 for every short significand.
inline UInt128 alignSticky(UInt128 value, int count) {
    const int lowZeros = std::countr_zero(static_cast<std::uint64_t>(value));
    const int highZeros = std::countr_zero(static_cast<std::uint64_t>(value >> 64));
    const int trailingZeros = lowZeros < 64 ? lowZeros : 64 + highZeros;
    count = count < 127 ? count : 127;
    return value >> count | UInt128{count > trailingZeros};
}

// A finite operand's significand, 113 bits with the implicit bit of a normal number, and its
// exponent field. A subnormal or a zero has no implicit bit and the exponent of the lowest normal
// binade; normalAddend is addend for an operand known to be a normal number.
struct Addend {
    UInt128 significand;
    int exponent;
};
inline Addend addend(UInt128 operand) {
    const int field = Format::exponentField(operand);
    return {Format::fraction(operand) | (field != 0 ? Format::implicitBit : 0),
            field + (field == 0)};
}
inline Addend normalAddend(UInt128 operand) {
    return {Format::fraction(operand) | Format::implicitBit, Format::exponentField(operand)};
}

// x + y when x or y is an infinity or a NaN; `inverted` is the sign bit a subtraction inverted
// in y, so that a NaN comes back with its own sign.
[[gnu::noinline]] Binary128 addSpecial(UInt128 x, UInt128 y, UInt128 inverted) {
    if (Format::isNaN(x) || Format::isNaN(y)) {
        return propagateNaN(x, y ^ inverted);
    }
    if (magnitude(x) == infinity && magnitude(y) == infinity && x != y) {
        return Binary128::fromBits(defaultNaN); // infinities of opposite signs
    }
    return Binary128::fromBits(magnitude(x) == infinity ? x : y);
}

// The rounded sum when its high word is 0 (the addends' leading ones at bit 126, the larger one's
// exponent `exponent`): a sum of two small subnormals, not both short (those are shortSum's, and
// so are two zeros). No subtraction comes here: those of exponents at most 1 apart are
// nearCancellation's, and the others lose at most one leading bit. Rare, and kept off the common
// path.
[[gnu::noinline]] Binary128 roundSmallSum(bool negative, int exponent, UInt128 sum) {
    const int shift = leadingZeros(sum); // at least 65: the high word is 0
    return roundAndPack(negative, exponent + 1 - shift, shiftLeft(sum, shift));
}

// Near cancellation: |larger| - |smaller| for magnitudes whose exponents differ by at most 1.
// Both significands are then whole multiples of the smaller operand's unit u = 2^(small.exponent
// - bias - 112), the larger one being large.significand * 2^difference of them, so the exact
// difference is D * u for the integer D below, and nothing is lost in forming it.
// - 0 < D < 2^113: D * u is a binary128 value as it stands (packExact: a normal number when D can
//   be moved up to a leading one at bit 112 without taking the exponent below 1, else a
//   subnormal, whose unit 2^(1 - bias - 112) divides u), so the result is exact and needs no
//   rounding, in any direction: a count of leading zeros and a shift. Every cancellation of two
//   bits or more is of this kind: a result below 2^(E - 1), where 2^E <= the larger magnitude <
//   2^(E + 1), needs exponents at most 1 apart (with the smaller magnitude below 2^(E - 1), the
//   difference is above 2^E - 2^(E - 1) = 2^(E - 1)), and then D * u < 2^(E - 1) <= 2^111 * u
//   gives D < 2^112.
// - D = 0, an exact cancellation: +0, or -0 when rounding downward.
// - D >= 2^113, possible only for exponents 1 apart (D < 2^114), where at most one bit cancels:
//   the value is (D / 2) * 2u, a significand D >> 1 in [2^112, 2^113) at the larger exponent,
//   with D's last bit, half a unit or nothing, to round off.
[[gnu::always_inline]] inline Binary128 nearCancellation(bool negative, Addend large, Addend small,
                                                         int difference) {
    const UInt128 exact = (large.significand << difference) - small.significand;
    if (exact == 0) {
        return signedZero(currentRoundingDirection() == RoundingDirection::Downward);
    }
    if (exact >> Format::significandWidth == 0) {
        return packExact(negative, small.exponent, exact);
    }
    return packNormal(currentRoundingDirection(), negative, large.exponent, exact >> 1,
                      static_cast<std::uint64_t>(exact) << 63);
}

// Short significands: when both low words are 0, the significands are 2^64 times their high
// words H and h, of at most 49 bits, and the exact sum is (H * 2^difference ± h) * 2^64 * u, u
// the smaller operand's unit as in nearCancellation. For a difference of at most 63 the factor V
// = H * 2^difference ± h is below 2^112 + 2^49 < 2^113, so the sum is V * 2^((small.exponent +
// 64) - bias - 112), a binary128 value as it stands (packExact, as there), and it does not
// overflow when the larger exponent is below maxField - 1: the sum is below twice the larger
// magnitude. Sums of small integers and short fractions come here, and so do two zeros of one
// sign, whose sum keeps it: a sum of 0 comes from nothing else here, since a subtraction has
// exponents at least 2 apart. (Zeros of opposite signs are nearCancellation's.)
[[gnu::noinline]] Binary128 shortSum(bool negative, unsigned subtract, Addend large, Addend small,
                                     int difference) {
    const UInt128 high = UInt128{static_cast<std::uint64_t>(large.significand >> 64)} << difference;
    const auto low = static_cast<std::uint64_t>(small.significand >> 64);
    const UInt128 sum = high + ((UInt128{low} ^ -UInt128{subtract}) + subtract);
    return sum != 0 ? packExact(negative, small.exponent + 64, sum) : signedZero(negative);
}

// The sum of two finite operands, `larger` the one with the larger magnitude, whose addends
// are given.
[[gnu::always_inline]] inline Binary128 addFinite(UInt128 larger, UInt128 smaller, Addend large,
                                                  Addend small) {
    const bool negative = Format::sign(larger);
    const unsigned subtract = static_cast<unsigned>((larger ^ smaller) >> 127);
    const int difference = large.exponent - small.exponent;

    // The exact paths, each tested with one branch on all its conditions, not one on each: the
    // difference alone goes either way at random for additions of close exponents. The sums of
    // short significands are out of line, where they leave the registers to the common path;
    // near cancellation, the case this program is about, is not worth the call.
    if ((subtract & static_cast<unsigned>(difference <= 1)) != 0) {
        return nearCancellation(negative, large, small, difference);
    }
    const bool shortSignificands =
        static_cast<std::uint64_t>(large.significand | small.significand) == 0;
    if ((static_cast<unsigned>(shortSignificands) & static_cast<unsigned>(difference <= 63) &
         static_cast<unsigned>(large.exponent < maxField - 1)) != 0) {
        return shortSum(negative, subtract, large, small, difference);
    }

    // The general path: the significands with the leading one of a normal number at bit 126,
    // leaving bit 127 for a carry and 14 bits below the last fraction bit for alignment.
    const RoundingDirection direction = currentRoundingDirection();
    const UInt128 largeSignificand = large.significand << (extraBits - 1);
    const UInt128 aligned = alignSticky(small.significand << (extraBits - 1), difference);

    // large - aligned is large + ~aligned + 1.
    const UInt128 invert = -UInt128{subtract};
    const UInt128 sum = largeSignificand + ((aligned ^ invert) + subtract);
    const auto high = static_cast<std::uint64_t>(sum >> 64);
    if (high == 0) [[unlikely]] {
        return roundSmallSum(negative, large.exponent, sum);
    }
    // The sticky bit gives the correctly rounded sum. Every significand has 14 zero bits below its
    // last fraction bit, so bits are shifted out only when the exponents differ by 15 or more;
    // then aligned < 2^112 <= largeSignificand / 2^14 and |sum| > 2^125: normalising shifts sum
    // left by at most 2, and every point where the rounding changes (a representable value or a
    // midpoint) is a multiple of 2^12 in units of sum's bit 0, an even integer.
    //   With T = small.significand * 2^14 >> difference and f in (0, 1) the part shifted out, the
    // exact sum is L ± (T + f), L = largeSignificand, and the computed one L ± (T | 1). L is even,
    // so the computed sum is odd, and the exact one lies strictly between it and one of its even
    // neighbours (for T even, T | 1 = T + 1 lies above T + f; for T odd, T | 1 = T lies below).
    // Both sums lie in the open interval from c - 1 to c + 1 around the odd computed sum c, which
    // holds no even integer: no rounding point separates them or equals either, so both truncate
    // alike, both are inexact, on the same side of every midpoint, and they round alike in every
    // direction. It is the evenness of L that makes this so; with L odd, the computed sum could
    // land on a midpoint that the exact one only comes near.
    //   The leading one is at bit 127 - shift, and the result is normal only for a shift of at
    // most 2: a normal larger operand is at least 2^126 here, and what a subtraction takes from
    // it, with exponents at least 2 apart, is below 2^125; a subnormal one has exponent 1, which
    // a shift of 2 or more takes below 1. The significand is then sum shifted right by 15 -
    // shift, from 13 to 15 places, and the bits below it are the low 15 - shift bits of sum,
    // moved to the top of a word: one shift of whole words each way.
    const int shift = std::countl_zero(high);
    const auto low = static_cast<std::uint64_t>(sum);
    const int exponent = large.exponent + 1 - shift;
    if (isNormalExponent(exponent)) [[likely]] {
        const int down = extraBits - shift;
        return packNormal(direction, negative, exponent,
                          UInt128{high >> down} << 64 | (low >> down | high << (64 - down)),
                          low << (64 - down));
    }
    return roundAndPack(negative, exponent,
                        UInt128{high << shift | (low >> 1 >> (63 - shift))} << 64 | low << shift);
}

// x + y when x or y is not a normal number.
[[gnu::noinline]] Binary128 addUncommon(UInt128 x, UInt128 y, UInt128 inverted) {
    if (Format::exponentField(x) == maxField || Format::exponentField(y) == maxField) {
        return addSpecial(x, y, inverted);
    }
    // From here on a zero operand needs no case of its own: it aligns to nothing.
    const auto [larger, smaller] = byMagnitude(x, y);
    return addFinite(larger, smaller, addend(larger), addend(smaller));
}

// x + y, where y already carries the sign it is added with: `inverted` is the sign bit that a
// subtraction inverted in it.
Binary128 add(UInt128 x, UInt128 y, UInt128 inverted) {
    if (hasUncommonOperand(x, y)) [[unlikely]] {
        return addUncommon(x, y, inverted);
    }
    const auto [larger, smaller] = byMagnitude(x, y);
    return addFinite(larger, smaller, normalAddend(larger), normalAddend(smaller));
}

} // namespace

Binary128 operator+(Binary128 x, Binary128 y) {
    return add(x.bits(), y.bits(), 0);
}

Binary128 operator-(Binary128 x, Binary128 y) {
    return add(x.bits(), y.bits() ^ Format::signMask, Format::signMask);
}

} // namespace rump::fp
