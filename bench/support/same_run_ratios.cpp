/*
 * Keeps a process-wide table of seconds per iteration by baseline name and divides later timings
 * by it. Callers sum their seconds with count_iteration inside the loop and pass the total on
 * after it, when the iteration count is final.
 */
#include "same_run_ratios.h"

#include <map>

namespace slv::bench {
namespace {

// Seconds per iteration of each baseline, filled when the baseline runs.
std::map<std::string, double>& baselines() {
    static std::map<std::string, double> table;
    return table;
}

}  // namespace

void count_iteration(benchmark::State& state, Clock::time_point start, double& seconds) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
}

void report(benchmark::State& state, double seconds, const std::string& baseline_of) {
    if (!baseline_of.empty()) {
        baselines()[baseline_of] = seconds / static_cast<double>(state.iterations());
    }
}

void add_ratio(benchmark::State& state, double seconds, const std::string& baseline) {
    const auto found = baselines().find(baseline);
    // A baseline that has not run, or that took no measurable time, yields no counter rather than
    // a meaningless ratio.
    if (found != baselines().end() && found->second > 0.0) {
        const double per_iteration = seconds / static_cast<double>(state.iterations());
        state.counters["x_" + baseline] = per_iteration / found->second;
    }
}

}  // namespace slv::bench
