// The G edit of a real value with scale factor 1: one field of exactly w characters.
//
// A probe of the value's digits, rounded well past the d-th significant digit, tells its
// decimal exponent u and whether rounding to d digits would carry into the next power of ten.
// Values from 0.1 to below 10^d (after that rounding) take the fixed form: d significant digits
// with a decimal point, right-justified in w - 4 characters, then four blanks. All others take
// the exponent form: one digit, the point, d more digits and the exponent, right-justified in w.
#include "output/output.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace rump::output {

namespace {

using Style = DigitRequest::Style;
using Kind = DecimalDigits::Kind;

// The fixed form's blanks after the digits, where the exponent form has its exponent.
constexpr int trailingBlanks = 4;

// Fraction digits of the probe: enough to see past the last digit either form shows.
int probeFractionDigits(RealKind kind, int d) {
    const int base = kind == RealKind::Binary32 ? 9 : kind == RealKind::Binary64 ? 17 : 35;
    return d > base ? d + 2 : base;
}

bool isZero(RealKind kind, fp::UInt128 bits) {
    switch (kind) {
    case RealKind::Binary32:
        return (static_cast<std::uint32_t>(bits) & ~fp::Binary32Format::signMask) == 0;
    case RealKind::Binary64:
        return (static_cast<std::uint64_t>(bits) & ~fp::Binary64Format::signMask) == 0;
    case RealKind::Binary128:
        break;
    }
    return (bits & ~fp::Binary128Format::signMask) == 0;
}

std::string asterisks(int w) {
    return std::string(static_cast<std::size_t>(w), '*');
}

// `text` right-justified in a field of `width` characters.
std::string rightJustified(const std::string& text, int width) {
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// The fixed form from digits whose first `integerDigits` are the integer part and whose next
// `fractionDigits` follow the point.
std::string fixedForm(bool negative, const DecimalDigits& digits, int integerDigits,
                      int fractionDigits, int w) {
    const int width = w - trailingBlanks;
    int needed = fractionDigits + 1 + (negative ? 1 : 0) + integerDigits;
    // The zero before the point is left out for lack of room, but not when it is the only digit.
    const bool leadingZero = integerDigits == 0 && (needed < width || fractionDigits == 0);
    needed += leadingZero ? 1 : 0;
    if (needed > width) {
        return asterisks(w);
    }
    std::string text = negative ? "-" : "";
    if (leadingZero) {
        text += '0';
    }
    for (int i = 0; i < integerDigits; ++i) {
        text += digits.digit(i);
    }
    text += '.';
    for (int i = 0; i < fractionDigits; ++i) {
        text += digits.kind == Kind::Finite ? digits.digit(integerDigits + i) : '0';
    }
    return rightJustified(text, width) + std::string(trailingBlanks, ' ');
}

// The exponent form with scale factor 1: D1, the point, D2 to D(d+1), then the exponent n = u - 1
// as "E", its sign and two digits, or without the letter when it needs three digits or more.
std::string exponentForm(bool negative, RealKind kind, fp::UInt128 bits, int d, int w) {
    const DecimalDigits digits = generateDigits(bits, kind, {Style::Significant, d + 1});
    if (digits.kind != Kind::Finite) {
        return asterisks(w);
    }
    const int n = digits.exponent - 1;
    std::string magnitude = std::to_string(n < 0 ? -n : n);
    std::string exponent = n < 0 ? "-" : "+";
    if (magnitude.size() <= 2) {
        exponent = "E" + exponent + std::string(2 - magnitude.size(), '0');
    }
    exponent += magnitude;
    const int needed = d + 2 + static_cast<int>(exponent.size()) + (negative ? 1 : 0);
    if (needed > w) {
        return asterisks(w);
    }
    std::string text = negative ? "-" : "";
    text += digits.digit(0);
    text += '.';
    for (int i = 1; i <= d; ++i) {
        text += digits.digit(i);
    }
    return rightJustified(text + exponent, w);
}

// Infinity and NaN: their names, right-justified in the whole field, infinity with its sign; a
// field too narrow for "Infinity" shows "Inf", one too narrow for that shows asterisks.
std::string nonFinite(const DecimalDigits& probe, int w) {
    const std::string sign = probe.negative ? "-" : "";
    for (const std::string& name : {probe.text(), std::string("Inf")}) {
        if (static_cast<int>(sign.size() + name.size()) <= w) {
            return rightJustified(sign + name, w);
        }
    }
    return asterisks(w);
}

} // namespace

std::string editRealField(RealKind kind, fp::UInt128 valueBits, int k, const FormatItem& item) {
    const int w = item.width;
    const int d = item.digits;
    if (w <= 0) {
        return {};
    }
    if (item.exponentWidth != 0) {
        return asterisks(w);
    }
    if (isZero(kind, valueBits)) { // no sign, d - 1 zeros after the point
        return fixedForm(false, DecimalDigits{}, 0, std::max(d - 1, 0), w);
    }

    const DecimalDigits probe =
        generateDigits(valueBits, kind, {Style::Fixed, probeFractionDigits(kind, d), w});
    switch (probe.kind) {
    case Kind::Infinity:
    case Kind::NaN:
        return nonFinite(probe, w);
    case Kind::Refused:
        return asterisks(w);
    case Kind::Zero:
    case Kind::Finite:
        break;
    }
    const bool negative = probe.negative;
    int u = probe.exponent;
    bool fixed = false;
    if (probe.kind == Kind::Finite && u >= -1 && u <= d) {
        // Rounding to d significant digits carries into 10^u when D1..Dd are all 9 and D(d+1)
        // is 5 or more; a digit the probe did not return counts as less than 5.
        bool carries = probe.length > d && probe.digit(d) >= '5';
        for (int i = 0; i < d && carries; ++i) {
            carries = probe.digit(i) == '9';
        }
        if (carries) {
            fixed = u < d;
            ++u;
        } else {
            fixed = u != -1;
        }
    }
    if (!fixed) {
        return k == 1 ? exponentForm(negative, kind, valueBits, d, w) : asterisks(w);
    }

    const int fractionDigits = d - u;
    const DecimalDigits digits =
        generateDigits(valueBits, kind, {Style::Fixed, fractionDigits, w - trailingBlanks});
    switch (digits.kind) {
    case Kind::Finite:
        return fixedForm(negative, digits, std::max(digits.exponent, 0), fractionDigits, w);
    case Kind::Zero: // below half a unit of the last place, possible only with d = 0
        return fixedForm(negative, digits, 0, fractionDigits, w);
    default:
        return asterisks(w);
    }
}

} // namespace rump::output
