// Binary128 addition and subtraction: the smaller magnitude is aligned to the larger, the two
// are added or subtracted exactly (bits shifted out leave a sticky bit), and the sum is rounded
// once. Two kinds of sums are exact and are packed as they are, without rounding: those of near
// cancellation (nearCancellation) and those of short significands (shortSum). Operands 127 or more
// binades apart leave the larger one or its neighbour (addFar). The entry (add) sends each pair
// of operands to one of these paths, or to the general one (addGeneral), or, for zeros,
// subnormals, infinities, NaNs and the exponent fields at the ends of the range, to addUncommon.
#include "fp/binary128_rounding.h"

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

// A significand aligned below a larger one: shifted right by count, at most 127, with a 1 in bit
// 0 when a nonzero bit was shifted out, which is when count exceeds the number of trailing zeros.
// Each word's count is taken with a 1 put in at bit 63, so that no word is 0: that changes the
// count only for a word that is 0 (63 for 64), and the low word's is used only when that word is
// not 0. For a zero low word the count is 64 and the high word's; for a zero value 127, which no
// count exceeds, so that 0 stays 0. The choice between the two counts is a conditional move on
// x86-64: GCC makes it a branch, skipping the count it does not need, which low words of zero
// (short significands) and others in turn would mispredict.
inline UInt128 alignSticky(UInt128 value, unsigned count) {
    constexpr std::uint64_t bit63 = std::uint64_t{1} << 63;
    const auto low = static_cast<std::uint64_t>(value);
    const auto high = static_cast<std::uint64_t>(value >> 64);
    const auto lowZeros = static_cast<unsigned>(__builtin_ctzll(low | bit63));
    auto trailingZeros = static_cast<unsigned>(64 + __builtin_ctzll(high | bit63));
#ifdef __x86_64__
    asm("test %[low], %[low]\n\t"
        "cmovne %[lowZeros], %[trailingZeros]"
        : [trailingZeros] "+r"(trailingZeros)
        : [low] "r"(low), [lowZeros] "r"(lowZeros)
        : "cc");
#else
    trailingZeros = low != 0 ? lowZeros : trailingZeros;
#endif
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

// The sum of the significands, the smaller one aligned to the larger: large ± small *
// 2^-difference, for a difference of at most 127, where large and small are the significands
// times 2^14 (the leading one of a normal larger operand at bit 126, leaving bit 127 for a carry
// and 14 bits below the last fraction bit for alignment), with bits shifted out below bit 0 kept
// as a sticky bit (alignSticky). `subtract` is all ones for an effective subtraction, which then
// needs exponents at least 2 apart (the closer ones are nearCancellation's), and 0 for an
// addition.
//   The sticky bit gives the correctly rounded sum. Every significand has 14 zero bits below its
// last fraction bit, so bits are shifted out only when the exponents differ by 15 or more; then
// aligned < 2^112 <= largeSignificand / 2^14 and |sum| > 2^125: normalising shifts sum left by
// at most 2, and every point where the rounding changes (a representable value or a midpoint) is
// a multiple of 2^12 in units of sum's bit 0, an even integer.
//   With T = small.significand * 2^14 >> difference and f in (0, 1) the part shifted out, the
// exact sum is L ± (T + f), L = largeSignificand, and the computed one L ± (T | 1). L is even,
// so the computed sum is odd, and the exact one lies strictly between it and one of its even
// neighbours (for T even, T | 1 = T + 1 lies above T + f; for T odd, T | 1 = T lies below).
// Both sums lie in the open interval from c - 1 to c + 1 around the odd computed sum c, which
// holds no even integer: no rounding point separates them or equals either, so both truncate
// alike, both are inexact, on the same side of every midpoint, and they round alike in every
// direction. It is the evenness of L that makes this so; with L odd, the computed sum could
// land on a midpoint that the exact one only comes near.
//   With `close`, for exponents at most 14 apart, no bit is shifted out (a shift of at most 14
// drops only the 14 zero bits below the last fraction bit), so the aligned value is exact and the
// sticky bit, 0, is left out: the shift alone.
template <bool close = false>
[[gnu::always_inline]] inline UInt128 alignedSum(std::int64_t subtract, UInt128 large,
                                                 UInt128 small, unsigned difference) {
    // For `close` the count is below 64, which the mask tells the compiler: a shift of words.
    const UInt128 aligned = close ? small >> (difference & 63) : alignSticky(small, difference);
    // large - aligned is large + ~aligned + 1.
    const auto invert = static_cast<UInt128>(static_cast<__int128>(subtract));
    return large + ((aligned ^ invert) - invert);
}

// Two operands ordered by exponent, as `difference` (x's exponent field less y's) tells, without
// a branch, which random exponents would mispredict half the time: the two words of the
// significand of the operand with the larger exponent field (x's when they are equal), those of
// the other, and the larger's high word as it came, for its sign and exponent. GCC makes one
// branch of several choices on one condition, so on x86-64 the choices are conditional moves
// written out; elsewhere masks.
struct ByExponent {
    std::uint64_t largeLow, largeHigh, smallLow, smallHigh, largeWord;
};
inline ByExponent byExponent(int difference, std::uint64_t xLow, std::uint64_t xHigh,
                             std::uint64_t yLow, std::uint64_t yHigh, std::uint64_t xWord,
                             std::uint64_t yWord) {
#ifdef __x86_64__
    ByExponent ordered{xLow, xHigh, yLow, yHigh, xWord};
    std::uint64_t held = 0;
    asm("test %k[difference], %k[difference]\n\t"
        "mov %[largeHigh], %[held]\n\t"
        "cmovs %[smallHigh], %[largeHigh]\n\t"
        "cmovs %[held], %[smallHigh]\n\t"
        "mov %[largeLow], %[held]\n\t"
        "cmovs %[smallLow], %[largeLow]\n\t"
        "cmovs %[held], %[smallLow]\n\t"
        "cmovs %[yWord], %[largeWord]"
        : [largeLow] "+r"(ordered.largeLow), [largeHigh] "+r"(ordered.largeHigh),
          [smallLow] "+r"(ordered.smallLow), [smallHigh] "+r"(ordered.smallHigh),
          [largeWord] "+r"(ordered.largeWord), [held] "=&r"(held)
        : [difference] "r"(difference), [yWord] "r"(yWord)
        : "cc");
    return ordered;
#else
    const auto swap = static_cast<std::uint64_t>(static_cast<std::int64_t>(difference) >> 63);
    const std::uint64_t changeLow = (xLow ^ yLow) & swap;
    const std::uint64_t changeHigh = (xHigh ^ yHigh) & swap;
    return {xLow ^ changeLow, xHigh ^ changeHigh, yLow ^ changeLow, yHigh ^ changeHigh,
            xWord ^ ((xWord ^ yWord) & swap)};
#endif
}

// The common case: two normal operands with exponent fields from 2 to maxField - 2, apart by
// `difference` (x's less y's), not a near cancellation. Their sum is normal: alignedSum leaves
// its leading one at bit 127 - shift, with a shift of 0 or 1 for an addition and 1 or 2 for a
// subtraction (what it takes from the larger, at least 2^126, is below 2^125), so the result's
// exponent field is the larger's + 1 - shift, from 1 to maxField - 1. The significand is the sum
// shifted right by 15 - shift, from 13 to 15 places, and the bits shifted out are rounded off.
//   The operands are ordered by exponent alone: the larger exponent is that of the larger
// magnitude when they differ, and when they are equal the operation is an addition, whose sum
// does not depend on the order. `close` is alignedSum's: exponents at most 14 apart.
template <bool close>
[[gnu::noinline]] Binary128 addGeneral(std::uint64_t xLow, std::uint64_t xHigh, std::uint64_t yLow,
                                       std::uint64_t yHigh, int difference) {
    const RoundingDirection direction = currentRoundingDirection();
    // Both significands moved up by 14 bits, before they are ordered: the leading one at bit 62
    // of the high word, the two bits above it cleared by moving the sign and the exponent out at
    // the top.
    constexpr std::uint64_t bit62 = std::uint64_t{1} << 62;
    const auto [large0, large1, small0, small1, largeHigh] =
        byExponent(difference, xLow << 14, (xHigh << 16 >> 2 | xLow >> 50) | bit62, yLow << 14,
                   (yHigh << 16 >> 2 | yLow >> 50) | bit62, xHigh, yHigh);
    // The count is below 127: operands 127 or more apart are addFar's.
    const auto count = static_cast<unsigned>(difference < 0 ? -difference : difference);
    const UInt128 sum =
        alignedSum<close>(static_cast<std::int64_t>(xHigh ^ yHigh) >> 63,
                          UInt128{large1} << 64 | large0, UInt128{small1} << 64 | small0, count);
    const auto high = static_cast<std::uint64_t>(sum >> 64);
    const auto low = static_cast<std::uint64_t>(sum);
    // The significand is sum >> down, and the bits below it are the low `down` bits of sum,
    // moved to the top of a word.
    const unsigned down = (63 ^ static_cast<unsigned>(__builtin_clzll(high))) - 48;
    const unsigned shift = extraBits - down;
    const std::uint64_t significandLow = low >> down | high << (64 - down);
    const std::uint64_t below = low << (64 - down);
    // The sign and the exponent field, less 1 for the leading one that the significand adds.
    const std::uint64_t signAndExponent = (largeHigh >> 48) - shift;
    const UInt128 result =
        (UInt128{(signAndExponent << 48) + (high >> down)} << 64 | significandLow) +
        roundingIncrement(direction, (largeHigh >> 63) != 0, below,
                          static_cast<unsigned>(significandLow) & 1);
    return Binary128::fromBits(result);
}

// Operands far apart: two normal operands with exponent fields from 2 to maxField - 2 whose fields
// differ by 127 or more (`difference`, x's less y's). The smaller magnitude is then below 2^-14
// units in the last place of the larger, L, and the exact sum lies strictly between L and its
// neighbour on the smaller's side (L's next representable value away from zero for an addition,
// toward zero for a subtraction), nearer to L than a quarter of the way to that neighbour, which is
// a unit away, or half a unit below a power of two. It rounds to L in every direction but the one
// pointing to that neighbour: away from zero for an addition (upward for a positive L, downward for
// a negative one), and toward zero for a subtraction (toward zero itself, or downward for a
// positive L, upward for a negative one). On the bits of a binary128 value the next magnitude up or
// down is the pattern plus or minus 1, across binades as well (a fraction of all ones goes to 0 in
// the next binade, a fraction of 0 to all ones in the binade below), and within the common range
// neither reaches an infinity or leaves the normal numbers. The rounding is roundingIncrement's
// with the bits below a truncated significand: the addition's exact value is L and a little more
// (below = 1: increased only away from zero), the subtraction's is the neighbour below L and nearly
// the whole way up to L (below = all ones: increased in every direction but toward zero).
[[gnu::noinline]] Binary128 addFar(std::uint64_t xLow, std::uint64_t xHigh, std::uint64_t yLow,
                                   std::uint64_t yHigh, int difference) {
    const RoundingDirection direction = currentRoundingDirection();
    const auto swap = static_cast<std::uint64_t>(static_cast<std::int64_t>(difference) >> 63);
    const std::uint64_t high = xHigh ^ ((xHigh ^ yHigh) & swap);
    const std::uint64_t low = xLow ^ ((xLow ^ yLow) & swap);
    const std::uint64_t subtract = (xHigh ^ yHigh) >> 63;
    const UInt128 larger = UInt128{high} << 64 | low;
    return Binary128::fromBits(
        larger - subtract + roundingIncrement(direction, (high >> 63) != 0, (0 - subtract) | 1, 0));
}

// Near cancellation between two normal operands: the subtractions of exponents at most 1 apart.
// Placed at a 32-byte boundary: on AMD Zen 4 its branches, which random cancellation lengths take
// at random, ran the cancellation mix about 3 % slower when the function began 0 or 16 bytes into
// a 64-byte block than 32 or 48 bytes in (the benchmark's binary, code unchanged). The boundary
// holds wherever the code before it ends; whether it falls at 0 or 32 still depends on that.
[[gnu::noinline, gnu::aligned(32)]] Binary128 subtractClose(UInt128 x, UInt128 y) {
    const auto [larger, smaller] = byMagnitude(x, y);
    const Addend large = normalAddend(larger);
    const Addend small = normalAddend(smaller);
    return nearCancellation(Format::sign(larger), large, small, large.exponent - small.exponent);
}

// Short significands: two normal operands with exponent fields from 2 to maxField - 2 whose low
// words are 0, apart by `difference` (x's less y's, at most 63 either way), not a near
// cancellation; only their high words are given. The significands are then 2^64 times the high
// words' 49 bits H (the larger's) and h, and in units of the larger operand's last place the exact
// sum is V = H * 2^64 ± h * 2^(64 - d), d = |difference|: a 128-bit integer, and an even one,
// since 64 - d >= 1. An addition gives V in [2^112, 2^114), a subtraction (d >= 2) V in (2^112 -
// 2^111, 2^113), so V's leading one is at bit 127 - z, for z from 14 to 16 leading zeros. Moved up
// by z, V has its significand in its top 113 bits and below them 15 zeros: the 14 its low end
// gains, and its last bit, 0. So the sum is a binary128 value as it stands, in any rounding
// direction, with the larger's exponent + 15 - z, from the larger's less 1 to its + 1, which
// stays within 1 to maxField - 1. Sums of small integers and short fractions come here.
[[gnu::noinline]] Binary128 shortSum(std::uint64_t xHigh, std::uint64_t yHigh, int difference) {
    constexpr std::uint64_t highFraction = (std::uint64_t{1} << 48) - 1;
    const auto swap = static_cast<std::uint64_t>(static_cast<std::int64_t>(difference >> 31));
    const std::uint64_t change = (xHigh ^ yHigh) & swap;
    const std::uint64_t larger = xHigh ^ change;
    const std::uint64_t smaller = yHigh ^ change;
    const auto d =
        static_cast<unsigned>((difference ^ static_cast<int>(swap)) - static_cast<int>(swap));
    const std::uint64_t large = (larger & highFraction) | (highFraction + 1);
    const std::uint64_t small = (smaller & highFraction) | (highFraction + 1);
    // small * 2^(64 - d), and its negation for a subtraction.
    const UInt128 aligned = UInt128{small >> d} << 64 | (small << 1 << (63 - d));
    const auto subtract = static_cast<unsigned>((xHigh ^ yHigh) >> 63);
    const UInt128 sum = (UInt128{large} << 64) + ((aligned ^ -UInt128{subtract}) + subtract);
    const auto high = static_cast<std::uint64_t>(sum >> 64);
    const auto low = static_cast<std::uint64_t>(sum);
    const auto zeros = static_cast<unsigned>(__builtin_clzll(high)); // 14 to 16
    const std::uint64_t top = high << zeros | low >> (64 - zeros);
    const std::uint64_t bottom = low << zeros;
    // The sign and the exponent field, less 1 for the leading one that the significand adds.
    const std::uint64_t signAndExponent = (larger >> 48) + 14 - zeros;
    return Binary128::fromWords((signAndExponent << 48) + (top >> extraBits),
                                top << (64 - extraBits) | bottom >> extraBits);
}

// The sum of two finite operands, not both normal with exponent fields from 2 to maxField - 2:
// the sums of subnormals, and those that may overflow. `larger` has the larger magnitude.
[[gnu::noinline]] Binary128 addFinite(UInt128 larger, UInt128 smaller) {
    const Addend large = addend(larger);
    const Addend small = addend(smaller);
    const bool negative = Format::sign(larger);
    const unsigned subtract = static_cast<unsigned>((larger ^ smaller) >> 127);
    const int difference = large.exponent - small.exponent;
    if (subtract != 0 && difference <= 1) {
        return nearCancellation(negative, large, small, difference);
    }
    const UInt128 sum = alignedSum(-std::int64_t{subtract}, large.significand << (extraBits - 1),
                                   small.significand << (extraBits - 1),
                                   static_cast<unsigned>(difference < 127 ? difference : 127));
    if (sum == 0) {
        return signedZero(negative); // two zeros of one sign
    }
    const int shift = leadingZeros(sum);
    return roundAndPack(negative, large.exponent + 1 - shift, shiftLeft(sum, shift));
}

// x + y when x or y is not a normal number with an exponent field from 2 to maxField - 2.
[[gnu::noinline]] Binary128 addUncommon(UInt128 x, UInt128 y, UInt128 inverted) {
    if (Format::exponentField(x) == maxField || Format::exponentField(y) == maxField) {
        return addSpecial(x, y, inverted);
    }
    // From here on a zero operand needs no case of its own: it aligns to nothing.
    const auto [larger, smaller] = byMagnitude(x, y);
    return addFinite(larger, smaller);
}

// Exponent fields from 2 to maxField - 2, mapped to 0 to maxField - 4; the others to the top of
// the unsigned range.
inline bool inCommonRange(UInt128 operand) {
    return static_cast<unsigned>(Format::exponentField(operand) - 2) < maxField - 3;
}

// x + y, where y already carries the sign it is added with: `inverted` is the sign bit that a
// subtraction inverted in it. Each path is a function of its own, reached by a jump, and each
// keeps its registers to itself.
[[gnu::always_inline]] inline Binary128 add(UInt128 x, UInt128 y, UInt128 inverted) {
    if (!inCommonRange(x) || !inCommonRange(y)) [[unlikely]] {
        return addUncommon(x, y, inverted);
    }
    const int difference = Format::exponentField(x) - Format::exponentField(y);
    const auto subtract = static_cast<unsigned>((x ^ y) >> 127);
    // The other paths, each tested with one branch on all its conditions, not one on each: the
    // difference alone goes either way at random for additions of close exponents.
    if ((subtract & static_cast<unsigned>(static_cast<unsigned>(difference + 1) <= 2)) != 0)
        [[unlikely]] {
        return subtractClose(x, y);
    }
    if (static_cast<unsigned>(difference + 126) > 252) [[unlikely]] {
        return addFar(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64),
                      static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(y >> 64),
                      difference);
    }
    if ((static_cast<unsigned>(static_cast<std::uint64_t>(x | y) == 0) &
         static_cast<unsigned>(static_cast<unsigned>(difference + 63) <= 126)) != 0) [[unlikely]] {
        return shortSum(static_cast<std::uint64_t>(x >> 64), static_cast<std::uint64_t>(y >> 64),
                        difference);
    }
    // Exponents at most 2 apart, as close ones always are and random ones seldom, so that the
    // branch is predicted well for both: no bit is lost in the alignment (any distance up to 14
    // would do; a wider one would mispredict more often for random exponents).
    if (static_cast<unsigned>(difference + 2) <= 4) {
        return addGeneral<true>(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64),
                                static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(y >> 64),
                                difference);
    }
    return addGeneral<false>(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64),
                             static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(y >> 64),
                             difference);
}

} // namespace

Binary128 operator+(Binary128 x, Binary128 y) {
    return add(x.bits(), y.bits(), 0);
}

Binary128 operator-(Binary128 x, Binary128 y) {
    return add(x.bits(), y.bits() ^ Format::signMask, Format::signMask);
}

} // namespace rump::fp
