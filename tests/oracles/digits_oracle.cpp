/*
 * Exact reference results for decimal digit generation, computed with GMP integers. decodeExact
 * splits a value into m * 2^e, decimalExponent places it between powers of ten by exact
 * comparison, and oracle scales it by a power of ten and rounds once through roundedQuotient, ties
 * to even. nearestValue goes the other way, rounding a rational to the nearest value of a format.
 * tenTo's cache is static and shared by every caller. matches and describeMismatch set a
 * DecimalDigits result against an Expected and report the difference.
 */
#include "oracles/digits_oracle.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <sstream>

namespace rump::output::reference {

using Kind = DecimalDigits::Kind;
using Style = DigitRequest::Style;

constexpr int computedDigits = DecimalDigits::computedDigits;
constexpr std::int64_t longestText = 200;

// ---------------------------------------------------------------------------------------------
// Exact integers.

mpz_class integerOf(UInt128 value) {
    // The high 64 bits are placed first and then shifted up, so 2^64 + 3 is built as 1, then 2^64,
    // then 2^64 + 3.
    mpz_class result(static_cast<unsigned long>(value >> 64));
    result <<= 64;
    result += static_cast<unsigned long>(value);
    return result;
}

UInt128 uint128Of(const mpz_class& value) {
    mpz_class low;
    mpz_class high;
    // low is value mod 2^64 and high is floor(value / 2^64); high.get_ui() holds all of high only
    // because value lies below 2^128.
    mpz_fdiv_r_2exp(low.get_mpz_t(), value.get_mpz_t(), 64);
    mpz_fdiv_q_2exp(high.get_mpz_t(), value.get_mpz_t(), 64);
    return UInt128{high.get_ui()} << 64 | low.get_ui();
}

int bitLength(const mpz_class& value) {
    // Zero gets length 0 instead of the 1 that mpz_sizeinbase reports for it.
    return value == 0 ? 0 : static_cast<int>(mpz_sizeinbase(value.get_mpz_t(), 2));
}

// A deque keeps the references valid as it grows.
const mpz_class& tenTo(int k) {
    static std::deque<mpz_class> powers{mpz_class(1)};
    while (static_cast<int>(powers.size()) <= k) {
        // Each new power is ten times the last, so asking for 10^5 first fills 10^1 through 10^5.
        powers.emplace_back(powers.back() * 10);
    }
    return powers[static_cast<std::size_t>(k)];
}

mpz_class fiveTo(int k) {
    mpz_class result;
    mpz_ui_pow_ui(result.get_mpz_t(), 5, static_cast<unsigned long>(k));
    return result;
}

mpz_class roundedQuotient(const mpz_class& num, const mpz_class& den) {
    mpz_class quotient;
    mpz_class remainder;
    mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
    // Compares the remainder with half of den: for 5/2, q = 2 and 2r = den, and 2 is even, so it
    // stays 2; for 7/2, q = 3 is odd and becomes 4.
    const int side = cmp(remainder * 2, den);
    if (side > 0 || (side == 0 && mpz_odd_p(quotient.get_mpz_t()))) {
        ++quotient;
    }
    return quotient;
}

Fraction fractionOf(const mpz_class& m, long e, int s) {
    Fraction f{m, 1};
    // Positive exponents multiply num and negative ones multiply den, so both stay integers: m =
    // 3, e = -1, s = 2 gives 300 / 2.
    if (e >= 0) {
        f.num <<= static_cast<mp_bitcnt_t>(e);
    } else {
        f.den <<= static_cast<mp_bitcnt_t>(-e);
    }
    if (s >= 0) {
        f.num *= tenTo(s);
    } else {
        f.den *= tenTo(-s);
    }
    return f;
}

long floorLog2(const mpz_class& num, const mpz_class& den) {
    // For num = 3, den = 2 the estimate is 2 - 2 = 0; 3 >= 2 holds and 3 >= 4 fails, so neither
    // loop moves k.
    long k = static_cast<long>(bitLength(num)) - bitLength(den); // off by at most one
    auto atLeast = [&](long j) {                                 // num / den >= 2^j
        return j >= 0 ? num >= (den << static_cast<mp_bitcnt_t>(j))
                      : (num << static_cast<mp_bitcnt_t>(-j)) >= den;
    };
    while (!atLeast(k)) {
        --k;
    }
    while (atLeast(k + 1)) {
        ++k;
    }
    return k;
}

// ---------------------------------------------------------------------------------------------
// The three binary formats.

Exact decodeExact(UInt128 bits, const Format& format) {
    const bool negative = (bits & format.signBit()) != 0;
    const int field =
        static_cast<int>((bits >> format.fractionWidth) & static_cast<UInt128>(format.maxField()));
    const UInt128 fraction = bits & (format.implicitBit() - 1);
    // Infinities and NaNs carry m = 0 and e = 0; only their class and sign are used.
    if (field == format.maxField()) {
        return {fraction == 0 ? Exact::Class::Infinity : Exact::Class::NaN, negative, 0, 0};
    }
    if (field == 0) {
        return {fraction == 0 ? Exact::Class::Zero : Exact::Class::Finite, negative,
                integerOf(fraction), format.lowestExponent()};
    }
    // Normals add the implicit bit. For binary32 1.0, field 127 gives e = -149 + 127 - 1 = -23 and
    // m = 2^23.
    return {Exact::Class::Finite, negative, integerOf(fraction | format.implicitBit()),
            format.lowestExponent() + field - 1};
}

std::optional<UInt128> nearestValue(const mpz_class& num, const mpz_class& den,
                                    const Format& format) {
    const long k = floorLog2(num, den);
    // quantum is the exponent of the lowest significand bit; the clamp holds it at the subnormal
    // quantum for small values.
    long quantum = std::max<long>(k - format.fractionWidth, format.lowestExponent());
    Fraction scaled = fractionOf(num, -quantum, 0);
    scaled.den *= den;
    mpz_class m = roundedQuotient(scaled.num, scaled.den);
    if (m == 0) {
        return std::nullopt;
    }
    // Rounding up can reach 2^(fractionWidth+1): in binary32, a value just below 2 rounds to m =
    // 2^24 and becomes 2^23 with quantum -22.
    if (m == integerOf(format.implicitBit() << 1)) {
        m >>= 1;
        ++quantum;
    }
    if (quantum > format.highestExponent()) {
        return std::nullopt;
    }
    const UInt128 significand = uint128Of(m);
    // A subnormal that rounds up to the implicit bit falls through and gets field 1, the smallest
    // normal.
    if (significand < format.implicitBit()) {
        return significand; // a subnormal; quantum is the lowest exponent
    }
    const int field = static_cast<int>(quantum - format.lowestExponent() + 1);
    return format.bits(false, field, significand - format.implicitBit());
}

// ---------------------------------------------------------------------------------------------
// The oracle.

int decimalExponent(const mpz_class& m, int e) {
    auto atLeastPowerOfTen = [&](int k) { // m * 2^e >= 10^k
        const Fraction f = fractionOf(m, e, -k);
        return f.num >= f.den;
    };
    const long binary = bitLength(m) + e; // 2^(binary-1) <= x < 2^binary
    // The estimate multiplies the binary exponent by log10(2), and the loops then correct it
    // exactly. For x = 1, binary is 1 and u starts at 1; 1 >= 10 fails and 1 >= 1 holds, so u
    // stays 1.
    int u = static_cast<int>(std::floor(static_cast<double>(binary - 1) * 0.3010299956639812)) + 1;
    while (atLeastPowerOfTen(u)) {
        ++u;
    }
    while (!atLeastPowerOfTen(u - 1)) {
        --u;
    }
    return u;
}

namespace {

bool refused(DigitRequest request) {
    // Significant needs at least one digit, and Fixed needs a positive limit and a count of zero
    // or more.
    return request.style == Style::Significant ? request.count < 1
                                               : request.limit < 1 || request.count < 0;
}

std::int64_t zeroLength(DigitRequest request) {
    return request.style == Style::Significant
               ? request.count
               : std::min<std::int64_t>(std::int64_t{request.count} + 1, request.limit);
}

Expected zerosExpected(bool negative, DigitRequest request) {
    const std::int64_t length = zeroLength(request);
    return {
        Kind::Zero, negative, 1, length,
        std::string(static_cast<std::size_t>(std::min<std::int64_t>(length, computedDigits)), '0')};
}

} // namespace

Expected oracle(UInt128 bits, const Format& format, DigitRequest request) {
    if (refused(request)) {
        return {Kind::Refused, false, 1, 1, "0"};
    }
    const Exact x = decodeExact(bits, format);
    switch (x.valueClass) {
    case Exact::Class::NaN:
        return {Kind::NaN, false, 3, 3, "NaN"};
    case Exact::Class::Infinity:
        return {Kind::Infinity, x.negative, 8, 8, "Infinity"};
    case Exact::Class::Zero:
        return zerosExpected(x.negative, request);
    case Exact::Class::Finite:
        break;
    }
    int u = decimalExponent(x.m, x.e);
    std::int64_t p = request.count;
    if (request.style == Style::Fixed) {
        // A Fixed request wants the u integer digits plus count more, capped at limit; p < 0 means
        // the rounding position lies more than one place left of the first digit.
        p = std::min<std::int64_t>(std::int64_t{request.count} + u, request.limit);
        if (p < 0) {
            return zerosExpected(x.negative, request);
        }
    }
    // Only the first 37 digits are produced; the later digits of a longer length are zeros, and
    // matches checks them.
    const int g = static_cast<int>(std::min<std::int64_t>(p, computedDigits));
    // Scaling by 10^(g-u) leaves g digits before the point, so one rounding division gives the
    // first g digits.
    const Fraction scaled = fractionOf(x.m, x.e, g - u);
    const mpz_class rounded = roundedQuotient(scaled.num, scaled.den);
    if (rounded == 0) { // only when p = 0 and |x| * 10^-u <= 1/2
        return zerosExpected(x.negative, request);
    }
    // For 9.96 with 2 significant digits, u = 1 and 99.6 rounds to 100 = 10^2, so u becomes 2. A
    // Fixed length grows by the new digit unless the limit holds it.
    if (rounded == tenTo(g)) { // a carry into a new leading digit
        ++u;
        if (request.style == Style::Fixed && p < request.limit) {
            ++p;
        }
    }
    std::string digits = rounded.get_str(); // g digits, or "10...0" with g + 1
    // Cuts the extra zero of a carry: "100" becomes "10". For 0.7 with Fixed count 0, g = 0, the
    // result rounds to 1 = 10^0, and p becomes 1.
    digits.resize(static_cast<std::size_t>(std::min<std::int64_t>(p, computedDigits)));
    return {Kind::Finite, x.negative, u, p, digits};
}

// ---------------------------------------------------------------------------------------------
// Comparison and reporting.

std::string hex(UInt128 bits, const Format& format) {
    std::string text;
    for (int shift = format.totalWidth() - 4; shift >= 0; shift -= 4) {
        // Each of the three formats is a whole number of hex digits wide, so every step takes one
        // full nibble.
        text += "0123456789abcdef"[static_cast<int>((bits >> shift) & 15)];
    }
    return "0x" + text;
}

namespace {

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Finite:
        return "Finite";
    case Kind::Zero:
        return "Zero";
    case Kind::Infinity:
        return "Infinity";
    case Kind::NaN:
        return "NaN";
    case Kind::Refused:
        return "Refused";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string describe(DigitRequest request) {
    std::ostringstream out;
    if (request.style == Style::Significant) {
        out << "Significant count " << request.count;
    } else {
        out << "Fixed count " << request.count << " limit " << request.limit;
    }
    return out.str();
}

std::string describe(Kind kind, bool negative, std::int64_t exponent, std::int64_t length,
                     const std::string& leading) {
    std::ostringstream out;
    out << kindName(kind) << (negative ? " negative" : " positive") << " exponent " << exponent
        << " length " << length << " digits " << leading
        << (length > static_cast<std::int64_t>(leading.size()) ? "..." : "");
    return out.str();
}

} // namespace

bool matches(const DecimalDigits& got, const Expected& want) {
    if (got.kind != want.kind || got.negative != want.negative || got.exponent != want.exponent ||
        got.length != want.length) {
        return false;
    }
    // First the leading digits, up to 37 of them, are checked one at a time.
    for (std::size_t i = 0; i < want.leading.size(); ++i) {
        if (got.digit(static_cast<std::int32_t>(i)) != want.leading[i]) {
            return false;
        }
    }
    if (want.length <= longestText) {
        std::string text = want.leading;
        // Up to 200 digits, the whole text must be the leading digits padded with zeros.
        text.resize(static_cast<std::size_t>(want.length), '0');
        return got.text() == text;
    }
    // Longer results are sampled at the first uncomputed position and at the last one, where only
    // zeros may appear.
    return got.digit(computedDigits) == '0' &&
           got.digit(static_cast<std::int32_t>(want.length - 1)) == '0';
}

std::string describeMismatch(UInt128 bits, const Format& format, DigitRequest request,
                             const DecimalDigits& got, const Expected& want) {
    const std::int64_t shown = std::min<std::int64_t>(got.length, computedDigits);
    std::string gotLeading;
    // The max with 0 keeps a negative reported length from running the loop.
    for (std::int64_t i = 0; i < std::max<std::int64_t>(shown, 0); ++i) {
        gotLeading += got.digit(static_cast<std::int32_t>(i));
    }
    return std::string(format.name) + " " + hex(bits, format) + ", " + describe(request) +
           "\n  expected " +
           describe(want.kind, want.negative, want.exponent, want.length, want.leading) +
           "\n  got      " + describe(got.kind, got.negative, got.exponent, got.length, gotLeading);
}

} // namespace rump::output::reference
