// Powers of ten as 192-bit binary significands, for scaling a binary value to a decimal position.
#pragma once

#include <array>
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

// 10^s computed from a coarser table, for any s in range.
PowerOfTen computedPowerOfTen(int s);

// The powers most conversions need, those of values within about 10^±40 of 1 at up to 37 digits,
// computed once, by computedPowerOfTen, when the program is compiled: 10^(firstTabulatedPower + i)
// at index i.
inline constexpr int firstTabulatedPower = -64;
extern const std::array<PowerOfTen, 192> tabulatedPowersOfTen;

// Inline, so that a conversion near 1 reads its power straight from the table.
inline PowerOfTen powerOfTen(int s) {
    const auto index = static_cast<unsigned>(s - firstTabulatedPower);
    return index < tabulatedPowersOfTen.size() ? tabulatedPowersOfTen[index]
                                               : computedPowerOfTen(s);
}

} // namespace rump::output
