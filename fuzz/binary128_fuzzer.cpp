// The binary128 operations against the compiler's own binary128 arithmetic (__float128, or long
// double where that is binary128), on operand pairs the fuzzer makes, in the rounding direction it
// picks: 16 bytes x, 16 bytes y (each the pattern's bytes, least significant first, whatever the
// processor's byte order), then one byte whose low two bits pick the operation and the next two
// the direction. Results must agree bit for bit; a NaN result must follow our own NaN rule.
#include "fp/binary128.h"
#include "oracles/binary128_oracle.h"
#include "oracles/digits_oracle.h"

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using rump::fp::Binary128;
using rump::fp::Binary128Format;
using rump::fp::UInt128;
namespace reference = rump::fp::reference;

namespace {

constexpr std::size_t operandBytes = sizeof(UInt128);

// The pattern whose bytes, least significant first, start at `bytes`.
UInt128 operand(const std::uint8_t* bytes) {
    UInt128 pattern = 0;
    for (std::size_t i = operandBytes; i > 0; --i) {
        pattern = pattern << 8 | bytes[i - 1];
    }
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 * operandBytes + 1) {
        return 0;
    }
    const UInt128 x = operand(data);
    const UInt128 y = operand(data + operandBytes);
    const std::uint8_t choice = data[2 * operandBytes];
    const reference::Operation& operation = reference::operations[choice & 3];
    const reference::Direction& direction = reference::directions[(choice >> 2) & 3];

    std::fesetround(direction.mode);
    const UInt128 oracle = reference::fromFloat128(
        operation.oracle(reference::toFloat128(x), reference::toFloat128(y)));
    const UInt128 ours = operation.ours(Binary128::fromBits(x), Binary128::fromBits(y)).bits();
    std::fesetround(FE_TONEAREST);

    const UInt128 expected = Binary128Format::isNaN(oracle) ? reference::expectedNaN(x, y) : oracle;
    if (ours != expected) {
        using rump::output::reference::binary128;
        using rump::output::reference::hex;
        std::fprintf(stderr, "%s %s: x %s y %s expected %s (oracle %s) got %s\n", operation.name,
                     direction.name, hex(x, binary128).c_str(), hex(y, binary128).c_str(),
                     hex(expected, binary128).c_str(), hex(oracle, binary128).c_str(),
                     hex(ours, binary128).c_str());
        std::abort();
    }
    return 0;
}
