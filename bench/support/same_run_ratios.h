#pragma once

// Ratios against baselines timed earlier in the same run (counters
// x_<baseline>): absolute times on a shared machine, and on llvmpipe, which
// renders on the same cores, move far more between runs than ratios do.
// Benchmarks run in registration order, so a baseline registers first.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace slv::bench {

using Clock = std::chrono::steady_clock;

// Hands one iteration's time to the library and adds it to `seconds`.
void count_iteration(benchmark::State& state, Clock::time_point start, double& seconds);

// Remembers `seconds` over the run's iterations as the time per iteration of
// baseline `baseline_of` (nothing when it is empty).
void report(benchmark::State& state, double seconds, const std::string& baseline_of = "");

// Counter x_<baseline>: this run's time per iteration over the baseline's.
void add_ratio(benchmark::State& state, double seconds, const std::string& baseline);

}  // namespace slv::bench
