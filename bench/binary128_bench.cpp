// The binary128 arithmetic against GCC's __float128 arithmetic (libgcc) on the same operands,
// timed in alternation (interleaved.h), for each operation on each mix of operands below, two
// ways:
//
// - throughput: one pass applies the operation to 4096 independent operand pairs, so that many
//   operations can be in flight at once;
// - latency: one pass applies it to the same 4096 pairs in turn, each operation made to wait for
//   the one before: the address of its first operand depends on the last result, through a word
//   of that result read back from memory and masked by a zero the compiler cannot know. Both
//   sides pay the same few cycles for this (a store forwarded to a load, an and, an address
//   addition), which brings both ratios a little toward 1.
//
// The mixes, each generated from its definition by a seeded random engine:
// - wide random: random signs and significands, exponents within ±64;
// - same sign, close exponents: exponents at most 2 apart;
// - cancellation: opposite signs, the operands' leading bits equal, so that the sum loses k
//   leading bits, k spread evenly from 1 to 113;
// - exact results: small integers and short significands (at most 32 bits), whose products and
//   sums are exact; a dividend is made as the product of the divisor and a short quotient;
// - whole range: exponents anywhere in the format's range, a quarter of the operands subnormal;
// - the program: the operations of the program's own evaluation (app/evaluation.h), recorded as
//   it runs, in their order, over and over.
// A subtraction gets the addition's operands with the second one's sign inverted, so that both
// meet the same sums; in the program's mix, each operation gets the program's own operands.
//
// Both sides run the same loop, with the same generic lambda, over the same bits; both are calls
// into a library. Every result is stored, and after the rounds the two sides' results must be the
// same bits, so that neither side can skip work or do other work.
#include "app/evaluation.h"
#include "fp/binary128.h"
#include "interleaved.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using rump::fp::Binary128;
using rump::fp::Binary128Format;
using rump::fp::UInt128;

constexpr int count = 4096;

enum class Operation { Multiply, Divide, Add, Subtract };

template <class Number>
Number as(Binary128 value) {
    Number number;
    std::memcpy(&number, &value, sizeof number);
    return number;
}

class Random {
public:
    std::uint64_t bits() { return engine_(); }
    int between(int low, int high) {
        return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool coin() { return (engine_() & 1) != 0; }
    UInt128 fraction() {
        return (UInt128{engine_()} << 64 | engine_()) & Binary128Format::fractionMask;
    }
    // A normal number with random sign and significand and the given unbiased exponent.
    Binary128 number(int exponent) {
        const UInt128 field = static_cast<unsigned>(Binary128Format::bias + exponent);
        return Binary128::fromBits(signOf(coin()) | field << Binary128Format::fractionWidth |
                                   fraction());
    }
    static UInt128 signOf(bool negative) { return negative ? Binary128Format::signMask : 0; }

private:
    std::mt19937_64 engine_{0x243f6a8885a308d3};
};

// ±significand × 2^exponent, for a significand that fits the format exactly and a normal result.
Binary128 exactValue(bool negative, UInt128 significand, int exponent) {
    const auto high = static_cast<std::uint64_t>(significand >> 64);
    const int width =
        static_cast<int>(high != 0 ? 64 + std::bit_width(high)
                                   : std::bit_width(static_cast<std::uint64_t>(significand)));
    const int shift = width - Binary128Format::significandWidth;
    const UInt128 normalized = shift > 0 ? significand >> shift : significand << -shift;
    const UInt128 field = static_cast<unsigned>(Binary128Format::bias + exponent + width - 1);
    return Binary128::fromBits(Random::signOf(negative) | field << Binary128Format::fractionWidth |
                               (normalized & Binary128Format::fractionMask));
}

struct Pair {
    Binary128 x, y;
};

Pair wideRandom(Random& random, Operation) {
    return {random.number(random.between(-64, 64)), random.number(random.between(-64, 64))};
}

Pair closeExponents(Random& random, Operation) {
    const int exponent = random.between(-64, 64);
    const Binary128 x = random.number(exponent);
    const Binary128 y = random.number(exponent + random.between(-2, 2));
    return {x, Binary128::fromBits((y.bits() & ~Binary128Format::signMask) |
                                   (x.bits() & Binary128Format::signMask))};
}

// In units of half x's last place: x = ±2X, y = ∓(2X - d), x + y = ±d, where d has 114 - k bits
// so that the sum's leading one lies k places below x's. y has the next lower exponent when 2X -
// d < 2^113, and then its last place is half of x's; otherwise d is made even. A cancellation of
// all 113 bits is that of x = 2^e and y just below it. Which operand comes first is random.
Pair cancellation(Random& random, Operation) {
    constexpr int width = Binary128Format::significandWidth;
    const int exponent = random.between(-64, 64);
    const int k = random.between(1, width);
    const bool negative = random.coin();
    const UInt128 top = UInt128{1} << width;
    const UInt128 twiceX =
        k == width ? top : 2 * (random.fraction() | Binary128Format::implicitBit);
    const UInt128 lead = UInt128{1} << (width - k);
    UInt128 d = lead | (random.fraction() & (lead - 1));
    if (twiceX - d >= top) {
        d &= ~UInt128{1};
    }
    const int last = exponent - width;
    const Binary128 x = exactValue(negative, twiceX, last);
    const Binary128 y = exactValue(!negative, twiceX - d, last);
    return random.coin() ? Pair{x, y} : Pair{y, x};
}

// An odd integer of 1 to 32 bits, as a significand.
UInt128 shortSignificand(Random& random) {
    const int width = random.between(1, 32);
    return (random.bits() & ((std::uint64_t{1} << (width - 1)) - 1)) << 1 | 1 |
           UInt128{1} << (width - 1);
}

Pair exactResults(Random& random, Operation operation) {
    const UInt128 m = shortSignificand(random), n = shortSignificand(random);
    const int e = random.between(-16, 16), f = random.between(-16, 16);
    const Binary128 y = exactValue(random.coin(), n, f);
    if (operation == Operation::Divide) {
        return {exactValue(random.coin(), m * n, e + f), y}; // the quotient is ±m × 2^e
    }
    return {exactValue(random.coin(), m, e), y};
}

Binary128 anywhere(Random& random) {
    const UInt128 sign = Random::signOf(random.coin());
    if (random.between(0, 3) == 0) {
        const UInt128 fraction = random.fraction() >> random.between(0, 111);
        return Binary128::fromBits(sign | (fraction != 0 ? fraction : 1));
    }
    const UInt128 field =
        static_cast<unsigned>(random.between(1, Binary128Format::maxExponentField - 1));
    return Binary128::fromBits(sign | field << Binary128Format::fractionWidth | random.fraction());
}

Pair wholeRange(Random& random, Operation) {
    return {anywhere(random), anywhere(random)};
}

// A binary128 value that records the operands of every operation applied to it, so that the
// program's evaluation, run on it, leaves its own sequence of operations.
struct Recorded {
    Binary128 value;
    static std::array<std::vector<Pair>, 4>& operations() {
        static std::array<std::vector<Pair>, 4> recorded;
        return recorded;
    }
    Recorded() = default;
    explicit Recorded(std::uint32_t n) : value(Binary128::fromInteger(n)) {}
    explicit Recorded(Binary128 v) : value(v) {}
    static Recorded apply(Operation operation, Recorded x, Recorded y, Binary128 result) {
        operations()[static_cast<int>(operation)].push_back({x.value, y.value});
        return Recorded(result);
    }
};
Recorded operator*(Recorded x, Recorded y) {
    return Recorded::apply(Operation::Multiply, x, y, x.value * y.value);
}
Recorded operator/(Recorded x, Recorded y) {
    return Recorded::apply(Operation::Divide, x, y, x.value / y.value);
}
Recorded operator+(Recorded x, Recorded y) {
    return Recorded::apply(Operation::Add, x, y, x.value + y.value);
}
Recorded operator-(Recorded x, Recorded y) {
    return Recorded::apply(Operation::Subtract, x, y, x.value - y.value);
}
Recorded operator-(Recorded x) {
    return Recorded(-x.value);
}

const std::vector<Pair>& programOperations(Operation operation) {
    static const bool recorded = [] {
        rump::app::evaluate<Recorded>();
        rump::app::exactTail<Recorded>();
        return true;
    }();
    (void)recorded;
    return Recorded::operations()[static_cast<int>(operation)];
}

struct Mix {
    const char* name;
    std::function<Pair(Random&, Operation)> pair; // the next pair of operands
    bool subtractionNegates = true; // a subtraction gets y negated, and so the sum x + y
};

const std::vector<Mix>& mixes() {
    static const std::vector<Mix> all = {
        {"wide random", wideRandom},
        {"same sign, close exponents", closeExponents},
        {"cancellation, 1 to 113 bits", cancellation},
        {"exact results", exactResults},
        {"whole range, subnormals", wholeRange},
        {"the program's operations",
         [next = std::size_t{0}](Random&, Operation operation) mutable {
             const std::vector<Pair>& sequence = programOperations(operation);
             return sequence[next++ % sequence.size()];
         },
         false},
    };
    return all;
}

// The operands of one operation and the results of the last pass, in one representation.
template <class Number>
struct Operands {
    std::array<Number, count> x{}, y{}, results{};
};

struct Both {
    Operands<Binary128> ours;
    Operands<__float128> gcc;

    Both(const Mix& mix, Operation operation) {
        Random random;
        Mix generator = mix; // each comparison from the mix's start
        for (int i = 0; i < count; ++i) {
            Pair pair = generator.pair(random, operation);
            if (operation == Operation::Subtract && generator.subtractionNegates) {
                pair.y = -pair.y;
            }
            ours.x[i] = pair.x;
            ours.y[i] = pair.y;
            gcc.x[i] = as<__float128>(pair.x);
            gcc.y[i] = as<__float128>(pair.y);
        }
    }
    // No NaN is among the results, so equal bits are equal results.
    bool agree() const {
        for (int i = 0; i < count; ++i) {
            UInt128 theirs = 0;
            std::memcpy(&theirs, &gcc.results[i], sizeof theirs);
            if (ours.results[i].bits() != theirs) {
                return false;
            }
        }
        return true;
    }
};

// The passes take the arrays' addresses into locals first: read through the closure, which the
// calls may reach, they would be read again after every call.
template <class Number, class Function>
auto throughputPass(Operands<Number>& operands, Function function) {
    return [&operands, function](std::int64_t passes) {
        const Number* x = operands.x.data();
        const Number* y = operands.y.data();
        Number* results = operands.results.data();
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            for (int i = 0; i < count; ++i) {
                results[i] = function(x[i], y[i]);
            }
            benchmark::ClobberMemory();
        }
    };
}

// 0, read where the compiler cannot see it.
volatile std::uint64_t zeroInMemory = 0;

template <class Number, class Function>
auto latencyPass(Operands<Number>& operands, Function function) {
    return [&operands, function](std::int64_t passes) {
        const Number* x = operands.x.data();
        const Number* y = operands.y.data();
        Number* results = operands.results.data();
        const std::uint64_t zero = zeroInMemory;
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            std::uint64_t wait = 0; // 0, known only once the last result is
            for (int i = 0; i < count; ++i) {
                results[i] = function(x[i + wait], y[i]);
                benchmark::ClobberMemory();
                std::uint64_t word = 0;
                std::memcpy(&word, &results[i], sizeof word);
                wait = word & zero;
            }
        }
    };
}

std::string comparisonName(const std::string& operation, const std::string& mode,
                           const std::string& mix) {
    return operation + " " + mode + ", " + mix;
}

template <class Function>
void registerOperation(const std::string& name, Operation operation, Function function) {
    // The operands live as long as the benchmarks that read them.
    static std::vector<std::unique_ptr<Both>> kept;
    for (const Mix& mix : mixes()) {
        Both& both = *kept.emplace_back(std::make_unique<Both>(mix, operation));
        rump::bench::registerComparison(
            comparisonName(name, "throughput", mix.name), throughputPass(both.ours, function),
            throughputPass(both.gcc, function), count, [&both] { return both.agree(); });
        rump::bench::registerComparison(
            comparisonName(name, "latency", mix.name), latencyPass(both.ours, function),
            latencyPass(both.gcc, function), count, [&both] { return both.agree(); });
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Generic lambdas: the same expression on Binary128 and on __float128.
    registerOperation("multiply", Operation::Multiply, [](auto x, auto y) { return x * y; });
    registerOperation("divide", Operation::Divide, [](auto x, auto y) { return x / y; });
    registerOperation("add", Operation::Add, [](auto x, auto y) { return x + y; });
    registerOperation("subtract", Operation::Subtract, [](auto x, auto y) { return x - y; });

    rump::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<std::string> rows;
    for (const Mix& mix : mixes()) {
        rows.emplace_back(mix.name);
    }
    const std::vector<std::string> columns = {"multiply", "divide", "add", "subtract"};
    for (const char* mode : {"throughput", "latency"}) {
        reporter.printTable(std::string(mode) + ": ours / __float128", rows, columns, 0.5,
                            [mode](const std::string& row, const std::string& column) {
                                return comparisonName(column, mode, row);
                            });
    }
    benchmark::Shutdown();
    return 0;
}
