// Exact reference arithmetic for decimal digits, shared by the tests and the fuzz targets. The
// oracle takes a value apart into m * 2^e itself, finds its decimal exponent by exact comparison
// with powers of ten and rounds m * 2^e * 10^s to an integer by one exact division, ties to even;
// GMP does the arithmetic.
#pragma once

#include "fp/format.h"
#include "output/digits.h"

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rump::output::reference {

using fp::UInt128;

// ---------------------------------------------------------------------------------------------
// Exact integers.

mpz_class integerOf(UInt128 value);
// `value` must lie below 2^128.
UInt128 uint128Of(const mpz_class& value);
int bitLength(const mpz_class& value);
// 10^k for k >= 0, kept once computed.
const mpz_class& tenTo(int k);
mpz_class fiveTo(int k);
// The integer nearest to num / den (both positive), ties to even.
mpz_class roundedQuotient(const mpz_class& num, const mpz_class& den);

// m * 2^e * 10^s as num / den, both integers.
struct Fraction {
    mpz_class num;
    mpz_class den;
};
Fraction fractionOf(const mpz_class& m, long e, int s);

// The k with 2^k <= num / den < 2^(k+1), num and den positive.
long floorLog2(const mpz_class& num, const mpz_class& den);

// ---------------------------------------------------------------------------------------------
// The three binary formats, described here from IEEE 754 alone.

struct Format {
    RealKind kind;
    const char* name;
    int exponentWidth;
    int fractionWidth;

    int totalWidth() const { return 1 + exponentWidth + fractionWidth; }
    int bias() const { return (1 << (exponentWidth - 1)) - 1; }
    int maxField() const { return (1 << exponentWidth) - 1; }
    // The exponent of the lowest significand bit: of the subnormals and of the largest binade.
    int lowestExponent() const { return 1 - bias() - fractionWidth; }
    int highestExponent() const { return maxField() - 1 - bias() - fractionWidth; }
    UInt128 implicitBit() const { return UInt128{1} << fractionWidth; }
    UInt128 signBit() const { return UInt128{1} << (totalWidth() - 1); }
    UInt128 infinity() const { return static_cast<UInt128>(maxField()) << fractionWidth; }
    UInt128 bits(bool negative, int field, UInt128 fraction) const {
        return (negative ? signBit() : 0) | static_cast<UInt128>(field) << fractionWidth | fraction;
    }
};

inline constexpr Format binary32{RealKind::Binary32, "binary32", 8, 23};
inline constexpr Format binary64{RealKind::Binary64, "binary64", 11, 52};
inline constexpr Format binary128{RealKind::Binary128, "binary128", 15, 112};
inline constexpr const Format* allFormats[] = {&binary32, &binary64, &binary128};

// A value taken apart: |x| = m * 2^e for finite values.
struct Exact {
    enum class Class { Zero, Finite, Infinity, NaN } valueClass;
    bool negative;
    mpz_class m;
    int e;
};
Exact decodeExact(UInt128 bits, const Format& format);

// The bits (sign clear) of the value of the format nearest to num / den > 0, ties to even; none
// if that is zero or overflows.
std::optional<UInt128> nearestValue(const mpz_class& num, const mpz_class& den,
                                    const Format& format);

// ---------------------------------------------------------------------------------------------
// The oracle.

// The u with 10^(u-1) <= m * 2^e < 10^u, m > 0.
int decimalExponent(const mpz_class& m, int e);

// What generateDigits must return.
struct Expected {
    DecimalDigits::Kind kind;
    bool negative;
    std::int32_t exponent;
    std::int64_t length;
    std::string leading; // the first min(length, 37) digits, or "Infinity", "NaN"
};
Expected oracle(UInt128 bits, const Format& format, DigitRequest request);

// Whether a result agrees with the oracle's. Longer results are compared digit by digit on their
// first 37 digits and at a few positions beyond; shorter ones also through text().
bool matches(const DecimalDigits& got, const Expected& want);

// The bits in hexadecimal, as wide as the format.
std::string hex(UInt128 bits, const Format& format);

// A report of a case where `got` does not match `want`, on three lines.
std::string describeMismatch(UInt128 bits, const Format& format, DigitRequest request,
                             const DecimalDigits& got, const Expected& want);

} // namespace rump::output::reference
