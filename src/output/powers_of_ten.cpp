// 10^s from two factors: 10^(28q), tabulated to 192 bits, times 10^r = 5^r * 2^r (0 <= r < 28),
// where 5^r is exact in 64 bits. The product is cut back to 192 bits, so the result stays below
// the power, short of it by less than 2^-191 of itself for the table's error and as much again
// for the cut. The powers near 10^0 are tabulated whole.
#include "output/powers_of_ten.h"

#include "fp/format.h"

#include <array>
#include <bit>

namespace rump::output {

namespace {

using fp::UInt128;

constexpr int step = 28;
constexpr int firstQ = -177;

constexpr PowerOfTen coarse[] = {
#include "output/powers_of_ten_table.inc"
};

static_assert(firstQ * step <= smallestPowerOfTen);
static_assert((firstQ + static_cast<int>(std::size(coarse))) * step > largestPowerOfTen);

constexpr std::array<std::uint64_t, step> powersOfFive = [] {
    std::array<std::uint64_t, step> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 5;
    }
    return powers;
}();

constexpr PowerOfTen compute(int s) {
    const int q = (s - firstQ * step) / step + firstQ; // floor(s / step) for s in range
    const int r = s - q * step;
    const PowerOfTen& base = coarse[q - firstQ];
    if (r == 0) {
        return base;
    }
    // base * 5^r in four words, then the leading 192 bits.
    const std::uint64_t factor = powersOfFive[r];
    const UInt128 low = static_cast<UInt128>(base.low) * factor;
    const UInt128 middle = static_cast<UInt128>(base.middle) * factor + (low >> 64);
    const UInt128 high = static_cast<UInt128>(base.high) * factor + (middle >> 64);
    const auto top = static_cast<std::uint64_t>(high >> 64);
    // The product's leading bit lies in the top word, since base >= 2^191 and factor >= 5.
    const int shift = std::countl_zero(top);
    // Shifted left by `shift`; the double shift keeps shift = 0 defined.
    auto join = [shift](std::uint64_t upper, std::uint64_t lower) {
        return (upper << shift) | ((lower >> 1) >> (63 - shift));
    };
    const auto w2 = static_cast<std::uint64_t>(high);
    const auto w1 = static_cast<std::uint64_t>(middle);
    const auto w0 = static_cast<std::uint64_t>(low);
    return {join(top, w2), join(w2, w1), join(w1, w0), base.binaryExponent + r + 64 - shift};
}

} // namespace

PowerOfTen computedPowerOfTen(int s) {
    return compute(s);
}

constexpr std::array<PowerOfTen, 192> tabulatedPowersOfTen = [] {
    std::array<PowerOfTen, 192> powers{};
    for (std::size_t i = 0; i < powers.size(); ++i) {
        powers[i] = compute(firstTabulatedPower + static_cast<int>(i));
    }
    return powers;
}();

} // namespace rump::output
