// Powers of ten as 192-bit binary significands, for scaling a binary value to a decimal position.
#pragma once

#include <cstdint>

namespace rump::output {

// 10^s as significand * 2^binaryExponent, significand = high:middle:low with 2^191 <= significand
// < 2^192, never above 10^s and short of it by less than 2^-190 of itself: the tabulated factor
// and the cut after the multiplication each lose less than one unit of a 192-bit significand.
struct PowerOfTen {
    std::uint64_t high, middle, low;
    int binaryExponent;
};

// The powers a binary128 value can need: s from -4956 to 5011.
inline constexpr int smallestPowerOfTen = -4956;
inline constexpr int largestPowerOfTen = 5011;

PowerOfTen powerOfTen(int s);

} // namespace rump::output
