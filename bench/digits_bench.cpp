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
// 200 binades of 1 for binary64 (about 10^±60) and 2000 binades for binary128 (about 10^±600):
// a spread of decimal exponents without subnormals, infinities or NaNs.
struct Values {
    std::array<std::uint64_t, valueCount> bits64;
    std::array<double, valueCount> doubles;
#ifdef RUMP_HAVE_QUADMATH
    std::array<UInt128, valueCount> bits128;
    std::array<__float128, valueCount> quads;
#endif

    Values() {
        std::mt19937_64 random(0x13198a2e03707344);
        for (int i = 0; i < valueCount; ++i) {
            const std::uint64_t field64 = 1023 - 200 + random() % 401;
            bits64[i] = (random() & 0x800fffffffffffff) | field64 << 52;
            doubles[i] = std::bit_cast<double>(bits64[i]);
#ifdef RUMP_HAVE_QUADMATH
            const UInt128 field128 = 16383 - 2000 + random() % 4001;
            const UInt128 signAndFraction = (UInt128{0x8000ffffffffffff} << 64) | ~std::uint64_t{0};
            bits128[i] = ((UInt128{random()} << 64 | random()) & signAndFraction) | field128 << 112;
            std::memcpy(&quads[i], &bits128[i], sizeof quads[i]);
#endif
        }
    }
};

const Values values;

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

void binary64Ours(benchmark::State& state) {
    run(state, values.bits64, [](std::uint64_t bits) {
        auto digits =
            generateDigits(bits, RealKind::Binary64, {DigitRequest::Style::Significant, 17, 0});
        benchmark::DoNotOptimize(digits);
    });
}

void binary64Snprintf(benchmark::State& state) {
    run(state, values.doubles, [](double x) {
        char text[32];
        int length = std::snprintf(text, sizeof text, "%.16e", x);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(text);
    });
}

#ifdef RUMP_HAVE_QUADMATH
void binary128Ours(benchmark::State& state) {
    run(state, values.bits128, [](UInt128 bits) {
        auto digits =
            generateDigits(bits, RealKind::Binary128, {DigitRequest::Style::Significant, 36, 0});
        benchmark::DoNotOptimize(digits);
    });
}

void binary128Quadmath(benchmark::State& state) {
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
    benchmark::RegisterBenchmark("binary64/ours", binary64Ours)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("binary64/snprintf", binary64Snprintf)
        ->Unit(benchmark::kNanosecond);
#ifdef RUMP_HAVE_QUADMATH
    benchmark::RegisterBenchmark("binary128/ours", binary128Ours)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("binary128/quadmath_snprintf", binary128Quadmath)
        ->Unit(benchmark::kNanosecond);
#endif

    rump::bench::RatioReporter reporter(valueCount);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({{"binary64", "snprintf"}, {"binary128", "quadmath_snprintf"}});
    benchmark::Shutdown();
    return 0;
}
