// The decimal digits of binary64 and binary128 values against the C library's conversions to the
// same number of significant digits: generateDigits with 17 significant digits against
// snprintf("%.16e"), and with 36 against quadmath_snprintf("%.35Qe") where the compiler offers
// libquadmath. Both sides convert the same values; one line per format then tells how long ours
// takes for each time the peer takes (below 1: ours is faster). The peers also write the sign,
// point and exponent, which ours leaves to its caller.
#include "output/digits.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef RUMP_HAVE_QUADMATH
#include <quadmath.h>
#endif

namespace {

using rump::fp::UInt128;
using rump::output::DigitRequest;
using rump::output::generateDigits;
using rump::output::RealKind;

constexpr int valueCount = 4096;

// Normal values with random signs and fraction bits, and biased exponent fields uniform within
// `binades64` binades of 1 for binary64 and `binades128` for binary128: no subnormals,
// infinities or NaNs. The C library's conversions take longer the farther the decimal exponent
// lies from 0, ours does not, so the values are timed in two sets: near 1 (within 10 binades,
// about 10^±3, like the report's own values) and wide (200 binades for binary64, about 10^±60,
// and 2000 for binary128, about 10^±600).
struct Values {
    std::array<std::uint64_t, valueCount> bits64{};
    std::array<double, valueCount> doubles{};
#ifdef RUMP_HAVE_QUADMATH
    std::array<UInt128, valueCount> bits128{};
    std::array<__float128, valueCount> quads{};
#endif

    Values(int binades64, [[maybe_unused]] int binades128) {
        std::mt19937_64 random(0x13198a2e03707344);
        for (int i = 0; i < valueCount; ++i) {
            const std::uint64_t field64 = 1023 - binades64 + random() % (2 * binades64 + 1);
            bits64[i] = (random() & 0x800fffffffffffff) | field64 << 52;
            doubles[i] = std::bit_cast<double>(bits64[i]);
#ifdef RUMP_HAVE_QUADMATH
            const UInt128 field128 = 16383 - binades128 + random() % (2 * binades128 + 1);
            const UInt128 signAndFraction = (UInt128{0x8000ffffffffffff} << 64) | ~std::uint64_t{0};
            bits128[i] = ((UInt128{random()} << 64 | random()) & signAndFraction) | field128 << 112;
            std::memcpy(&quads[i], &bits128[i], sizeof quads[i]);
#endif
        }
    }
};

const Values nearOne(10, 10);
const Values wide(200, 2000);

// One iteration converts every value.
template <class Number, class Convert>
void run(benchmark::State& state, const std::array<Number, valueCount>& numbers, Convert convert) {
    for (auto _ : state) {
        for (const Number& number : numbers) {
            convert(number);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * valueCount);
}

void binary64Ours(benchmark::State& state, const Values& values) {
    run(state, values.bits64, [](std::uint64_t bits) {
        auto digits =
            generateDigits(bits, RealKind::Binary64, {DigitRequest::Style::Significant, 17, 0});
        benchmark::DoNotOptimize(digits);
    });
}

void binary64Snprintf(benchmark::State& state, const Values& values) {
    run(state, values.doubles, [](double x) {
        char text[32];
        int length = std::snprintf(text, sizeof text, "%.16e", x);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(text);
    });
}

#ifdef RUMP_HAVE_QUADMATH
void binary128Ours(benchmark::State& state, const Values& values) {
    run(state, values.bits128, [](UInt128 bits) {
        auto digits =
            generateDigits(bits, RealKind::Binary128, {DigitRequest::Style::Significant, 36, 0});
        benchmark::DoNotOptimize(digits);
    });
}

void binary128Quadmath(benchmark::State& state, const Values& values) {
    run(state, values.quads, [](__float128 x) {
        char text[64];
        int length = quadmath_snprintf(text, sizeof text, "%.35Qe", x);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(text);
    });
}
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> comparisons;
    for (const auto& [set, values] : {std::pair{"near 1", &nearOne}, std::pair{"wide", &wide}}) {
        auto add = [&comparisons, values = values](const std::string& operation,
                                                   const std::string& peer, auto ours,
                                                   auto theirs) {
            for (const auto& [name, function] : {std::pair{operation + "/ours", ours},
                                                 std::pair{operation + "/" + peer, theirs}}) {
                benchmark::RegisterBenchmark(name.c_str(), [function = function,
                                                            values](benchmark::State& s) {
                    function(s, *values);
                })->Unit(benchmark::kNanosecond);
            }
            comparisons.emplace_back(operation, peer);
        };
        add(std::string("binary64 ") + set, "snprintf", binary64Ours, binary64Snprintf);
#ifdef RUMP_HAVE_QUADMATH
        add(std::string("binary128 ") + set, "quadmath_snprintf", binary128Ours, binary128Quadmath);
#endif
    }

    rump::bench::RatioReporter reporter(valueCount);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(comparisons);
    benchmark::Shutdown();
    return 0;
}
