// Ours against a peer, timed in alternation over the same work, and the ratio of their times.
//
// Timing one side for a second and then the other for a second lets everything that drifts in
// between (the clock frequency, another process on the same core, the state of the caches) land
// on one side only, and the ratio moves by as much from one run to the next. Here each round
// times one block of ours and one block of the peer's, back to back, over the same operands, and
// takes the ratio of the two. A round's two blocks see the same conditions, so its ratio holds
// even while its times do not; the order within a round alternates (ours first, then the peer
// first), so that neither side always runs second. The median of the rounds' ratios, with its
// quartiles as the spread, is the result.
//
// The rounds of all comparisons are taken in turn: round 1 of every comparison, then round 2 of
// every one, and so on. On a machine shared with other work, a spell of heavy load (which slows
// a processor-bound loop like ours more than the peer's, whose code leaves more of the core idle)
// then falls on a few rounds of every comparison instead of on all rounds of the one running at
// the time, and moves no median by more than those few places.
//
// A block runs for about 0.2 ms of the thread's processor time: long enough for the clock to be
// read to a part in a thousand, short enough that the conditions rarely change between the two
// blocks of a round (a block of 1 ms gave quartiles three times as far apart). Each block is
// preceded by one untimed pass of the same side, so that its operands are in the cache when the
// clock starts, whatever ran before. Time spent preempted is not the thread's processor time.
//
// Every comparison is measured when the first of them is run, whatever the benchmark filter
// says; the filter chooses what is reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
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

// The q-quantile of sorted values, interpolated between neighbours.
inline double quantile(const std::vector<double>& sorted, double q) {
    const double position = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

// One comparison: each call of ours(passes) or peer(passes) handles itemsPerPass items `passes`
// times; agree() tells afterwards whether the two sides' results are the same.
struct Comparison {
    std::function<void(std::int64_t)> ours;
    std::function<void(std::int64_t)> peer;
    std::function<bool()> agree;
    int itemsPerPass = 0;
    std::int64_t passes = 0;
    std::vector<double> oursTimes, peerTimes;
};

inline std::vector<std::unique_ptr<Comparison>>& comparisons() {
    static std::vector<std::unique_ptr<Comparison>> all;
    return all;
}

// One untimed pass of a side, then `passes` timed ones.
inline double timeBlock(const std::function<void(std::int64_t)>& side, std::int64_t passes) {
    side(1);
    const double start = threadSeconds();
    side(passes);
    return threadSeconds() - start;
}

// The rounds of every comparison, taken in turn; done once.
inline void measureAll() {
    static bool measured = false;
    if (measured) {
        return;
    }
    measured = true;
    for (const auto& c : comparisons()) {
        // A block's size from one pass of the slower side, after both are warm.
        const double slower = std::max(timeBlock(c->ours, 1), timeBlock(c->peer, 1));
        c->passes = std::max<std::int64_t>(1, std::llround(blockSeconds / slower));
    }
    for (int round = 0; round < rounds; ++round) {
        for (const auto& c : comparisons()) {
            if (round % 2 == 0) {
                c->oursTimes.push_back(timeBlock(c->ours, c->passes));
                c->peerTimes.push_back(timeBlock(c->peer, c->passes));
            } else {
                c->peerTimes.push_back(timeBlock(c->peer, c->passes));
                c->oursTimes.push_back(timeBlock(c->ours, c->passes));
            }
        }
    }
}

// Reports a comparison's rounds as the iterations of `state`, and as counters: the median time
// per item of each side ("ours ns", "peer ns"), the median ratio of ours to the peer's ("ratio")
// and the ratios' quartiles ("q1", "q3"). When the two sides' results differ, the comparison is
// void and marked as an error.
inline void report(benchmark::State& state, Comparison& c) {
    measureAll();
    std::vector<double> ratios;
    for (auto _ : state) {
        const std::size_t round = ratios.size();
        state.SetIterationTime(c.oursTimes[round] + c.peerTimes[round]);
        ratios.push_back(c.oursTimes[round] / c.peerTimes[round]);
    }
    if (!c.agree()) {
        state.SkipWithError("ours and the peer's results differ");
        return;
    }
    std::vector<double> oursTimes = c.oursTimes, peerTimes = c.peerTimes;
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(peerTimes.begin(), peerTimes.end());
    std::sort(ratios.begin(), ratios.end());
    const double items = static_cast<double>(c.passes) * c.itemsPerPass;
    state.counters["ours ns"] = 1e9 * quantile(oursTimes, 0.5) / items;
    state.counters["peer ns"] = 1e9 * quantile(peerTimes, 0.5) / items;
    state.counters["ratio"] = quantile(ratios, 0.5);
    state.counters["q1"] = quantile(ratios, 0.25);
    state.counters["q3"] = quantile(ratios, 0.75);
}

// Registers one comparison under `name`.
template <class Ours, class Peer, class Agree>
void registerComparison(const std::string& name, Ours ours, Peer peer, int itemsPerPass,
                        Agree agree) {
    Comparison& c = *comparisons().emplace_back(std::make_unique<Comparison>());
    c.ours = ours;
    c.peer = peer;
    c.agree = agree;
    c.itemsPerPass = itemsPerPass;
    benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& state) { report(state, c); })
        ->Iterations(rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace rump::bench
