// Decimal digits of a binary value, correctly rounded for every input.
//
// A finite value is m * 2^e with m a 128-bit integer whose top bit is set. Its g rounded digits
// are the integer nearest to y = m * 2^e * 10^s, s = g - u, where u is the decimal exponent
// (10^(u-1) <= |x| < 10^u), g <= 37.
//
// The fast path forms y' = m * P * 2^(e + B), where P * 2^B is a 192-bit lower bound of 10^s,
// short of it by less than 2^-190 of itself (powers_of_ten.h). The product m * P is exact, and
// y' keeps 64 bits after the binary point, cut off below. Both losses only lower y', so
//     y - 2^-190 * y - 2^-64  <  y'  <=  y.
// A pass may start with u one short (estimateDecimalExponent), so y < 10^(g+1) <= 10^38 < 2^126.3
// on every pass, and y - y' < 2^-63.7 + 2^-64 < 2.2 * 2^-64. Once u is right, y < 10^37 < 2^123,
// and y - y' < 2^-67 + 2^-64 < 1.2 * 2^-64. Let F be the 64-bit fraction of y' (y' = I + F/2^64).
//   - The decimal exponent. y' >= 10^g proves y >= 10^g: u is too small. Otherwise, unless
//     I = 10^g - 1 and F >= 2^64 - 8, y' <= 10^g - 9 * 2^-64 and so y < 10^g: u is right. Only
//     the y' in between are settled by an exact comparison of |x| with 10^u. The margin: 9 units
//     of 2^-64 against an error below 2.2, about four times over.
//   - Rounding (u right). F > 2^63: y >= y' > I + 1/2, so I + 1 is nearest (also when y has
//     passed I + 1). F <= 2^63 - 9: y < I + 1/2 - 9 * 2^-64 + 1.2 * 2^-64 < I + 1/2, so I is.
//     Only F in [2^63 - 8, 2^63], a tie included, needs the exact comparison of y with I + 1/2;
//     the margin here is 9 units against 1.2.
#include "output/digits.h"

#include "output/exact_compare.h"
#include "output/powers_of_ten.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rump::output {

namespace {

using fp::UInt128;
using Kind = DecimalDigits::Kind;

constexpr int maxDigits = DecimalDigits::computedDigits;

constexpr auto powersOfTen = [] {
    std::array<UInt128, maxDigits + 1> powers{};
    UInt128 power = 1;
    for (UInt128& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// "00" to "99", for writing two digits at a time.
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// |x| = significand * 2^exponent, the significand's top bit at position 127.
struct Magnitude {
    UInt128 significand;
    int exponent;
};

// The decimal exponent u of |x| (10^(u-1) <= |x| < 10^u), or u - 1, never more. log2 |x| is at
// least L - 1 + t, where 2^(L-1) <= |x| < 2^L and t is the fraction formed by the 16 bits after
// the leading one, since log2(1 + t) >= t for 0 <= t <= 1. That lower bound, in units of 2^-16,
// times log10(2) as a 32-bit fraction rounded toward zero (so that the product never grows),
// gives the estimate. It falls short of u only for values within 0.026 above a power of ten.
int estimateDecimalExponent(Magnitude x) {
    const auto t = static_cast<std::int64_t>(x.significand >> 111) & 0xffff;
    const std::int64_t log2 = (std::int64_t{x.exponent + 127} << 16) + t;
    const std::int64_t log10Of2 = log2 >= 0 ? 1292913986 : 1292913987;
    return static_cast<int>((log2 * log10Of2) >> 48) + 1;
}

// y' = m * P * 2^(e + B), held as its integer part and the 64 bits after the binary point.
struct Scaled {
    UInt128 integer;
    std::uint64_t fraction;
};

// Adds m * P to the zeroed `product`, m = mHigh * 2^64 + mLow and P the three words of pWords,
// least significant first, of which those below `first` are zero.
template <int first>
void accumulateProduct(std::uint64_t (&product)[8], const std::uint64_t (&pWords)[3],
                       std::uint64_t mLow, std::uint64_t mHigh) {
    const auto accumulate = [&product, &pWords](std::uint64_t factor, int offset) {
        std::uint64_t carry = 0;
        for (int i = first; i < 3; ++i) {
            const UInt128 t =
                static_cast<UInt128>(pWords[i]) * factor + product[i + offset] + carry;
            product[i + offset] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        product[3 + offset] = carry;
    };
    if (mLow != 0) { // binary32 and binary64 significands lie in the high word alone
        accumulate(mLow, 0);
    }
    accumulate(mHigh, 1);
}

// The decimal exponent estimate is never more than one below u, so y' < 10^38 < 2^127; and
// y' >= 0.1 while m * P >= 2^318. The binary point therefore lies between bits 191 and 322 of
// the 320-bit product.
Scaled scale(Magnitude x, int s) {
    const PowerOfTen p = powerOfTen(s);
    const auto mHigh = static_cast<std::uint64_t>(x.significand >> 64);
    const auto mLow = static_cast<std::uint64_t>(x.significand);
    // The exact product m * P, least significant word first, with zero words above it.
    std::uint64_t product[8] = {};
    const std::uint64_t pWords[3] = {p.low, p.middle, p.high};
    // Powers 10^s with 0 <= s <= 55 are 5^s * 2^s with 5^s below 2^128: their low word, and for
    // s <= 27 (5^s below 2^64) the middle one too, is zero and adds nothing to the product, so
    // the multiplications start at P's first nonzero word. Values near 1 need such powers.
    if (p.low != 0) {
        accumulateProduct<0>(product, pWords, mLow, mHigh);
    } else if (p.middle != 0) {
        accumulateProduct<1>(product, pWords, mLow, mHigh);
    } else {
        accumulateProduct<2>(product, pWords, mLow, mHigh);
    }
    const int point = -(x.exponent + p.binaryExponent); // bits after the binary point
    const int index = point / 64;
    const int shift = point % 64;
    // The 64 bits from bit 64 * i + shift upward; the double shift keeps shift = 0 defined.
    auto bitsFrom = [&product, shift](int i) {
        return (product[i] >> shift) | ((product[i + 1] << 1) << (63 - shift));
    };
    return {static_cast<UInt128>(bitsFrom(index + 1)) << 64 | bitsFrom(index), bitsFrom(index - 1)};
}

// The two digits of n < 100.
const char* pairOf(std::uint32_t n) {
    return &digitPairs[std::size_t{2} * n];
}

// Writes the eight digits of v < 10^8 ending just before `end`, in two independent halves.
void writeEightDigits(char* end, std::uint32_t v) {
    const std::uint32_t high = v / 10000;
    const std::uint32_t low = v % 10000;
    std::memcpy(end - 8, pairOf(high / 100), 2);
    std::memcpy(end - 6, pairOf(high % 100), 2);
    std::memcpy(end - 4, pairOf(low / 100), 2);
    std::memcpy(end - 2, pairOf(low % 100), 2);
}

// Writes `count` digits of `value`, zero-filled on the left, ending just before `end`; count is
// at most 19, so at most two groups of eight go first, written without a loop.
void writeDigits(char* end, std::uint64_t value, int count) {
    constexpr std::uint64_t tenToTheEighth = 100000000;
    if (count > 8) {
        if (count > 16) {
            writeEightDigits(end, static_cast<std::uint32_t>(value % tenToTheEighth));
            value /= tenToTheEighth;
            end -= 8;
            count -= 8;
        }
        writeEightDigits(end, static_cast<std::uint32_t>(value % tenToTheEighth));
        value /= tenToTheEighth;
        end -= 8;
        count -= 8;
    }
    auto rest = static_cast<std::uint32_t>(value);
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, pairOf(rest % 100), 2);
        rest /= 100;
    }
    if (count == 1) {
        end[-1] = static_cast<char>('0' + rest);
    }
}

// Writes the g digits of y < 10^37, zero-filled on the left, at `out`.
void writeInteger(char* out, UInt128 y, int g) {
    constexpr int lowDigits = 19;
    if (g <= lowDigits) {
        writeDigits(out + g, static_cast<std::uint64_t>(y), g);
        return;
    }
    // y = high * 10^19 + low, the quotient high from the reciprocal R = floor(2^127 / D), D = 10^19
    // (the code divides 2^127 - 1, which gives the same quotient since D, a multiple of 5, does
    // not divide 2^127; R < 2^64 since D > 2^63), and y < 10^37 < 2^123.
    //
    // With y = yHigh * 2^64 + yLow, sum = yHigh * R + floor(yLow * R / 2^64) lies in
    // (y * R / 2^64 - 1, y * R / 2^64], and 2^127 / D - 1 < R <= 2^127 / D, so
    //     y / D - y / 2^127 - 2^-63  <  sum / 2^63  <=  y / D.
    // Write y = q * D + r, 0 <= r < D. The right side gives high = floor(sum / 2^63) <= q; the
    // left, with y / 2^127 < 2^-4, gives sum / 2^63 > q - 1, so high >= q - 1. And high falls
    // short only when sum / 2^63 < q, which needs r / D < 2^-4 + 2^-63: then y - high * D = D + r
    // < 1.07 * 10^19, below 2^64. So y - high * D is always below 2^64 and survives the cast to
    // 64 bits (a remainder near 2 * 10^19 would not), and one comparison with D corrects it.
    // Also yHigh * R < 2^59 * 2^64 leaves sum far from overflow.
    constexpr std::uint64_t divisor = 10000000000000000000u;
    constexpr auto reciprocal = static_cast<std::uint64_t>((~UInt128{0} >> 1) / divisor);
    const auto yHigh = static_cast<std::uint64_t>(y >> 64);
    const auto yLow = static_cast<std::uint64_t>(y);
    const UInt128 sum = static_cast<UInt128>(yHigh) * reciprocal +
                        ((static_cast<UInt128>(yLow) * reciprocal) >> 64);
    auto high = static_cast<std::uint64_t>(sum >> 63);
    auto low = static_cast<std::uint64_t>(y - static_cast<UInt128>(high) * divisor);
    const bool over = low >= divisor;
    high += over;
    low -= over ? divisor : 0;
    writeDigits(out + g - lowDigits, high, g - lowDigits);
    writeDigits(out + g, low, lowDigits);
}

DecimalDigits special(bool negative, Kind kind, const char* text, std::int32_t exponent) {
    DecimalDigits result;
    result.negative = negative;
    result.kind = kind;
    result.length = static_cast<std::int32_t>(std::strlen(text));
    std::memcpy(result.leading.data(), text, static_cast<std::size_t>(result.length));
    result.exponent = exponent;
    return result;
}

// `count` zeros with exponent 1: a zero, or a value rounded away entirely.
DecimalDigits zeros(bool negative, std::int64_t count) {
    DecimalDigits result;
    result.negative = negative;
    result.kind = Kind::Zero;
    result.length = static_cast<std::int32_t>(count);
    result.leading.fill('0');
    result.exponent = 1;
    return result;
}

// The number of digits a request gives a value with decimal exponent u, before any carry.
std::int64_t digitCount(DigitRequest request, int u) {
    if (request.style == DigitRequest::Style::Significant) {
        return request.count;
    }
    return std::min<std::int64_t>(std::int64_t{request.count} + u, request.limit);
}

DecimalDigits convert(bool negative, Magnitude x, DigitRequest request) {
    int u = estimateDecimalExponent(x);
    std::int64_t p = 0;
    int g = 0;
    int s = 0;
    Scaled y{};
    for (;;) {
        p = digitCount(request, u);
        if (p < 0) {
            return zeros(negative,
                         std::min<std::int64_t>(std::int64_t{request.count} + 1, request.limit));
        }
        g = static_cast<int>(std::min<std::int64_t>(p, maxDigits));
        s = g - u;
        y = scale(x, s);
        const UInt128 bound = powersOfTen[g];
        const bool tooLarge = y.integer >= bound;
        const bool undecided = y.integer == bound - 1 && y.fraction >= ~std::uint64_t{0} - 7;
        if (tooLarge || (undecided && compareScaled(x.significand, x.exponent, -u, 1, 0) >= 0)) {
            ++u; // |x| >= 10^u
            continue;
        }
        break;
    }

    // Round to nearest, ties to even.
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    bool up = y.fraction > half;
    if (y.fraction <= half && y.fraction >= half - 8) {
        const int side = compareScaled(x.significand, x.exponent, s, 2 * y.integer + 1, -1);
        up = side > 0 || (side == 0 && (y.integer & 1) != 0);
    }
    UInt128 rounded = y.integer + up;
    if (rounded == powersOfTen[g]) { // every digit was 9, or no digit was kept
        rounded = powersOfTen[std::max(g - 1, 0)];
        g = std::max(g, 1);
        ++u;
        if (request.style == DigitRequest::Style::Fixed && p < request.limit) {
            ++p;
        }
    }
    if (rounded == 0) { // a Fixed request whose position lies just left of the first digit
        return zeros(negative,
                     std::min<std::int64_t>(std::int64_t{request.count} + 1, request.limit));
    }

    DecimalDigits result;
    result.negative = negative;
    result.kind = Kind::Finite;
    result.length = static_cast<std::int32_t>(p);
    result.exponent = u;
    writeInteger(result.leading.data(), rounded, g);
    std::fill(result.leading.begin() + g,
              result.leading.begin() + std::min<std::int64_t>(p, maxDigits), '0');
    return result;
}

template <class Format>
DecimalDigits generate(typename Format::Storage bits, DigitRequest request) {
    const fp::Decoded<Format> value = fp::decode<Format>(bits);
    switch (value.valueClass) {
    case fp::ValueClass::NaN:
        return special(false, Kind::NaN, "NaN", 3);
    case fp::ValueClass::Infinity:
        return special(value.negative, Kind::Infinity, "Infinity", 8);
    case fp::ValueClass::Zero:
        return zeros(value.negative,
                     request.style == DigitRequest::Style::Significant
                         ? request.count
                         : std::min<std::int64_t>(std::int64_t{request.count} + 1, request.limit));
    case fp::ValueClass::Normal: {
        // The leading one is the implicit bit, at a fixed place: no search for it.
        constexpr int shift = 128 - Format::significandWidth;
        return convert(value.negative,
                       {UInt128{value.significand} << shift, value.exponent - shift}, request);
    }
    case fp::ValueClass::Subnormal:
        break;
    }
    const UInt128 significand = value.significand;
    const auto high = static_cast<std::uint64_t>(significand >> 64);
    const int shift = high != 0 ? std::countl_zero(high)
                                : 64 + std::countl_zero(static_cast<std::uint64_t>(significand));
    return convert(value.negative, {significand << shift, value.exponent - shift}, request);
}

} // namespace

DecimalDigits generateDigits(UInt128 valueBits, RealKind kind, DigitRequest request) {
    const bool refused = request.style == DigitRequest::Style::Significant
                             ? request.count < 1
                             : request.limit < 1 || request.count < 0;
    if (refused) {
        return special(false, Kind::Refused, "0", 1);
    }
    switch (kind) {
    case RealKind::Binary32:
        return generate<fp::Binary32Format>(static_cast<std::uint32_t>(valueBits), request);
    case RealKind::Binary64:
        return generate<fp::Binary64Format>(static_cast<std::uint64_t>(valueBits), request);
    case RealKind::Binary128:
        break;
    }
    return generate<fp::Binary128Format>(valueBits, request);
}

} // namespace rump::output
