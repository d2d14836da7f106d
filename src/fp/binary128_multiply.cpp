// Binary128 multiplication: the exact 226-bit product of the significands, rounded once; the
// product of two short significands (shortProduct) is exact and packed as it is.
#include "fp/binary128_rounding.h"

namespace rump::fp {

namespace {

using namespace binary128;

// The product of two significands A and B in [2^112, 2^113), given as a = A * 2^14 and b = B * 2,
// each in 64-bit words, and the exponent sum `exponent` (the exponent fields added, less the
// bias), rounded in `direction`. The moves make the product P = A * B * 2^15, in [2^239, 2^241),
// have its 113 leading bits in its high 128 bits and the rest below, without a shift afterwards.
//
// With a = a1 * 2^64 + a0 and b = b1 * 2^64 + b0 (a1 < 2^63, b1 < 2^50), P = a1 b1 2^128 + (a1 b0
// + a0 b1) 2^64 + a0 b0. The middle sum is below 2^127 + 2^114 and the high word of a0 b0 adds
// less than 2^64 to it, so t = a1 b0 + a0 b1 + floor(a0 b0 / 2^64) fits 128 bits without a carry
// out, and P = (a1 b1 + floor(t / 2^64)) * 2^128 + (t mod 2^64) * 2^64 + (a0 b0 mod 2^64).
//
// The high part h = h1 * 2^64 + h0 lies in [2^111, 2^113). When h >= 2^112 it is the truncated
// significand and the 64 bits that follow it are t mod 2^64; otherwise everything moves up one
// bit and the exponent is one less. The move is done as arithmetic, v << s = v + (v & -s), since
// a branch on it would go either way at random.
//
// The exponent: the product is A * B * 2^(ex - bias - 112) * 2^(ey - bias - 112) = P * 2^(ex + ey
// - 2 bias - 239), and P = (h + the rest / 2^128) * 2^128, so with h as the significand it is
// (h + ...) * 2^(E - bias - 112) for the field E = ex + ey - bias + 1; moved up one bit, E - 1.
inline Binary128 roundedProduct(RoundingDirection direction, bool negative, int exponent,
                                std::uint64_t a1, std::uint64_t a0, std::uint64_t b1,
                                std::uint64_t b0) {
    const UInt128 p00 = UInt128{a0} * b0;
    const UInt128 t = UInt128{a1} * b0 + UInt128{a0} * b1 + (p00 >> 64);
    const UInt128 high = UInt128{a1} * b1 + (t >> 64);
    const auto h1 = static_cast<std::uint64_t>(high >> 64);
    const auto h0 = static_cast<std::uint64_t>(high);
    const auto middle = static_cast<std::uint64_t>(t);
    const auto low = static_cast<std::uint64_t>(p00);

    const std::uint64_t shift = (h1 >> 48) ^ 1; // 0 or 1
    const std::uint64_t mask = 0 - shift;
    const UInt128 significand = UInt128{h1 + (h1 & mask) + (h0 >> 63 & shift)} << 64 |
                                (h0 + (h0 & mask) + (middle >> 63 & shift));
    // The 64 bits below, moved up with the rest when shift is 1. The bits of low go to bit 0 as
    // a whole; the one that moves up lands there as well, so counting it twice is harmless.
    const std::uint64_t below =
        (middle + (middle & mask)) | (low >> 63 & shift) | std::uint64_t{low != 0};
    const int resultExponent = exponent + 1 - static_cast<int>(shift);
    if (isNormalExponent(resultExponent)) [[likely]] {
        return packNormal(direction, negative, resultExponent, significand, below);
    }
    // Underflow or overflow: the significand with its leading one at bit 127, as roundAndPack
    // takes it; what is left of `below` goes to the sticky bit 0.
    return roundAndPack(negative, resultExponent,
                        significand << extraBits | below >> (64 - extraBits) |
                            UInt128{(below << extraBits) != 0});
}

inline Binary128 roundedProduct(RoundingDirection direction, bool negative, int exponent, UInt128 a,
                                UInt128 b) {
    a <<= 14;
    b <<= 1;
    return roundedProduct(direction, negative, exponent, static_cast<std::uint64_t>(a >> 64),
                          static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b >> 64),
                          static_cast<std::uint64_t>(b));
}

// Zeros, infinities, NaNs and subnormal operands.
[[gnu::noinline]] Binary128 multiplyUncommon(UInt128 x, UInt128 y) {
    if (Format::isNaN(x) || Format::isNaN(y)) {
        return propagateNaN(x, y);
    }
    const bool negative = Format::sign(x) != Format::sign(y);
    const bool xZero = magnitude(x) == 0, yZero = magnitude(y) == 0;
    if (magnitude(x) == infinity || magnitude(y) == infinity) {
        return xZero || yZero ? Binary128::fromBits(defaultNaN) : signedInfinity(negative);
    }
    if (xZero || yZero) {
        return signedZero(negative);
    }
    const Significand sx = normalizedSignificand(x), sy = normalizedSignificand(y);
    return roundedProduct(currentRoundingDirection(), negative,
                          sx.exponent + sy.exponent - Format::bias, sx.bits, sy.bits);
}

// The product of normal operands whose low words are both 0, for `exponent` the sum of their
// exponent fields less the bias, when exponent + 1 lies in [1, maxField - 1]. Each significand is
// then its high word's 49 bits X or Y times 2^64, and the exact product X * Y * 2^128, with X * Y
// below 2^98, has no more bits than the format holds. Its value is X * Y * 2^(ex + ey - 2 bias -
// 96) = X * Y * 2^((exponent + 16) - bias - 112), which packExact delivers unrounded, in any
// direction, as long as it neither overflows nor falls below the lowest exponent: X * Y lies in
// [2^96, 2^98), so packExact moves it up by 15 or 16 places, to an exponent of exponent + 1 or
// exponent, within [0, maxField - 1] (at 0 packExact leaves it subnormal, exactly: it moves it up
// by only exponent + 15 places). The exact products of small integers, most of the program's own,
// come this way: one multiplication of 64-bit words in place of four.
[[gnu::noinline]] Binary128 shortProduct(bool negative, int exponent, std::uint64_t xHigh,
                                         std::uint64_t yHigh) {
    constexpr std::uint64_t highFraction = (std::uint64_t{1} << 48) - 1;
    const auto significand = [](std::uint64_t high) {
        return (high & highFraction) | (highFraction + 1);
    };
    return packExact(negative, exponent + 16, UInt128{significand(xHigh)} * significand(yHigh));
}

} // namespace

Binary128 operator*(Binary128 x, Binary128 y) {
    const RoundingDirection direction = currentRoundingDirection();
    if (hasUncommonOperand(x.bits(), y.bits())) [[unlikely]] {
        return multiplyUncommon(x.bits(), y.bits());
    }
    const bool negative = ((x.high ^ y.high) >> 63) != 0;
    const int exponent =
        Format::exponentField(x.bits()) + Format::exponentField(y.bits()) - Format::bias;
    // One branch on both conditions; the path is kept out of line, where it does not crowd the
    // registers of the common one.
    if ((static_cast<unsigned>((x.low | y.low) == 0) &
         static_cast<unsigned>(isNormalExponent(exponent + 1))) != 0) {
        return shortProduct(negative, exponent, x.high, y.high);
    }
    // The significands moved as roundedProduct wants them, straight from the operands' words:
    // moving x's high word up by 14 bits leaves the two lowest exponent bits at bits 62 and 63,
    // where the implicit bit and a zero go; moving y's up by 1 leaves the lowest exponent bit at
    // bit 49, the implicit bit's place, and the rest above it.
    constexpr std::uint64_t bit62 = std::uint64_t{1} << 62, bit49 = std::uint64_t{1} << 49;
    const std::uint64_t a1 = ((x.high << 14 | x.low >> 50) & (2 * bit62 - 1)) | bit62;
    const std::uint64_t b1 = ((y.high << 1 | y.low >> 63) & (bit49 - 1)) | bit49;
    return roundedProduct(direction, negative, exponent, a1, x.low << 14, b1, y.low << 1);
}

} // namespace rump::fp
