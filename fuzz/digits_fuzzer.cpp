// The decimal digits against the exact oracle, for any value of the three formats and any
// request: the fuzzer's bytes give the format, the value's bits, the style, and a count and a
// limit, mostly small, sometimes anywhere in the 32-bit range.
#include "oracles/digits_oracle.h"
#include "output/digits.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using rump::fp::UInt128;
using rump::output::DecimalDigits;
using rump::output::DigitRequest;
using rump::output::generateDigits;
namespace reference = rump::output::reference;

namespace {

std::int32_t countOrLimit(FuzzedDataProvider& data) {
    return data.ConsumeIntegralInRange(0, 15) == 0 ? data.ConsumeIntegral<std::int32_t>()
                                                   : data.ConsumeIntegralInRange(-2, 60);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const reference::Format& format = *reference::allFormats[data.ConsumeIntegralInRange(0, 2)];
    const DigitRequest::Style style =
        data.ConsumeBool() ? DigitRequest::Style::Significant : DigitRequest::Style::Fixed;
    const std::int32_t count = countOrLimit(data);
    const std::int32_t limit = countOrLimit(data);
    const DigitRequest request{style, count, limit};
    UInt128 bits = UInt128{data.ConsumeIntegral<std::uint64_t>()} << 64 |
                   data.ConsumeIntegral<std::uint64_t>();
    if (format.totalWidth() < 128) {
        bits &= (UInt128{1} << format.totalWidth()) - 1;
    }

    const DecimalDigits got = generateDigits(bits, format.kind, request);
    const reference::Expected want = reference::oracle(bits, format, request);
    if (!reference::matches(got, want)) {
        std::fprintf(stderr, "%s\n",
                     reference::describeMismatch(bits, format, request, got, want).c_str());
        std::abort();
    }
    return 0;
}
