// The binary128 arithmetic against GCC's __float128 arithmetic (libgcc) on the same operands,
// timed in alternation (interleaved.h), each operation two ways:
//
// - throughput: one pass applies the operation to 4096 independent operand pairs, so that many
//   operations can be in flight at once;
// - latency: one pass is a chain of 4096 operations, each result the first operand of the next,
//   as in the program's own steps (sum = sum - 2·a·a), so that each operation waits for the last.
//
// Both sides run the same loop, with the same generic lambda, over the same bits; both are calls
// into a library. Every result is stored, and after the rounds the two sides' results must be the
// same bits, so that neither side can skip work or do other work.
#include "fp/binary128.h"
#include "interleaved.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using rump::fp::Binary128;
using rump::fp::Binary128Format;
using rump::fp::UInt128;

constexpr int count = 4096;

template <class Number>
Number as(Binary128 value) {
    Number number;
    std::memcpy(&number, &value, sizeof number);
    return number;
}

int exponentOf(Binary128 value) {
    return Binary128Format::exponentField(value.bits()) - Binary128Format::bias;
}

class Random {
public:
    // A normal number with random sign and significand and the given unbiased exponent.
    Binary128 number(int exponent) {
        const UInt128 bits = (UInt128{engine_()} << 64 | engine_()) &
                             (Binary128Format::signMask | Binary128Format::fractionMask);
        const UInt128 field = static_cast<unsigned>(Binary128Format::bias + exponent);
        return Binary128::fromBits(bits | field << Binary128Format::fractionWidth);
    }
    int between(int low, int high) {
        return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }

private:
    std::mt19937_64 engine_{0x243f6a8885a308d3};
};

// The operands of one operation and the results of the last pass, in one representation.
template <class Number>
struct Operands {
    std::array<Number, count> x{}, y{}, results{};
    Number start{};
};

struct Both {
    Operands<Binary128> ours;
    Operands<__float128> gcc;

    void copyToGcc() {
        for (int i = 0; i < count; ++i) {
            gcc.x[i] = as<__float128>(ours.x[i]);
            gcc.y[i] = as<__float128>(ours.y[i]);
        }
        gcc.start = as<__float128>(ours.start);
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

// Throughput: normal numbers with exponents within ±64, the common case, where no operation
// meets a special value, underflow or overflow.
void makeIndependent(Both& both) {
    Random random;
    for (int i = 0; i < count; ++i) {
        both.ours.x[i] = random.number(random.between(-64, 64));
        both.ours.y[i] = random.number(random.between(-64, 64));
    }
    both.copyToGcc();
}

// Latency: each second operand is chosen, from the chain's value so far, to keep the chain among
// ordinary numbers: a product or quotient within a few binades of 1 (`follow` 1 or -1: the
// operand's exponent is near minus the chain's, or near it), and for sums (`follow` 0) addends
// within a few binades of each other, so that additions align, subtractions cancel now and then,
// and nothing runs off to an infinity or a zero. The chain is followed with our arithmetic; the
// peer's is the same, bit for bit, which the comparison of results confirms.
template <class Operation>
void makeChain(Both& both, Operation operation, int follow) {
    Random random;
    both.ours.start = random.number(0);
    Binary128 value = both.ours.start;
    for (int i = 0; i < count; ++i) {
        const int e = exponentOf(value);
        const int exponent =
            follow == 0 ? e + random.between(-4, 4) : -follow * e + random.between(-2, 2);
        both.ours.y[i] = random.number(exponent);
        value = operation(value, both.ours.y[i]);
    }
    both.copyToGcc();
}

// The passes take the arrays' addresses into locals first: read through the closure, which the
// calls may reach, they would be read again after every call.
template <class Number, class Operation>
auto throughputPass(Operands<Number>& operands, Operation operation) {
    return [&operands, operation](std::int64_t passes) {
        const Number* x = operands.x.data();
        const Number* y = operands.y.data();
        Number* results = operands.results.data();
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            for (int i = 0; i < count; ++i) {
                results[i] = operation(x[i], y[i]);
            }
            benchmark::ClobberMemory();
        }
    };
}

template <class Number, class Operation>
auto latencyPass(Operands<Number>& operands, Operation operation) {
    return [&operands, operation](std::int64_t passes) {
        const Number* y = operands.y.data();
        Number* results = operands.results.data();
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            Number value = operands.start;
            for (int i = 0; i < count; ++i) {
                value = operation(value, y[i]);
                results[i] = value;
            }
            benchmark::ClobberMemory();
        }
    };
}

// `follow`: see makeChain.
template <class Operation>
void registerOperation(const std::string& name, int follow, Operation operation) {
    // The operands live as long as the benchmarks that read them.
    static std::vector<std::unique_ptr<Both>> kept;
    Both& independent = *kept.emplace_back(std::make_unique<Both>());
    makeIndependent(independent);
    rump::bench::registerComparison(
        name + " throughput", throughputPass(independent.ours, operation),
        throughputPass(independent.gcc, operation), count, [&] { return independent.agree(); });

    Both& chain = *kept.emplace_back(std::make_unique<Both>());
    makeChain(chain, operation, follow);
    rump::bench::registerComparison(name + " latency", latencyPass(chain.ours, operation),
                                    latencyPass(chain.gcc, operation), count,
                                    [&] { return chain.agree(); });
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Generic lambdas: the same expression on Binary128 and on __float128.
    registerOperation("multiply", 1, [](auto x, auto y) { return x * y; });
    registerOperation("divide", -1, [](auto x, auto y) { return x / y; });
    registerOperation("add", 0, [](auto x, auto y) { return x + y; });
    registerOperation("subtract", 0, [](auto x, auto y) { return x - y; });

    rump::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<rump::bench::Goal> goals;
    for (const char* name : {"multiply", "divide", "add", "subtract"}) {
        for (const char* mode : {" throughput", " latency"}) {
            goals.push_back({std::string(name) + mode, "gcc", 0.5});
        }
    }
    reporter.printRatios(goals);
    benchmark::Shutdown();
    return 0;
}
