// Ours against a peer, timed in alternation over the same work, and the ratio of their times.
//
// Timing one side for a second and then the other for a second lets everything that drifts in
// between (the clock frequency, another process on the same core, the state of the caches) land
// on one side only, and the ratio moves by as much from one run to the next. Here one benchmark
// covers both sides: each of its iterations is a round that times one block of ours and one block
// of the peer's, back to back, over the same operands, and takes the ratio of the two. A round's
// two blocks see the same conditions, so its ratio holds even while its times do not; the order
// within a round alternates (ours first, then the peer first), so that neither side always runs
// second. The median of the rounds' ratios, with its quartiles as the spread, is the result: a
// round disturbed by another process moves the median by one place at most.
//
// A block runs for about 0.2 ms of the thread's processor time: long enough for the clock to be
// read to a part in a thousand, short enough that the conditions rarely change between the two
// blocks of a round (on a machine shared with other work they change every few milliseconds; a
// block of 1 ms gave quartiles three times as far apart). Time spent preempted is not the
// thread's processor time in any case.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace rump::bench {

inline constexpr int rounds = 201;
inline constexpr double blockSeconds = 2e-4;

// The calling thread's processor time, in seconds.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The time `pass(passes)` takes, where each call runs the same fixed work `passes` times.
template <class Pass>
double timeBlock(Pass& pass, std::int64_t passes) {
    const double start = threadSeconds();
    pass(passes);
    return threadSeconds() - start;
}

// The q-quantile of sorted values, interpolated between neighbours.
inline double quantile(const std::vector<double>& sorted, double q) {
    const double position = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

// Runs the rounds as the iterations of `state`. Each call of `ours(passes)` or `peer(passes)`
// handles `itemsPerPass` items `passes` times. Reports, as counters: the median time per item of
// each side ("ours ns", "peer ns"), the median ratio of ours to the peer's ("ratio") and the
// ratios' quartiles ("q1", "q3"). `agree()` then tells whether the two sides' results are the
// same; when they are not, the comparison is void and marked as an error.
template <class Ours, class Peer, class Agree>
void runInterleaved(benchmark::State& state, Ours ours, Peer peer, int itemsPerPass, Agree agree) {
    // Warm both sides up, then size a block from one pass of the slower one.
    ours(1);
    peer(1);
    const double slower = std::max(timeBlock(ours, 1), timeBlock(peer, 1));
    const auto passes = std::max<std::int64_t>(1, std::llround(blockSeconds / slower));

    std::vector<double> oursTimes, peerTimes, ratios;
    for (auto _ : state) {
        double oursTime = 0;
        double peerTime = 0;
        if (ratios.size() % 2 == 0) {
            oursTime = timeBlock(ours, passes);
            peerTime = timeBlock(peer, passes);
        } else {
            peerTime = timeBlock(peer, passes);
            oursTime = timeBlock(ours, passes);
        }
        state.SetIterationTime(oursTime + peerTime);
        oursTimes.push_back(oursTime);
        peerTimes.push_back(peerTime);
        ratios.push_back(oursTime / peerTime);
    }
    if (!agree()) {
        state.SkipWithError("ours and the peer's results differ");
        return;
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(peerTimes.begin(), peerTimes.end());
    std::sort(ratios.begin(), ratios.end());
    const double items = static_cast<double>(passes) * itemsPerPass;
    state.counters["ours ns"] = 1e9 * quantile(oursTimes, 0.5) / items;
    state.counters["peer ns"] = 1e9 * quantile(peerTimes, 0.5) / items;
    state.counters["ratio"] = quantile(ratios, 0.5);
    state.counters["q1"] = quantile(ratios, 0.25);
    state.counters["q3"] = quantile(ratios, 0.75);
}

// Registers one interleaved comparison under `name`.
template <class Ours, class Peer, class Agree>
void registerComparison(const std::string& name, Ours ours, Peer peer, int itemsPerPass,
                        Agree agree) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [=](benchmark::State& state) { runInterleaved(state, ours, peer, itemsPerPass, agree); })
        ->Iterations(rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace rump::bench
