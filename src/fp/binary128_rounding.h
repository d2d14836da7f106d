// What the binary128 operations share: taking operands apart, rounding an exact result once to a
// binary128 value in the rounding direction in force, and the results for special operands.
#pragma once

#include "fp/binary128.h"
#include "fp/rounding.h"

namespace rump::fp::binary128 {

using Format = Binary128Format;

inline constexpr int maxField = Format::maxExponentField;
inline constexpr UInt128 infinity = Format::exponentMask;
inline constexpr UInt128 largestFinite = infinity - 1;
inline constexpr UInt128 defaultNaN = Format::signMask | infinity | Format::quietBit;

// Bits below a rounded significand whose leading one is at bit 127.
inline constexpr int extraBits = 127 - Format::fractionWidth;

// Arithmetic rather than a choice, which compilers may turn into a branch on the random sign.
inline constexpr UInt128 signOf(bool negative) {
    return UInt128{negative} << 127;
}
inline constexpr UInt128 magnitude(UInt128 bits) {
    return bits & ~Format::signMask;
}

inline int leadingZeros(UInt128 value) { // value != 0
    const auto high = static_cast<std::uint64_t>(value >> 64);
    return high != 0 ? __builtin_clzll(high)
                     : 64 + __builtin_clzll(static_cast<std::uint64_t>(value));
}

// For a and b below 2^127: 1 when a < b, else 0, read off the sign of a - b rather than a
// comparison, which compilers tend to turn into a branch.
inline unsigned isBelow(UInt128 a, UInt128 b) {
    return static_cast<unsigned>((a - b) >> 127);
}

// value << count for a count from 0 to 127, and value >> count for one from 1 to 127, from
// shifts of 64-bit words. The rare paths (subnormals, underflow, exact results) shift by a count
// known only at run time, and a compiler that optimizes such a path for size may make a 128-bit
// shift a call to a runtime helper (GCC on 64-bit ARM does); these never do.
inline UInt128 shiftLeft(UInt128 value, int count) {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    const auto low = static_cast<std::uint64_t>(value);
    if (count >= 64) {
        return UInt128{low << (count - 64)} << 64;
    }
    // low >> (64 - count) in two steps, so that a count of 0 shifts by 64 without a shift by 64.
    return UInt128{high << count | low >> 1 >> (63 - count)} << 64 | low << count;
}
inline UInt128 shiftRight(UInt128 value, int count) {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    const auto low = static_cast<std::uint64_t>(value);
    if (count >= 64) {
        return high >> (count - 64);
    }
    return UInt128{high >> count} << 64 | (low >> count | high << (64 - count));
}

// value >> count, with a 1 in bit 0 when any 1 was shifted out, so that the result still tells
// an exact value from an inexact one.
inline UInt128 shiftRightSticky(UInt128 value, int count) {
    if (count == 0) {
        return value;
    }
    if (count >= 128) {
        return value != 0;
    }
    return shiftRight(value, count) | UInt128{shiftLeft(value, 128 - count) != 0};
}

// The significand of a finite nonzero operand with its leading one moved to bit 112, and the
// exponent field it would have if the format had no lower limit. Subnormals get a field below 1.
struct Significand {
    UInt128 bits;
    int exponent;
};
inline Significand normalizedSignificand(UInt128 operand) {
    const int field = Format::exponentField(operand);
    const UInt128 fraction = Format::fraction(operand);
    if (field != 0) {
        return {fraction | Format::implicitBit, field};
    }
    const int shift = leadingZeros(fraction) - extraBits; // at least 1
    return {shiftLeft(fraction, shift), 1 - shift};
}

// Whether x or y is a zero, an infinity or a NaN: the operands a product or a quotient does not
// compute. The first test, true only for those and for subnormals, is the cheap one.
inline bool hasZeroInfinityOrNaN(UInt128 x, UInt128 y) {
    // Fields 0 and maxField map to the two ends of the unsigned range.
    const auto outsideNormal = [](UInt128 operand) {
        return static_cast<unsigned>(Format::exponentField(operand) - 1) >= maxField - 1;
    };
    return (outsideNormal(x) || outsideNormal(y)) &&
           (Format::exponentField(x) == maxField || Format::exponentField(y) == maxField ||
            magnitude(x) == 0 || magnitude(y) == 0);
}

// The rounding of a truncated significand: 1 when it is to be increased by one unit in its last
// place, else 0. `below` holds the bits that follow the last place, the first of them at bit 63
// (worth half a unit), and, when anything nonzero lies further down, a 1 in some bit below 63
// (bit 0, say); `odd` is the last bit. All that counts is whether below is 0, below 2^63,
// exactly 2^63 or above it, which is whether the truncated part is 0, below half a unit, exactly
// half or above it.
//
// The increment is the carry out of below + bias, the bias chosen by the direction and the sign:
// - to nearest, ties to even: bias = 2^63 - 1 + odd. The sum carries when below >= 2^63 + 1 - odd,
//   that is above half a unit, or exactly half with an odd last bit.
// - away from zero (upward for a positive value, downward for a negative one): bias = 2^64 - 1;
//   the sum carries whenever below is nonzero, that is whenever the result is inexact.
// - toward zero (upward for a negative value, downward for a positive one, or toward zero): bias
//   = 0, which never carries.
// A table lookup and one addition: no branch on the direction or on random bits. The bias is
// looked up by direction and sign alone, which are known early, and the last bit, known only
// once the significand is, is added to it: the lookup's latency stays off the path from the
// operands to the result.
struct RoundingBias {
    std::uint64_t base;
    std::uint64_t oddWeight; // 1 where the last bit counts: to nearest
};
inline constexpr std::uint64_t nearestBias = (std::uint64_t{1} << 63) - 1;
inline constexpr std::uint64_t awayBias = ~std::uint64_t{0};
// By direction (in the order of RoundingDirection), then positive, negative.
inline constexpr RoundingBias roundingBiases[4][2] = {
    {{nearestBias, 1}, {nearestBias, 1}}, // to nearest, ties to even
    {{0, 0}, {awayBias, 0}},              // downward
    {{awayBias, 0}, {0, 0}},              // upward
    {{0, 0}, {0, 0}},                     // toward zero
};
inline unsigned roundingIncrement(RoundingDirection direction, bool negative, std::uint64_t below,
                                  unsigned odd) {
    const RoundingBias& bias = roundingBiases[static_cast<int>(direction)][negative ? 1 : 0];
    std::uint64_t sum = 0;
    return __builtin_add_overflow(below, bias.base + (odd & bias.oddWeight), &sum) ? 1 : 0;
}

// A result beyond the largest finite number: an infinity, or the largest finite number when the
// rounding direction points back toward zero.
inline Binary128 overflow(bool negative) {
    const RoundingDirection direction = currentRoundingDirection();
    const bool toInfinity =
        direction == RoundingDirection::ToNearestEven ||
        direction == (negative ? RoundingDirection::Downward : RoundingDirection::Upward);
    return Binary128::fromBits(signOf(negative) | (toInfinity ? infinity : largestFinite));
}

// The binary128 value nearest, in the rounding direction in force, to
// (-1)^negative * significand / 2^127 * 2^(exponent - bias), where significand has its leading one
// at bit 127 and a 1 in bit 0 if anything nonzero lies below it. The exponent may lie outside the
// format's range: below it the result is subnormal or zero, above it an overflow.
inline Binary128 roundAndPack(bool negative, int exponent, UInt128 significand) {
    if (exponent >= maxField) {
        return overflow(negative);
    }
    if (exponent <= 0) {
        significand = shiftRightSticky(significand, 1 - exponent);
        exponent = 1;
    }
    // The leading one lands on the lowest exponent bit, adding 1 to exponent - 1; a subnormal
    // has no leading one there and keeps field 0. A carry out of the fraction moves the value to
    // the next binade, or to infinity.
    UInt128 result = (UInt128(exponent - 1) << Format::fractionWidth) + (significand >> extraBits);
    const std::uint64_t below = static_cast<std::uint64_t>(significand) << (64 - extraBits);
    result += roundingIncrement(currentRoundingDirection(), negative, below,
                                static_cast<unsigned>(result) & 1);
    return Binary128::fromBits(signOf(negative) | result);
}

// The common case of roundAndPack, where the result is a normal number: the binary128 value
// nearest, in `direction`, to (-1)^negative * (significand + below / 2^64) * 2^(exponent - bias -
// 112), for 2^112 <= significand < 2^113, 1 <= exponent <= maxField - 1 and `below` as for
// roundingIncrement. As there, the leading one adds 1 to exponent - 1, and rounding up from the
// largest significand of a binade carries into the exponent: the next binade, or infinity from
// the largest finite number when the direction rounds away from it. The exponent field then
// reaches maxField at most, with a zero fraction, so nothing carries into the sign bit, which is
// set before the additions.
inline Binary128 packNormal(RoundingDirection direction, bool negative, int exponent,
                            UInt128 significand, std::uint64_t below) {
    const UInt128 result =
        (signOf(negative) | UInt128(exponent - 1) << Format::fractionWidth) + significand +
        roundingIncrement(direction, negative, below, static_cast<unsigned>(significand) & 1);
    return Binary128::fromBits(result);
}

// Whether an exponent lies in the normal range, 1 to maxField - 1, as packNormal needs.
inline bool isNormalExponent(int exponent) {
    return static_cast<unsigned>(exponent - 1) < maxField - 1;
}

// The binary128 value (-1)^negative * significand * 2^(exponent - bias - 112) when it needs no
// rounding: for 0 < significand < 2^113 and 1 <= exponent, with a value no larger than the
// largest finite number. The significand is moved up until its leading one reaches bit 112, the
// place of the implicit bit, and the exponent down by as much, but never below 1: a value below
// the normal range keeps exponent 1 and a leading one below bit 112, which is a subnormal. Either
// way the value is unchanged, so nothing is rounded, and the leading one, where there is one, adds
// 1 to exponent - 1 as in packNormal. The exact results of the operations (a cancellation in a
// subtraction, a sum or a product of short significands) come here and leave the rounding
// direction unread.
inline Binary128 packExact(bool negative, int exponent, UInt128 significand) {
    const int toTop = leadingZeros(significand) - extraBits;
    const int shift = toTop < exponent - 1 ? toTop : exponent - 1;
    return Binary128::fromBits(
        signOf(negative) |
        ((UInt128(exponent - 1 - shift) << Format::fractionWidth) + shiftLeft(significand, shift)));
}

// Whether the exponent field of x or y is 0 or maxField: a zero, a subnormal, an infinity or a
// NaN. Both tests map fields 0 and maxField to the top of the unsigned range.
inline bool hasUncommonOperand(UInt128 x, UInt128 y) {
    return !isNormalExponent(Format::exponentField(x)) ||
           !isNormalExponent(Format::exponentField(y));
}

inline Binary128 signedZero(bool negative) {
    return Binary128::fromBits(signOf(negative));
}
inline Binary128 signedInfinity(bool negative) {
    return Binary128::fromBits(signOf(negative) | infinity);
}

// The result when x or y is a NaN: a quiet NaN before a signalling one, then the larger
// fraction, then the negative one; quietened.
inline Binary128 propagateNaN(UInt128 x, UInt128 y) {
    UInt128 chosen;
    if (!Format::isNaN(y)) {
        chosen = x;
    } else if (!Format::isNaN(x)) {
        chosen = y;
    } else if ((x & Format::quietBit) != (y & Format::quietBit)) {
        chosen = (x & Format::quietBit) != 0 ? x : y;
    } else if (Format::fraction(x) != Format::fraction(y)) {
        chosen = Format::fraction(x) > Format::fraction(y) ? x : y;
    } else {
        chosen = Format::sign(x) ? x : y;
    }
    return Binary128::fromBits(chosen | Format::quietBit);
}

} // namespace rump::fp::binary128
