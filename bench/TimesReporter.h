#pragma once

// A console reporter that also keeps each benchmark's time per iteration, so a program can print
// ratios between benchmarks of the same run. With --benchmark_repetitions the median of the
// repetitions is kept; otherwise the one run's figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include <map>
#include <string>
#include <vector>

namespace vozbench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that logs and pipes get plain text (a reporter of our own
    // does not see --benchmark_color).
    TimesReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !haveMedian_[name])) {
                times_[name] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
                haveMedian_[name] = haveMedian_[name] || median;
            }
        }
    }

    // Time per iteration in the benchmark's unit, 0 when the benchmark did not run.
    // name is "BM_Function/arg".
    double Cpu(const std::string& name) const { return Find(name).cpu; }
    double Real(const std::string& name) const { return Find(name).real; }

private:
    struct Times {
        double cpu = 0;
        double real = 0;
    };

    Times Find(const std::string& name) const {
        auto found = times_.find(name);
        return found == times_.end() ? Times{} : found->second;
    }

    std::map<std::string, Times> times_;
    std::map<std::string, bool> haveMedian_;
};

}  // namespace vozbench
