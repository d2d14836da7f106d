// A binary128 arithmetic of the compiler's own as the oracle of the binary128 operations, shared
// by the tests and the fuzz targets: `long double` where it is binary128 (64-bit ARM, IBM Z),
// else GCC's and Clang's __float128 (x86-64). Include it only where the compiler has one of them
// (RUMP_HAVE_BINARY128_ORACLE), and compile with -frounding-math, which keeps the compiler from
// moving or folding the oracle's operations across changes of the rounding direction.
#pragma once

#include "fp/binary128.h"

#include <cfenv>
#include <cfloat>
#include <cstring>
#include <ostream>

namespace rump::fp::reference {

#if LDBL_MANT_DIG == 113 && LDBL_MAX_EXP == 16384
using Float128 = long double;
#else
using Float128 = __float128;
#endif
static_assert(sizeof(Float128) == sizeof(UInt128));

enum class Op { Multiply, Divide, Add, Subtract };

inline constexpr UInt128 defaultNaN = UInt128{0xffff800000000000} << 64;

// What our operation must give when the oracle's result is a NaN: the default NaN when no operand
// is one (an invalid operation), else the NaN operand, quietened; of two, the quiet one, then the
// one with the larger fraction, then the negative one.
inline UInt128 expectedNaN(UInt128 x, UInt128 y) {
    const bool xNaN = Binary128Format::isNaN(x), yNaN = Binary128Format::isNaN(y);
    if (!xNaN && !yNaN) {
        return defaultNaN;
    }
    UInt128 chosen = xNaN ? x : y;
    if (xNaN && yNaN) {
        const bool xQuiet = (x & Binary128Format::quietBit) != 0,
                   yQuiet = (y & Binary128Format::quietBit) != 0;
        if (xQuiet != yQuiet) {
            chosen = xQuiet ? x : y;
        } else if (Binary128Format::fraction(x) != Binary128Format::fraction(y)) {
            chosen = Binary128Format::fraction(x) > Binary128Format::fraction(y) ? x : y;
        } else {
            chosen = Binary128Format::sign(x) ? x : y;
        }
    }
    return chosen | Binary128Format::quietBit;
}

// The oracle's operands go through memory the compiler cannot see into, so none of its operations
// can be evaluated ahead of the change of rounding direction.
inline void hide(Float128& x, Float128& y) {
    asm volatile("" : "+m"(x), "+m"(y));
}

inline Float128 oracleAdd(Float128 x, Float128 y) {
    hide(x, y);
    return x + y;
}

struct Operation {
    const char* name;
    Op op;
    Binary128 (*ours)(Binary128, Binary128);
    Float128 (*oracle)(Float128, Float128);
};

inline constexpr Operation operations[] = {
    {"Multiply", Op::Multiply, [](Binary128 x, Binary128 y) { return x * y; },
     [](Float128 x, Float128 y) {
         hide(x, y);
         return x * y;
     }},
    {"Divide", Op::Divide, [](Binary128 x, Binary128 y) { return x / y; },
     [](Float128 x, Float128 y) {
         hide(x, y);
         return x / y;
     }},
    {"Add", Op::Add, [](Binary128 x, Binary128 y) { return x + y; }, oracleAdd},
    {"Subtract", Op::Subtract, [](Binary128 x, Binary128 y) { return x - y; },
     [](Float128 x, Float128 y) {
         hide(x, y);
         return x - y;
     }},
};

// Each direction with the results 1 + 5/8 ulp and -(1 + 5/8 ulp) round to: away from 1 or not.
struct Direction {
    const char* name;
    int mode;
    bool positiveAway, negativeAway;
};

inline constexpr Direction directions[] = {
    {"ToNearest", FE_TONEAREST, true, true},
    {"Downward", FE_DOWNWARD, false, true},
    {"Upward", FE_UPWARD, true, false},
    {"TowardZero", FE_TOWARDZERO, false, false},
};

inline Float128 toFloat128(UInt128 bits) {
    Float128 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline UInt128 fromFloat128(Float128 value) {
    UInt128 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Names for test failure messages, in place of the bytes of an operation or a direction.
inline void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}
inline void PrintTo(const Direction& direction, std::ostream* out) {
    *out << direction.name;
}

} // namespace rump::fp::reference
