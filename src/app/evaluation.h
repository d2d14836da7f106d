// Rump's polynomial f(a, b) = 21b² − 2a² + 55b⁴ − 10a²b² + a/(2b) at a = 77617, b = 33096, and
// its four terms, evaluated in one binary format at a time.
//
// Every operation is one IEEE 754 operation of the format, rounded to nearest, in the order
// written: products left to right from the constants themselves, nothing held wider, fused,
// reassociated or simplified. The four leading terms cancel to exactly -2 in exact arithmetic;
// in binary32 and binary64 the rounded terms cancel to 0 instead, which is what the report shows.
#pragma once

#include "fp/binary128.h"

#include <cfloat>
#include <cstdint>
#include <type_traits>

namespace rump::app {

// The seven values of one section of the report, in the order it prints them.
template <class Real>
struct PrecisionResults {
    Real rp;          // f(a, b)
    Real rt1;         // 21·b·b
    Real rt2;         // −(2·a·a)
    Real rt3;         // 55·b·b·b·b
    Real rt4;         // −(10·a·a·b·b)
    Real forwardSum;  // ((rt1 + rt2) + rt3) + rt4
    Real backwardSum; // ((rt4 + rt3) + rt2) + rt1
};

// An integer as a value of the format; every integer used here is exact in all three formats.
template <class Real>
constexpr Real exactly(std::uint32_t n) {
    if constexpr (std::is_same_v<Real, fp::Binary128>) {
        return fp::Binary128::fromInteger(n);
    } else {
        return static_cast<Real>(n);
    }
}

template <class Real>
struct Arguments {
    Real a = exactly<Real>(77617);
    Real b = exactly<Real>(33096);
    Real c2 = exactly<Real>(2);
    Real c10 = exactly<Real>(10);
    Real c21 = exactly<Real>(21);
    Real c55 = exactly<Real>(55);
};

// The polynomial and its terms. The statements follow the order of the operations: the
// polynomial with its own products first, then each term formed again from the constants, then
// the two sums of the terms. Evaluated by the compiler for binary32 and binary64 (the compiler
// rounds every operation to the operand's format), at run time for binary128.
template <class Real>
constexpr PrecisionResults<Real> evaluate() {
    const Arguments<Real> x;
    Real sum = x.c21 * x.b * x.b;
    sum = sum - x.c2 * x.a * x.a;
    sum = sum + x.c55 * x.b * x.b * x.b * x.b;
    sum = sum - x.c10 * x.a * x.a * x.b * x.b;
    PrecisionResults<Real> r{};
    r.rp = sum + x.a / (x.c2 * x.b);
    r.rt1 = x.c21 * x.b * x.b;
    r.rt2 = -(x.c2 * x.a * x.a);
    r.rt3 = x.c55 * x.b * x.b * x.b * x.b;
    r.rt4 = -(x.c10 * x.a * x.a * x.b * x.b);
    r.forwardSum = r.rt1 + r.rt2 + r.rt3 + r.rt4;
    r.backwardSum = r.rt4 + r.rt3 + r.rt2 + r.rt1;
    return r;
}

// a/(2b) − 2, the exact value of the polynomial, rounded only by its division and subtraction.
template <class Real>
constexpr Real exactTail() {
    const Arguments<Real> x;
    return x.a / (x.c2 * x.b) - x.c2;
}

// The binary32 and binary64 values are constants of the program: no floating-point setting of
// the processor at run time can change them. Each float and double operation must be rounded to
// its own type, not held in a wider one (as on the x87 unit, FLT_EVAL_METHOD 2).
static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own type");
inline constexpr PrecisionResults<float> singleSection = evaluate<float>();
inline constexpr PrecisionResults<double> doubleSection = evaluate<double>();
inline constexpr double doubleExactTail = exactTail<double>();
// The extended section shows the binary32 values once more, with more digits: no value of the
// report is computed with a 64-bit significand.
inline constexpr PrecisionResults<float> extendedSection = singleSection;

} // namespace rump::app
