// Decimal digits of a binary32, binary64 or binary128 value: the exact value's digits, rounded
// once at the requested position, to nearest with ties to even. Fields, widths and sign
// characters belong to the caller.
#pragma once

#include "fp/format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace rump::output {

enum class RealKind { Binary32, Binary64, Binary128 };

struct DigitRequest {
    enum class Style {
        Significant, // count: the number of significant digits
        Fixed,       // count: the digits after the decimal point; limit: the most digits in all
    };
    Style style{};
    std::int32_t count = 0;
    std::int32_t limit = 0;
};

struct DecimalDigits {
    enum class Kind {
        Finite,
        Zero, // a zero, or a value rounded away at a position left of its first digit
        Infinity,
        NaN,
        Refused, // a count or limit out of range; the digits are "0"
    };

    // At most this many digits are computed. Further positions are '0'.
    static constexpr int computedDigits = 37;

    bool negative = false; // the sign bit; false for NaN
    Kind kind = Kind::Refused;
    std::array<char, computedDigits> leading{}; // the first min(length, 37) digits
    std::int32_t length = 0;                    // the number of digits in all
    std::int32_t exponent = 0;                  // the magnitude is 0.d1d2d3... * 10^exponent

    // The i-th digit, counting from 0.
    char digit(std::int32_t i) const { return i < computedDigits ? leading[i] : '0'; }
    // All the digits as a string (for "Infinity" and "NaN", their text).
    std::string text() const {
        std::string all(static_cast<std::size_t>(length), '0');
        std::copy_n(leading.begin(), std::min(length, computedDigits), all.begin());
        return all;
    }
};

// The digits of the value whose raw bits are `valueBits` (binary32 and binary64 in the low bits).
// Keeps no state and takes no memory from the heap.
DecimalDigits generateDigits(fp::UInt128 valueBits, RealKind kind, DigitRequest request);

} // namespace rump::output
