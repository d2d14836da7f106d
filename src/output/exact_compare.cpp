// Exact comparison with fixed-size integers on the stack.
//
// m * 2^e * 10^s against n * 2^b: since 10^s = 5^s * 2^s, this is A * 2^c against B with
// A = m * 5^max(s,0), B = n * 5^max(-s,0) and c = e + s - b. Bit lengths decide most cases; when
// they are equal the shorter operand is shifted into line and the words are compared.
#include "output/exact_compare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace rump::output {

namespace {

using fp::UInt128;

constexpr std::uint64_t fivePower27 = 7450580596923828125u; // the largest power of 5 below 2^64

class BigInteger {
public:
    // 5^5100 * 2^128 needs 11,970 bits.
    static constexpr int capacity = 192;

    explicit BigInteger(UInt128 value) : size_(value >> 64 != 0 ? 2 : value != 0 ? 1 : 0) {
        words_[0] = static_cast<std::uint64_t>(value);
        words_[1] = static_cast<std::uint64_t>(value >> 64);
    }

    void multiplyByPowerOfFive(int exponent) {
        for (; exponent >= 27; exponent -= 27) {
            multiply(fivePower27);
        }
        std::uint64_t factor = 1;
        for (; exponent > 0; --exponent) {
            factor *= 5;
        }
        multiply(factor);
    }

    int bitLength() const {
        return size_ == 0 ? 0
                          : 64 * (size_ - 1) + static_cast<int>(std::bit_width(words_[size_ - 1]));
    }

    // Multiplies by 2^shift. The caller keeps the result within the capacity.
    void shiftLeft(int shift) {
        const int wordShift = shift / 64;
        const int bitShift = shift % 64;
        const int newSize = (bitLength() + shift + 63) / 64;
        for (int i = newSize - 1; i >= 0; --i) {
            const int source = i - wordShift;
            const std::uint64_t upper = word(source);
            const std::uint64_t lower = word(source - 1);
            words_[i] = bitShift == 0 ? upper : (upper << bitShift) | (lower >> (64 - bitShift));
        }
        size_ = newSize;
    }

    friend int compare(const BigInteger& x, const BigInteger& y) {
        if (x.size_ != y.size_) {
            return x.size_ < y.size_ ? -1 : 1;
        }
        for (int i = x.size_ - 1; i >= 0; --i) {
            if (x.words_[i] != y.words_[i]) {
                return x.words_[i] < y.words_[i] ? -1 : 1;
            }
        }
        return 0;
    }

private:
    std::uint64_t word(int i) const { return i >= 0 && i < size_ ? words_[i] : 0; }

    void multiply(std::uint64_t factor) {
        std::uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            const UInt128 product = static_cast<UInt128>(words_[i]) * factor + carry;
            words_[i] = static_cast<std::uint64_t>(product);
            carry = static_cast<std::uint64_t>(product >> 64);
        }
        if (carry != 0) {
            words_[size_++] = carry;
        }
    }

    std::array<std::uint64_t, capacity> words_{};
    int size_ = 0;
};

} // namespace

int compareScaled(UInt128 m, int e, int s, UInt128 n, int b) {
    BigInteger left(m);
    BigInteger right(n);
    left.multiplyByPowerOfFive(std::max(s, 0));
    right.multiplyByPowerOfFive(std::max(-s, 0));
    const int shift = e + s - b; // left * 2^shift against right
    const int leftLength = left.bitLength();
    const int rightLength = right.bitLength();
    if (leftLength == 0 || rightLength == 0) {
        return (leftLength != 0) - (rightLength != 0);
    }
    if (leftLength + shift != rightLength) {
        return leftLength + shift < rightLength ? -1 : 1;
    }
    // Equal lengths: shifting the operand that is behind brings it to the other's length.
    if (shift >= 0) {
        left.shiftLeft(shift);
    } else {
        right.shiftLeft(-shift);
    }
    return compare(left, right);
}

} // namespace rump::output
