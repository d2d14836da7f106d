// Decimal digits against exact rational arithmetic (the oracle of oracles/digits_oracle.h).
// Over a million values of the three formats are compared, most of them drawn where rounding is
// hard: on and right next to decimal ties, on exact ties, below powers of ten (runs of nines) and
// at the ends of the exponent range. The same exact arithmetic checks the two pieces under the
// digit generator: the table of powers of ten and the exact comparison.
#include "oracles/digits_oracle.h"
#include "output/digits.h"
#include "output/exact_compare.h"
#include "output/powers_of_ten.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace rump::output {
namespace {

using namespace reference;
using Kind = DecimalDigits::Kind;
using Style = DigitRequest::Style;

constexpr int computedDigits = DecimalDigits::computedDigits;
constexpr std::int32_t largest32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t smallest32 = std::numeric_limits<std::int32_t>::min();

// Runs cases against the oracle, reports the first few mismatches in full and counts them all.
class Checker {
public:
    void check(UInt128 bits, const Format& format, DigitRequest request) {
        ++cases_;
        const DecimalDigits got = generateDigits(bits, format.kind, request);
        const Expected want = oracle(bits, format, request);
        if (matches(got, want)) {
            return;
        }
        if (++mismatches_ <= reported) {
            ADD_FAILURE() << describeMismatch(bits, format, request, got, want);
        }
    }

    void finish(const char* what) const {
        std::printf("%s: %lld cases, %lld mismatches\n", what, static_cast<long long>(cases_),
                    static_cast<long long>(mismatches_));
        EXPECT_EQ(mismatches_, 0) << "mismatches in " << cases_ << " cases";
    }

private:
    static constexpr std::int64_t reported = 10;
    std::int64_t cases_ = 0;
    std::int64_t mismatches_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Drawing values and requests.

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t word() { return engine_(); }
    UInt128 bits(int width) {
        const UInt128 all = UInt128{engine_()} << 64 | engine_();
        return width >= 128 ? all : all & ((UInt128{1} << width) - 1);
    }
    int between(int low, int high) { // inclusive
        return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(int percent) { return between(0, 99) < percent; }
    template <class T, std::size_t N>
    const T& pick(const T (&table)[N]) {
        return table[engine_() % N];
    }
    // A uniform integer in [0, bound), bound > 0.
    mpz_class below(const mpz_class& bound) {
        mpz_class value = 0;
        for (int width = 0; width < bitLength(bound) + 64; width += 64) {
            value <<= 64;
            value += static_cast<unsigned long>(engine_());
        }
        return value % bound;
    }

private:
    std::mt19937_64 engine_;
};

const DigitRequest refusedRequests[] = {
    {Style::Significant, 0},
    {Style::Significant, -1},
    {Style::Significant, smallest32},
    {Style::Fixed, -1, 10},
    {Style::Fixed, 5, 0},
    {Style::Fixed, 0, -3},
    {Style::Fixed, smallest32, smallest32},
};

// Counts and limits that make lengths near 2^31: only the first 37 digits and the length are
// compared for these.
DigitRequest extremeRequest(Random& random) {
    switch (random.between(0, 4)) {
    case 0:
        return {Style::Significant, largest32};
    case 1:
        return {Style::Fixed, largest32, largest32};
    case 2:
        return {Style::Fixed, largest32, random.between(1, 60)};
    case 3:
        return {Style::Fixed, random.between(0, 60), largest32};
    default:
        return {Style::Fixed, largest32 - 60 + random.between(0, 60), largest32};
    }
}

// A request of any kind for a value whose decimal exponent is near `u`.
DigitRequest randomRequest(Random& random, int u) {
    const int draw = random.between(0, 999);
    if (draw < 5) {
        return random.pick(refusedRequests);
    }
    if (draw < 15) {
        return extremeRequest(random);
    }
    if (draw < 500) {
        return {Style::Significant, random.between(1, 45)};
    }
    if (draw < 850) {
        return {Style::Fixed, random.between(0, 60), random.between(1, 60)};
    }
    // A count that puts the rounding position among the value's first digits.
    return {Style::Fixed, std::max(0, random.between(-3, 40) - u), random.between(1, 60)};
}

// A request that rounds a value with decimal exponent u after its g-th digit (0 <= g <= 37).
DigitRequest roundingAfter(Random& random, int g, int u) {
    if (g == 0) { // only a Fixed request rounds left of the first digit, and only for u <= 0
        return u <= 0 ? DigitRequest{Style::Fixed, -u, random.between(1, 60)}
                      : DigitRequest{Style::Significant, 1};
    }
    switch (random.between(0, 3)) {
    case 0:
        if (g - u >= 0) {
            return {Style::Fixed, g - u, random.between(g, 60)};
        }
        [[fallthrough]];
    case 1: // the limit sets the position
        return {Style::Fixed, std::max(0, g - u) + random.between(0, 5), g};
    case 2:
        if (g == computedDigits) { // more digits than are computed: the rest are zeros
            return random.chance(50)
                       ? DigitRequest{Style::Significant, random.between(g, 45)}
                       : DigitRequest{Style::Fixed, std::max(0, g - u) + 20, random.between(g, 60)};
        }
        [[fallthrough]];
    default:
        return {Style::Significant, g};
    }
}

// The decimal exponents of the smallest and the largest finite values of a format.
int lowestDecimalExponent(const Format& format) {
    return decimalExponent(1, format.lowestExponent());
}
int highestDecimalExponent(const Format& format) {
    return decimalExponent(integerOf((format.implicitBit() << 1) - 1), format.highestExponent());
}

// The digit count up to which a format's values come close to decimal ties.
int closeDigits(const Format& format) {
    return format.kind == RealKind::Binary32 ? 12 : format.kind == RealKind::Binary64 ? 20 : 37;
}

// Checks `bits` and its neighbours `reach` units in the last place up and down (the sign kept,
// no step past zero or into infinity), each with the requests `requestFor` makes.
template <class Requests>
void checkAround(Checker& checker, const Format& format, bool negative, UInt128 magnitude,
                 int reach, Requests requestFor) {
    for (int step = -reach; step <= reach; ++step) {
        if ((step < 0 && magnitude < static_cast<UInt128>(-step)) ||
            (step > 0 && magnitude + static_cast<UInt128>(step) >= format.infinity())) {
            continue;
        }
        const UInt128 neighbour = step < 0 ? magnitude - static_cast<UInt128>(-step)
                                           : magnitude + static_cast<UInt128>(step);
        const UInt128 bits = (negative ? format.signBit() : 0) | neighbour;
        for (const DigitRequest& request : requestFor()) {
            checker.check(bits, format, request);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Digits.

TEST(DigitsOracle, ZerosInfinitiesNaNsAndRangeEnds) {
    Checker checker;
    Random random(1);
    for (const Format* format : allFormats) {
        const UInt128 implicit = format->implicitBit();
        const int unitField = format->bias(); // the exponent field of 1
        const UInt128 magnitudes[] = {
            0,                                     // zero
            1,                                     // the smallest subnormal
            2,                                     // the next
            implicit - 1,                          // the largest subnormal
            implicit,                              // the smallest normal
            format->bits(false, unitField, 0),     // 1
            format->bits(false, unitField - 1, 0), // 1/2
            format->infinity() - 1,                // the largest finite value
            format->infinity() - 2,                // the next below
            format->infinity(),                    // infinity
            format->infinity() | (implicit >> 1),  // a quiet NaN
            format->infinity() | 1,                // a signalling NaN
        };
        for (const UInt128 magnitude : magnitudes) {
            const Exact x = decodeExact(magnitude, *format);
            const int u = x.valueClass == Exact::Class::Finite ? decimalExponent(x.m, x.e) : 1;
            std::vector<DigitRequest> requests(std::begin(refusedRequests),
                                               std::end(refusedRequests));
            for (int n = 1; n <= 45; ++n) {
                requests.push_back({Style::Significant, n});
            }
            for (const int count : {0, 1, 2, 5, 17, 36, 37, 38, 60}) {
                for (const int limit : {1, 2, 17, 36, 37, 38, 60}) {
                    requests.push_back({Style::Fixed, count, limit});
                }
            }
            for (int offset = -2; offset <= 40; ++offset) {
                requests.push_back({Style::Fixed, std::max(0, offset - u), 60});
                requests.push_back({Style::Fixed, std::max(0, offset - u), largest32});
            }
            for (int i = 0; i < 20; ++i) {
                requests.push_back(extremeRequest(random));
            }
            for (const bool negative : {false, true}) {
                for (const DigitRequest& request : requests) {
                    checker.check((negative ? format->signBit() : 0) | magnitude, *format, request);
                }
            }
        }
    }
    checker.finish("zeros, infinities, NaNs and the ends of the range");
}

// Random bit patterns over the whole range: uniform, subnormal, short significands, and the
// binades at both ends.
TEST(DigitsOracle, RandomBitPatterns) {
    Checker checker;
    Random random(2);
    for (const Format* format : allFormats) {
        const UInt128 fractionMask = format->implicitBit() - 1;
        const int top = format->maxField() - 1;
        for (int i = 0; i < 150000; ++i) {
            UInt128 bits = 0;
            const bool negative = random.chance(50);
            switch (random.between(0, 9)) {
            case 0: // subnormal, with any number of significant bits
                bits = format->bits(negative, 0,
                                    random.bits(format->fractionWidth) >>
                                        random.between(0, format->fractionWidth - 1));
                break;
            case 1: // a significand of few bits: short decimal expansions and exact ties
                bits = format->bits(negative, random.between(1, top),
                                    random.bits(format->fractionWidth) &
                                        ~(fractionMask >> random.between(0, 20)));
                break;
            case 2: { // the lowest and highest binades
                const int fields[] = {0, 1, 2, top - 1, top};
                bits =
                    format->bits(negative, random.pick(fields), random.bits(format->fractionWidth));
                break;
            }
            default:
                bits = random.bits(format->totalWidth());
                break;
            }
            const Exact x = decodeExact(bits, *format);
            const int u = x.valueClass == Exact::Class::Finite
                              ? static_cast<int>(std::floor((bitLength(x.m) + x.e) * 0.30103))
                              : 1;
            checker.check(bits, *format, randomRequest(random, u));
        }
    }
    checker.finish("random bit patterns");
}

// Decimal ties (k + 1/2) * 10^t at random positions, rounded to the nearest value of the format,
// with the neighbours one unit in the last place away, each rounded at the tie's position. The
// ties include those of k = 99...9, whose upper neighbours carry into a new digit, and of k = 0,
// a value near half of the first power of ten above it.
TEST(DigitsOracle, NearDecimalTies) {
    Checker checker;
    Random random(3);
    for (const Format* format : allFormats) {
        const int lowestU = lowestDecimalExponent(*format);
        const int highestU = highestDecimalExponent(*format);
        for (int i = 0; i < 36000; ++i) {
            int g = random.chance(50) ? random.between(1, closeDigits(*format))
                                      : random.between(1, computedDigits);
            mpz_class k;
            int u = random.between(lowestU, highestU);
            const int shape = random.between(0, 19);
            if (shape == 0) {
                k = tenTo(g) - 1;
            } else if (shape == 1) {
                k = tenTo(g - 1);
            } else if (shape == 2) { // rounded at the position left of the first digit
                g = 0;
                k = 0;
                u = random.between(lowestU, 0);
            } else {
                k = tenTo(g - 1) + random.below(tenTo(g) - tenTo(g - 1));
            }
            // (k + 1/2) * 10^t lies in [10^(g+t-1), 10^(g+t)): its decimal exponent is g + t.
            const int t = u - g;
            const Fraction tie = fractionOf(2 * k + 1, -1, t);
            const std::optional<UInt128> nearest = nearestValue(tie.num, tie.den, *format);
            if (!nearest) {
                continue;
            }
            checkAround(checker, *format, random.chance(50), *nearest, 1, [&] {
                return std::vector<DigitRequest>{roundingAfter(random, g, u),
                                                 roundingAfter(random, g, u)};
            });
        }
    }
    checker.finish("near decimal ties");
}

// Values that are decimal ties themselves: odd * 2^-j, whose last digit is the 5 at the j-th
// place after the point, and integers odd * 5^t * 2^(t-1) = (odd / 2) * 10^t, rounded at the digit
// before that 5, and their neighbours, whose expansions run 5000...0xyz and 4999...9xyz there.
TEST(DigitsOracle, ExactTies) {
    Checker checker;
    Random random(4);
    for (const Format* format : allFormats) {
        const int precision = format->fractionWidth + 1;
        for (int i = 0; i < 12000; ++i) {
            mpz_class num;
            mpz_class den;
            if (random.chance(50)) {
                // odd * 2^-j has j digits after the point and about 0.3 * width(odd) + 0.7 * j
                // in all: at most 38 here, so that the 5 lies within the computed digits.
                const int j = random.between(1, 52);
                const int width = std::clamp((370 - 7 * j) / 3, 1, precision);
                num = integerOf(random.bits(random.between(1, width)) | 1);
                den = mpz_class(1) << static_cast<mp_bitcnt_t>(j);
            } else {
                // (odd / 2) * 10^t with odd * 5^t within the precision
                const int t = random.between(1, (precision - 2) * 3 / 7);
                const int room = precision - bitLength(fiveTo(t));
                if (room < 1) {
                    continue;
                }
                num = integerOf(random.bits(random.between(1, room)) | 1) * tenTo(t);
                den = 2;
            }
            const std::optional<UInt128> value = nearestValue(num, den, *format);
            if (!value) {
                continue;
            }
            // The digits of num / den: all significant ones, the last a 5.
            const Exact x = decodeExact(*value, *format);
            const int u = decimalExponent(x.m, x.e);
            const int fractionDigits = std::max(0, -x.e);
            const Fraction scaled = fractionOf(x.m, x.e, fractionDigits);
            std::string digits = mpz_class(scaled.num / scaled.den).get_str();
            while (digits.size() > 1 && digits.back() == '0') {
                digits.pop_back();
            }
            const int g = static_cast<int>(digits.size()) - 1;
            if (g > computedDigits || digits.back() != '5') {
                continue;
            }
            checkAround(checker, *format, random.chance(50), *value, 1, [&] {
                return std::vector<DigitRequest>{roundingAfter(random, g, u),
                                                 roundingAfter(random, g, u)};
            });
        }
    }
    checker.finish("exact ties");
}

// Every power of ten in range, rounded to the format, and two neighbours on each side: exact
// powers, runs of nines just below, 100...0xyz just above, and the change of decimal exponent.
TEST(DigitsOracle, PowersOfTen) {
    Checker checker;
    Random random(5);
    for (const Format* format : allFormats) {
        const int requestsEach = format->kind == RealKind::Binary32   ? 30
                                 : format->kind == RealKind::Binary64 ? 10
                                                                      : 3;
        for (int t = lowestDecimalExponent(*format) - 1; t <= highestDecimalExponent(*format);
             ++t) {
            const Fraction power = fractionOf(1, 0, t);
            const std::optional<UInt128> nearest = nearestValue(power.num, power.den, *format);
            if (!nearest) {
                continue;
            }
            checkAround(checker, *format, random.chance(50), *nearest, 2, [&] {
                std::vector<DigitRequest> requests;
                requests.reserve(requestsEach);
                for (int i = 0; i < requestsEach; ++i) {
                    requests.push_back(random.chance(40)
                                           ? roundingAfter(random, random.between(0, 37), t + 1)
                                           : randomRequest(random, t + 1));
                }
                return requests;
            });
        }
    }
    checker.finish("powers of ten");
}

// ---------------------------------------------------------------------------------------------
// The pieces beneath.

// Every power: P * 2^B <= 10^s < P * 2^B * (1 + 2^-190) with 2^191 <= P < 2^192, the bound the
// digit generator's error analysis rests on.
TEST(PowersOfTenOracle, EveryPowerIsBracketed) {
    // From s = 0 outwards, so that the failures reported first are those nearest 10^0.
    std::vector<int> order{0};
    for (int d = 1; d <= std::max(-smallestPowerOfTen, largestPowerOfTen); ++d) {
        for (const int s : {d, -d}) {
            if (s >= smallestPowerOfTen && s <= largestPowerOfTen) {
                order.push_back(s);
            }
        }
    }
    int wrong = 0;
    for (const int s : order) {
        const PowerOfTen power = powerOfTen(s);
        mpz_class p = integerOf(UInt128{power.high} << 64 | power.middle);
        p <<= 64;
        p += static_cast<unsigned long>(power.low);
        // Both sides times 10^max(-s, 0) * 2^max(-B, 0), so that all are integers.
        auto scaledSignificand = [&](const mpz_class& q) {
            return fractionOf(q, power.binaryExponent, std::max(-s, 0)).num;
        };
        const mpz_class ten = fractionOf(1, -power.binaryExponent, std::max(s, 0)).num;
        // P * 2^B <= 10^s < P * 2^B * (1 + 2^-190).
        const mpz_class below = scaledSignificand(p);
        const mpz_class shortfall = ten - below;
        const bool inRange = bitLength(p) == 192 && shortfall >= 0 && (shortfall << 190) < below;
        if (!inRange && ++wrong <= 10) {
            mpq_class share(shortfall << 190, below);
            share.canonicalize();
            ADD_FAILURE() << "10^" << s << ": significand " << p.get_str(16) << " * 2^"
                          << power.binaryExponent << ", below 10^s by " << share.get_d()
                          << " times 2^-190 of itself";
        }
    }
    EXPECT_EQ(wrong, 0) << "powers outside the bounds, of " << order.size();
}

int exactSign(UInt128 m, int e, int s, UInt128 n, int b) {
    // m * 2^e * 10^s against n * 2^b, both sides times 2^-min(e + s, b) * 5^max(-s, 0).
    mpz_class left = integerOf(m) * fiveTo(std::max(s, 0));
    mpz_class right = integerOf(n) * fiveTo(std::max(-s, 0));
    const long low = std::min<long>(long{e} + s, b);
    left <<= static_cast<mp_bitcnt_t>(long{e} + s - low);
    right <<= static_cast<mp_bitcnt_t>(b - low);
    return cmp(left, right) > 0 ? 1 : cmp(left, right) < 0 ? -1 : 0;
}

TEST(CompareScaledOracle, HandPickedCases) {
    const UInt128 five55 = uint128Of(fiveTo(55)); // the largest power of 5 below 2^128
    const UInt128 all = ~UInt128{0};
    struct Case {
        UInt128 m;
        int e, s;
        UInt128 n;
        int b;
        int sign;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 5, 3, 1, -100, -1},
        {1, -100, -50, 0, 0, 1},
        {5, 0, 1, 50, 0, 0},       // 5 * 10 = 50
        {1, -1, 1, 5, 0, 0},       // 10 / 2 = 5
        {1, -1, 1, 3, 1, -1},      // 5 < 6
        {3, -1, -1, 3, -4, -1},    // 0.15 < 0.1875
        {3, -1, -1, 1, -3, 1},     // 0.15 > 0.125
        {1, 0, 55, five55, 55, 0}, // 10^55 = 5^55 * 2^55
        {1, 0, 55, five55 + 1, 55, -1},
        {1, 0, 55, five55 - 1, 55, 1},
        {five55, -3, -55, 1, -58, 0}, // 5^55 * 2^-3 * 10^-55 = 2^-58
        {five55 - 1, -3, -55, 1, -58, -1},
        {all, 0, 0, all, 0, 0},
        {all, 0, 0, 1, 128, -1}, // 2^128 - 1 < 2^128
        {all, 1, 0, all - 1, 1, 1},
        {1, 0, 3, 1, 10, -1},       // 1000 < 1024
        {1, 0, 3, 1, 9, 1},         // 1000 > 512
        {1, 0, 5000, 1, 16610, -1}, // 5000 log2(10) = 16609.64...
        {1, 0, 5000, 1, 16609, 1},
        {1, 0, -5000, 1, -16610, 1},
        {1, 0, -5000, 1, -16609, -1},
        {1, 0, 5100, 1, 16942, -1}, // 5100 log2(10) = 16941.83...
        {1, 0, 5100, 1, 16941, 1},
        {3, 16383, -4932, 1, 0, 1}, // 3 * 2^16383 / 10^4932 = 1.78...
        {3, 16383, -4932, 1, 1, -1},
        {1, -16494, 4951, 1, -48, 1}, // 2^-16494 * 10^4951 = 1.81... * 2^-48
        {1, -16494, 4951, 1, -47, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareScaled(c.m, c.e, c.s, c.n, c.b), c.sign)
            << "m " << integerOf(c.m).get_str() << " e " << c.e << " s " << c.s << " n "
            << integerOf(c.n).get_str() << " b " << c.b;
        EXPECT_EQ(exactSign(c.m, c.e, c.s, c.n, c.b), c.sign) << "the oracle itself";
    }
}

// Random m, e and s, and an n * 2^b drawn mostly where the comparison is close: the same bit
// length as m * 2^e * 10^s, or its leading 128 bits cut off and moved by a unit.
TEST(CompareScaledOracle, RandomCases) {
    Random random(6);
    int wrong = 0;
    for (int i = 0; i < 40000; ++i) {
        const int mWidth = random.between(1, 128);
        const UInt128 m = random.chance(1) ? 0 : random.bits(mWidth) | UInt128{1} << (mWidth - 1);
        const int e = random.chance(50)   ? random.between(-16650, 16500)
                      : random.chance(50) ? random.between(-16650, -16350)
                                          : random.between(16200, 16500);
        const int s = random.chance(80) ? random.between(-5100, 5100) : random.between(-60, 60);
        UInt128 n = 0;
        int b = 0;
        if (m == 0 || random.chance(10)) {
            n = random.chance(5) ? 0 : random.bits(random.between(1, 128));
            b = random.between(-35000, 35000);
        } else {
            const Fraction value = fractionOf(integerOf(m), e, s);
            const long top = floorLog2(value.num, value.den); // 2^top <= value < 2^(top+1)
            if (random.chance(30)) {
                const int width = random.between(1, 128);
                n = random.bits(width) | UInt128{1} << (width - 1);
                b = static_cast<int>(top + 1 - width) + random.between(-1, 1);
            } else {
                // The leading bits of the value, then a unit either way.
                const int width = random.between(1, 128);
                const Fraction cut = fractionOf(value.num, width - 1 - top, 0);
                const mpz_class leading = cut.num / (cut.den * value.den);
                const mpz_class moved = leading + random.between(-1, 1);
                if (moved <= 0 || bitLength(moved) > 128) {
                    continue;
                }
                n = uint128Of(moved);
                b = static_cast<int>(top - width + 1);
            }
        }
        const int expected = exactSign(m, e, s, n, b);
        const int got = compareScaled(m, e, s, n, b);
        if (got != expected && ++wrong <= 10) {
            ADD_FAILURE() << "m " << integerOf(m).get_str() << " e " << e << " s " << s << " n "
                          << integerOf(n).get_str() << " b " << b << ": expected " << expected
                          << ", got " << got;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace rump::output
