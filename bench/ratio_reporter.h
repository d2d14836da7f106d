// The console output of a benchmark run, followed by one line per comparison (see interleaved.h):
// the median time per item of ours and of the peer, and the median ratio of ours to the peer's
// time (below 1: ours is faster) with its quartiles, beside the ratio it should stay within.
#pragma once

#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace rump::bench {

struct Goal {
    std::string comparison; // the benchmark's name
    std::string peer;
    double ratio; // at most this; 0 where there is no goal
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text, so that the output reads the same in a log as on a terminal.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                counters_[run.run_name.function_name] = run.counters;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // One line per goal whose comparison ran.
    void printRatios(const std::vector<Goal>& goals) const {
        std::fflush(stdout);
        GetOutputStream().flush();
        std::printf("\nours / peer, median of %d rounds (quartiles):\n", rounds);
        for (const Goal& goal : goals) {
            const auto found = counters_.find(goal.comparison);
            if (found == counters_.end()) {
                continue;
            }
            const auto& c = found->second;
            const double ratio = c.at("ratio");
            std::printf("%-40s ours %7.2f ns  %-17s %7.2f ns  ratio %.3f (%.3f to %.3f)",
                        goal.comparison.c_str(), c.at("ours ns").value, goal.peer.c_str(),
                        c.at("peer ns").value, ratio, c.at("q1").value, c.at("q3").value);
            if (goal.ratio > 0) {
                std::printf("  goal %.2f %s", goal.ratio, ratio <= goal.ratio ? "met" : "NOT MET");
            }
            std::printf("\n");
        }
    }

    // A table of comparisons, one per row and column (comparison(row, column) names it): in each
    // cell the median ratio and its quartiles, marked with a * where it is above `goal`.
    template <class Name>
    void printTable(const std::string& title, const std::vector<std::string>& rows,
                    const std::vector<std::string>& columns, double goal, Name comparison) const {
        std::fflush(stdout);
        GetOutputStream().flush();
        std::printf("\n%s, median of %d rounds (quartiles); * above %.2f\n%-30s", title.c_str(),
                    rounds, goal, "");
        for (const std::string& column : columns) {
            std::printf(" %-20s", column.c_str());
        }
        std::printf("\n");
        for (const std::string& row : rows) {
            std::printf("%-30s", row.c_str());
            for (const std::string& column : columns) {
                const auto found = counters_.find(comparison(row, column));
                if (found == counters_.end()) {
                    std::printf(" %-20s", "-");
                    continue;
                }
                const auto& c = found->second;
                const double ratio = c.at("ratio");
                std::printf(" %.2f%s (%.2f-%.2f)  ", ratio, ratio > goal ? "*" : " ",
                            c.at("q1").value, c.at("q3").value);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, benchmark::UserCounters> counters_;
};

} // namespace rump::bench
