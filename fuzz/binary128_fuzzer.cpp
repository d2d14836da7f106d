// The binary128 operations against the compiler's __float128, on operand pairs the fuzzer makes,
// in the rounding direction it picks: 16 bytes x, 16 bytes y (each the pattern's bytes, least
// significant first), then one byte whose low two bits pick the operation and the next two the
// direction. Results must agree bit for bit; a NaN result must follow our own NaN rule.
#include "fp/binary128.h"
#include "oracles/binary128_oracle.h"
#include "oracles/digits_oracle.h"

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using rump::fp::Binary128;
using rump::fp::Binary128Format;
using rump::fp::UInt128;
namespace reference = rump::fp::reference;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t operandBytes = sizeof(UInt128);
    if (size < 2 * operandBytes + 1) {
        return 0;
    }
    UInt128 x = 0;
    UInt128 y = 0;
    std::memcpy(&x, data, operandBytes);
    std::memcpy(&y, data + operandBytes, operandBytes);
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
