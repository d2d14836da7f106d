// The console output of a benchmark run, followed by one line per operation that tells how long
// ours takes for each time the peer takes (below 1: ours is faster). Each benchmark is named
// "<operation>/ours" or "<operation>/<peer>", and every iteration handles the same number of items.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rump::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text, so that the output reads the same in a log as on a terminal.
    explicit RatioReporter(int itemsPerIteration)
        : ConsoleReporter(OO_Tabular), itemsPerIteration_(itemsPerIteration) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() / itemsPerIteration_;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The CPU time per item of "<operation>/ours" and "<operation>/<peer>", and their ratio, for
    // each (operation, peer) whose two benchmarks both ran.
    void printRatios(const std::vector<std::pair<std::string, std::string>>& comparisons) const {
        for (const auto& [operation, peer] : comparisons) {
            const auto ours = nanoseconds_.find(operation + "/ours");
            const auto theirs = nanoseconds_.find(operation + "/" + peer);
            if (ours != nanoseconds_.end() && theirs != nanoseconds_.end()) {
                std::printf("%s: ours %.2f ns, %s %.2f ns, ratio ours/%s %.2f\n", operation.c_str(),
                            ours->second, peer.c_str(), theirs->second, peer.c_str(),
                            ours->second / theirs->second);
            }
        }
    }

private:
    int itemsPerIteration_;
    std::map<std::string, double> nanoseconds_;
};

} // namespace rump::bench
