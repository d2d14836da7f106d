// Powers of ten as 192-bit binary significands, for scaling a binary value to a decimal position.
#pragma once

#include <cstdint>

namespace rump::output {

// 10^s is at least significand * 2^binaryExponent and less than (significand + 1) *
// 2^binaryExponent, with significand = high:middle:low and 2^191 <= significand < 2^192.
struct PowerOfTen {
    std::uint64_t high, middle, low;
    int binaryExponent;
};

// The powers a binary128 value can need: s from -4956 to 5011.
inline constexpr int smallestPowerOfTen = -4956;
inline constexpr int largestPowerOfTen = 5011;

PowerOfTen powerOfTen(int s);

} // namespace rump::output
