// Binary128 division. The quotient of the significands is estimated at once from a 128-bit
// reciprocal of the divisor (a 64-bit one refined by a Newton step), and the estimate decides the
// rounding unless it lies close to a point where the rounding changes; only then is the quotient
// settled against the exact remainder. Integer multiplications only, beyond the one division of
// words that starts the reciprocal on x86-64; a 128-bit division would be a call into the
// compiler's runtime, far slower than all of this.
#include "fp/binary128_rounding.h"

#include <array>

namespace rump::fp {

namespace {

using namespace binary128;
using Int128 = __int128;

#if !defined(__x86_64__)
// 1/x on 256 equal intervals of x in [1/2, 1), scaled by 2^31: the value at the start of each
// interval (2^40 / (256 + i), the first one held just below 2^32) and its drop across the
// interval. The chord between them is within about 2^-17 of 1/x.
struct Chord {
    std::uint32_t start;
    std::uint32_t drop;
};
constexpr std::array<Chord, 256> reciprocalChords = [] {
    constexpr auto at = [](std::uint64_t i) {
        const std::uint64_t value = (std::uint64_t{1} << 40) / (256 + i);
        return value < (std::uint64_t{1} << 32) ? value : (std::uint64_t{1} << 32) - 1;
    };
    std::array<Chord, 256> chords{};
    for (std::uint64_t i = 0; i < chords.size(); ++i) {
        chords[i] = {static_cast<std::uint32_t>(at(i)),
                     static_cast<std::uint32_t>(at(i) - at(i + 1))};
    }
    return chords;
}();

// The high 64 bits of the signed 128-bit product of v and e, from one unsigned multiplication:
// e read as unsigned is e + 2^64 when e < 0, which adds v * 2^64 to the product, so v comes off
// the high word then. The mask, all ones for a negative e, stands in for a branch on the sign of
// the error, which goes either way at random.
std::int64_t multiplyHigh(std::uint64_t v, std::int64_t e) {
    const UInt128 product = UInt128{v} * static_cast<std::uint64_t>(e);
    const auto negativeMask = static_cast<std::uint64_t>(e >> 63);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(product >> 64) -
                                     (v & negativeMask));
}
#endif

#if defined(__x86_64__)
// (high * 2^64 + low) / d on the processor, for high < d, so that the quotient fits a word.
struct WordQuotient {
    std::uint64_t value;
    std::uint64_t remainder;
};
inline WordQuotient divideWords(std::uint64_t high, std::uint64_t low, std::uint64_t d) {
    WordQuotient quotient{};
    asm("divq %[divisor]"
        : "=a"(quotient.value), "=d"(quotient.remainder)
        : "a"(low), "d"(high), [divisor] "rm"(d));
    return quotient;
}
#endif

// An approximation v of z = 2^126 / d for 2^63 <= d < 2^64, below 2^63 and in (z - 4, z]: in
// (z - 1 - 2^-63, z) on x86-64.
//
// On x86-64 it is floor((2^126 - 1) / d) from the processor's 128-by-64-bit integer division: more
// than (2^126 - 1) / d - 1 and below z, and below 2^63 since d >= 2^63 (at d = 2^63 it is 2^63 -
// 1), so the instruction cannot overflow. On current processors the divider takes about as long
// as two dependent multiplications, and it replaces the chord and two Newton steps below, four of
// them in a chain; processors with a slow divider (several times that) pay for it here, but the
// division that follows uses multiplications only on every processor.
//
// Elsewhere: the chord through the interval of d's top 8 fraction bits gives 17 bits, and two
// Newton steps v' = v + v(1 - dv/2^126), each doubling the number of correct bits, give the rest:
// a value within -1 to +2 of floor(z). Taking 2 leaves it within 3 below floor(z), itself within 1
// below z; floor(z) reaches 2^63 only at d = 2^63, where the value is held at 2^63 - 1.
//
// On x86-64 the division also leaves the remainder 2^126 - 1 - d v, which short divisors use
// (below); elsewhere it is not formed, and is 0.
struct Reciprocal {
    std::uint64_t value;
    std::uint64_t remainder;
};
Reciprocal reciprocal(std::uint64_t d) {
#if defined(__x86_64__)
    constexpr std::uint64_t dividendHigh = (std::uint64_t{1} << 62) - 1; // 2^126 - 1, high word
    const WordQuotient quotient = divideWords(dividendHigh, ~std::uint64_t{0}, d);
    return {quotient.value, quotient.remainder};
#else
    const Chord& chord = reciprocalChords[(d >> 55) & 0xFF];
    const auto offset = static_cast<std::uint32_t>(d >> 23); // d's place within the interval
    std::uint64_t v = (chord.start - ((std::uint64_t{chord.drop} * offset) >> 32)) << 31;
    for (int step = 0; step < 2; ++step) {
        // 2^62 * (1 - dv/2^126), of either sign: below 2^45 in magnitude after the chord.
        const auto error = static_cast<std::int64_t>(
            (std::uint64_t{1} << 62) - static_cast<std::uint64_t>((UInt128{d} * v) >> 64));
        // v * error / 2^62, from the high word of v * (4 * error).
        v += static_cast<std::uint64_t>(multiplyHigh(v, error * 4));
    }
    constexpr std::uint64_t largest = (std::uint64_t{1} << 63) - 1;
    return {v - 2 < largest ? v - 2 : largest, 0};
#endif
}

// A quotient as packNormal takes it: its 113-bit significand, and `below`, the bits that follow,
// with a 1 in bit 0 when anything nonzero lies further down.
struct Quotient {
    UInt128 significand;
    std::uint64_t below;
};

// E, the bound on how far the estimate of a quotient falls short, in its units (see below).
#if defined(__x86_64__)
constexpr std::uint64_t estimateShortfall = 64;
#else
constexpr std::uint64_t estimateShortfall = 512;
#endif

// How the quotient of significands is found, for a dividend A in [B, 2B) and a divisor B in
// [2^112, 2^113): q = floor(A * 2^113 / B), in [2^113, 2^114), whose last bit is the first one
// below the significand, and whether the division leaves a remainder.
//
// The reciprocal. Let y = 2^175 / B, in (2^62, 2^63], and v the reciprocal of B's top 64 bits T =
// floor(B / 2^49). Since B / 2^49 - 1 < T <= B / 2^49, 2^126 / T lies in [y, y + 1) (the excess is
// below 2^126 / T^2 <= 1), so v lies in (y - 1 - 2^-63, y + 1) on x86-64 and in (y - 4, y + 1)
// elsewhere. Writing v = y (1 + d), |d| < 1.0001 / 2^62, or < 4 / 2^62. One Newton step gives y' =
// v (1 + e / 2^175) for e = 2^175 - B v = -2^175 d, that is y (1 + d) (1 - d) = y (1 - d^2), and W
// = y' 2^65 falls short of 2^240 / B by y d^2 2^65 <= 2^128 d^2: less than 17 units on x86-64,
// 256 elsewhere.
// - e is computed from B v modulo 2^128: since 2^175 is 0 modulo 2^128 and |e| = B |y - v| < 2^113
//   * 4 = 2^115, -(B v) modulo 2^128, read as a signed number, is e itself, and its complement
//   ~(B v) is e - 1.
// - The step's term v e / 2^110 is computed as floor(v e_t / 2^58), from e_t = floor((e - 1) /
//   2^52), which is ~((B v) >> 52) and lies in [-2^63, 2^63). e_t > e / 2^52 - 1 - 2^-52, so the
//   term falls short by less than v (1 + 2^-52) / 2^58 + 1 < 34 units, and never exceeds v e /
//   2^110. So W lies in (2^240 / B - 17 - 34, 2^240 / B] on x86-64, and W < 2^128: W <= y 2^65 <=
//   2^128, with y = 2^63 only for B = 2^112, where v <= 2^63 - 1 < y makes d nonzero.
//
// The estimate. For a = A * 2^14, in [2^126, 2^128), the scaled quotient Q = A * 2^126 / B = a *
// (2^240 / B) / 2^128 lies in [2^126, 2^127), and q = floor(Q / 2^13). The estimate q^ is a1 W1 +
// floor(a1 W0 / 2^64) + floor(a0 W1 / 2^64) for the words a1, a0 of a and W1, W0 of W: a * W /
// 2^128 less three parts each below one unit (two fractions and a0 W0 / 2^128). Since a < 2^128,
// q^ <= Q < q^ + E for E = estimateShortfall: 17 + 34 + 3 < 64 on x86-64, 256 + 34 + 3 < 512
// elsewhere.
// - When the low 13 bits g of q^ lie in [1, 2^13 - E], Q lies strictly between the multiple of
//   2^13 below q^ and the next one: q = q^ >> 13, and the division leaves a remainder. Random
//   operands come here all but about E / 2^13 of the time; exact quotients, whose Q is a multiple
//   of 2^13, never do.
// - Otherwise, when the first 57 bits of the quotient leave no remainder, they are the whole
//   quotient, exact: so it is for the exact quotients of short significands (on x86-64 those
//   in the normal range are found before, from a division of words: see short operands, below;
//   the first digit finds the others). They are estimated
//   as a long division by digits would: floor(A * 2^56 / B) from A's top 64 bits t times v, over
//   2^69, which lies below it by less than 4A / 2^119 + y / 2^69 < 0.15 units or above it by less
//   than A / 2^119 < 2^-5 (v may exceed y by less than 1), and lifted by 2^-5 + 2^-68 units. An
//   exact digit, a whole number, is then found exactly on x86-64 when neither the dividend nor the
//   divisor has bits below its top 64 (A = t 2^50, B = T 2^49), as for short significands: the
//   shortfall, t (y - v) / 2^69 < 2^64 (1 + 2^-63) / 2^69, is less than the lift. Either way the
//   estimate is within one unit of the true digit, so the remainder A * 2^56 - first * B lies
//   within 2B of 0 and computed modulo 2^128 is 0 only when it is 0: the test is exact, and an
//   estimate that misses only sends the quotient on to the remainder below.
// - Otherwise q is the multiple of 2^13 at or above q^, over 2^13, or one less (Q - q^ < E < 2^13):
//   the remainder of the larger one, A * 2^113 - ceil(q^ / 2^13) * B, lies in [-B, B), so computed
//   modulo 2^128 it reads correctly as a signed number although A * 2^113 does not fit. Negative,
//   q is one less and the remainder was not 0.
//
// Short operands. When a's low word is 0 and the divisor has no bits below its top 64, A = t 2^50
// and B = T 2^49 for a's high word t and the divisor's top word T: so for small integers and short
// significands (a dividend of all 64 bits only when it is below the divisor, and doubled). On
// x86-64, where the processor divides a 128-bit number by a word:
// - u = floor(t 2^64 / T) is the quotient's first 64 bits: T / 2 <= t < T (A lies in [B, 2B)), so
//   u lies in [2^63, 2^64) and the instruction cannot overflow. When it leaves no remainder, A / B
//   = 2t / T = u / 2^63 exactly, and the significand is u 2^49, exact. Every exact quotient leaves
//   none: with T = c 2^k, c odd and k <= 63, 2t / T is a binary fraction only when c divides t,
//   and then T divides t 2^64. Exact quotients, which the estimate never decides, are so found
//   before the estimate is made.
// - Otherwise the estimate is made as above, with two shortcuts. The reciprocal's division leaves
//   r = 2^126 - 1 - T v, in [0, T), so e = 2^175 - B v = 2^49 (2^126 - T v) = 2^49 (r + 1), and
//   e_t = floor((e - 1) / 2^52) = floor(r / 8), in [0, 2^61), without the product B v. And a's
//   low word is 0, so that q^ has two parts, not three. The bounds above hold as they are.
// Elsewhere a division of words would be a call into the compiler's runtime, and short operands
// take the common path.

inline std::uint64_t low(UInt128 value) {
    return static_cast<std::uint64_t>(value);
}
inline std::uint64_t high(UInt128 value) {
    return static_cast<std::uint64_t>(value >> 64);
}

// w * divisor modulo 2^128, for w below 2^128: three multiplications of words.
inline UInt128 times(UInt128 w, UInt128 divisor) {
    return UInt128{low(w)} * low(divisor) +
           (UInt128{low(w) * high(divisor) + high(w) * low(divisor)} << 64);
}

// The divisor's top 64 bits T, and v, their reciprocal.
inline std::uint64_t topWord(UInt128 divisor) {
    return high(divisor << 15);
}
inline Reciprocal reciprocalOfDivisor(UInt128 divisor) {
    return reciprocal(topWord(divisor));
}

// W from v and e_t by the Newton step, and the estimate q^ = a * W / 2^128 from W.
inline UInt128 refinedReciprocal(std::uint64_t v, std::int64_t eTop) {
    const Int128 term = Int128{static_cast<std::int64_t>(v)} * eTop;
    // W = v * 2^65 + term / 2^58, whose low word is that of the term: v * 2^65 has none.
    const auto shifted = UInt128(term >> 58);
    return UInt128{2 * v + high(shifted)} << 64 | low(shifted);
}
inline UInt128 estimateFrom(UInt128 a, UInt128 w) {
    return UInt128{high(a)} * high(w) + ((UInt128{high(a)} * low(w)) >> 64) +
           ((UInt128{low(a)} * high(w)) >> 64);
}
// e_t from B v modulo 2^128, for any divisor.
inline UInt128 estimateQuotient(UInt128 a, UInt128 divisor, std::uint64_t v) {
    const auto eTop = static_cast<std::int64_t>(~(Int128(times(v, divisor)) >> 52));
    return estimateFrom(a, refinedReciprocal(v, eTop));
}

// a = A * 2^14 for the dividend's significand, doubled when `below` is 1: moved up by 14 or 15
// places, from shifts of words (a 128-bit shift by a count known only at run time would test the
// count against 64).
inline UInt128 scaledDividend(UInt128 significand, unsigned below) {
    const unsigned count = 14 + below;
    return UInt128{high(significand) << count | low(significand) >> (64 - count)} << 64 |
           low(significand) << count;
}

// The top 14 bits of each rounding bias (by direction, then positive and negative): what the
// estimate's 14 bits below the significand are rounded with.
constexpr std::array<std::array<std::uint64_t, 2>, 4> quotientAddends = [] {
    std::array<std::array<std::uint64_t, 2>, 4> addends{};
    for (std::size_t direction = 0; direction < addends.size(); ++direction) {
        for (std::size_t sign = 0; sign < 2; ++sign) {
            addends[direction][sign] = roundingBiases[direction][sign].base >> 50;
        }
    }
    return addends;
}();

// Whether the estimate decides the quotient: its low 13 bits lie in [1, 2^13 - E].
constexpr std::uint64_t guard = (std::uint64_t{1} << 13) - 1;
inline bool decides(UInt128 estimate) {
    return ((low(estimate) - 1) & guard) < guard + 1 - estimateShortfall;
}

// The first 57 bits of the quotient, estimated and lifted, and whether they are all of it.
inline std::uint64_t firstDigit(UInt128 a, std::uint64_t v) {
    // (t v + 2^64 + 2) / 2^69: the high word of t v, plus 1 and the carry of 2 added to the low
    // word, over 2^5.
    const UInt128 product = UInt128{high(a)} * v;
    const std::uint64_t carry = low(product) + 2 < low(product) ? 1 : 0;
    return (high(product) + 1 + carry) >> 5;
}
inline bool isWholeQuotient(UInt128 a, UInt128 divisor, std::uint64_t first) {
    // first * B modulo 2^128 against A * 2^56 = a * 2^42, word by word.
    const UInt128 lowProduct = UInt128{first} * low(divisor);
    const std::uint64_t productHigh = high(lowProduct) + first * high(divisor);
    const std::uint64_t shiftedLow = low(a) << 42;
    const std::uint64_t shiftedHigh = high(a) << 42 | low(a) >> 22;
    return ((low(lowProduct) ^ shiftedLow) | (productHigh ^ shiftedHigh)) == 0;
}

// The quotient from the remainder, when the estimate does not decide it.
inline Quotient settleQuotient(UInt128 a, UInt128 divisor, UInt128 estimate) {
    const UInt128 above = (estimate + guard) >> 13;
    const UInt128 remainder = (a << 99) - times(above, divisor); // A * 2^113 - above * B
    const UInt128 q = above - (remainder >> 127);
    return {q >> 1, low(q) << 63 | std::uint64_t{remainder != 0}};
}

// A quotient below the normal range or beyond it, rounded as roundAndPack rounds: the
// significand's leading one moves from bit 112 to bit 127, with the top 15 bits of `below` after
// it and the rest in the sticky bit. Rare, and kept off the common path; the exponent is known
// before the division, so the branch here is taken (or mispredicted) early.
[[gnu::noinline]] Binary128 divideOutsideRange(bool negative, int exponent, UInt128 a,
                                               UInt128 divisor) {
    const UInt128 estimate = estimateQuotient(a, divisor, reciprocalOfDivisor(divisor).value);
    const Quotient q = decides(estimate) ? Quotient{estimate >> 14, low(estimate) << 50 | 1}
                                         : settleQuotient(a, divisor, estimate);
    return roundAndPack(negative, exponent,
                        q.significand << 15 | q.below >> 49 | UInt128{(q.below << 15) != 0});
}

[[gnu::noinline]] Binary128 divideSpecial(UInt128 x, UInt128 y) {
    if (Format::isNaN(x) || Format::isNaN(y)) {
        return propagateNaN(x, y);
    }
    const bool negative = Format::sign(x) != Format::sign(y);
    const bool xInfinite = magnitude(x) == infinity, yInfinite = magnitude(y) == infinity;
    const bool xZero = magnitude(x) == 0, yZero = magnitude(y) == 0;
    if ((xInfinite && yInfinite) || (xZero && yZero)) {
        return Binary128::fromBits(defaultNaN);
    }
    return xInfinite || yZero ? signedInfinity(negative) : signedZero(negative);
}

} // namespace

Binary128 operator/(Binary128 x, Binary128 y) {
    const RoundingDirection direction = currentRoundingDirection();
    const UInt128 a = x.bits(), b = y.bits();
    if (hasZeroInfinityOrNaN(a, b)) [[unlikely]] {
        return divideSpecial(a, b);
    }
    const bool negative = Format::sign(a) != Format::sign(b);
    const Significand dividend = normalizedSignificand(a);
    const Significand divisor = normalizedSignificand(b);
    // A dividend below the divisor is doubled, without a branch that random operands would
    // mispredict half the time: it is moved up by 15 places instead of 14.
    const unsigned below = isBelow(dividend.bits, divisor.bits);
    const UInt128 scaled = scaledDividend(dividend.bits, below);
    const int exponent =
        dividend.exponent - divisor.exponent + Format::bias - static_cast<int>(below);
    if (!isNormalExponent(exponent)) [[unlikely]] {
        return divideOutsideRange(negative, exponent, scaled, divisor.bits);
    }
    const Reciprocal reciprocal = reciprocalOfDivisor(divisor.bits);
    const std::uint64_t v = reciprocal.value;
    const UInt128 exponentBits = signOf(negative) | UInt128(exponent - 1) << Format::fractionWidth;
    UInt128 estimate;
#if defined(__x86_64__)
    if ((low(scaled) | low(divisor.bits) << 15) == 0) {
        // Short operands (see above): the quotient's first 64 bits from the processor, exact
        // when they leave no remainder; else e_t from the reciprocal's remainder.
        const WordQuotient digits = divideWords(high(scaled), 0, topWord(divisor.bits));
        if (digits.remainder == 0) {
            return Binary128::fromBits(exponentBits + (UInt128{digits.value} << 49)); // exact
        }
        const auto eTop = static_cast<std::int64_t>(reciprocal.remainder >> 3);
        estimate = estimateFrom(UInt128{high(scaled)} << 64, refinedReciprocal(v, eTop));
    } else {
        estimate = estimateQuotient(scaled, divisor.bits, v);
    }
#else
    estimate = estimateQuotient(scaled, divisor.bits, v);
#endif
    if (decides(estimate)) [[likely]] {
        // The estimate has the significand in its bits from 14 up, the bit worth half a unit at
        // 13, and below it bits neither all 0 (the division leaves a remainder) nor a tie. The
        // rounding increment is then the carry out of the 14 bits below the significand when
        // the top 14 bits of the rounding bias are added: to nearest 2^13 - 1, which carries
        // exactly when bit 13 is set, any lower bit being set too; away from zero 2^14 - 1,
        // which always carries; toward zero 0. As in packNormal, the leading one adds 1 to
        // exponent - 1, and a carry out of the significand moves to the next binade.
        const std::uint64_t addend = quotientAddends[static_cast<int>(direction)][negative ? 1 : 0];
        const UInt128 rounded = (estimate + addend) >> 14;
        return Binary128::fromBits(UInt128{high(rounded) + high(exponentBits)} << 64 |
                                   low(rounded));
    }
    const std::uint64_t first = firstDigit(scaled, v);
    if (isWholeQuotient(scaled, divisor.bits, first)) {
        return Binary128::fromBits(exponentBits + (UInt128{first} << 56)); // exact
    }
    const Quotient q = settleQuotient(scaled, divisor.bits, estimate);
    return packNormal(direction, negative, exponent, q.significand, q.below);
}

} // namespace rump::fp
