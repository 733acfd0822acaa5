#pragma once

#include <functional>
#include <string>

namespace slv::test {

// What a body run by run_in_child did.
struct ChildRun {
    bool finished = false;  // ended by itself, before the watchdog
    int exit_code = -1;     // its exit status when it finished normally
    std::string output;     // everything it wrote to standard output (the log)
    long peak_kb = 0;       // its peak resident memory
    long baseline_kb = 0;   // its resident memory when it started

    // How far the child's peak rose above what it started with.
    long peak_above_baseline_mb() const { return (peak_kb - baseline_kb) / 1024; }
};

// Runs `body` in a forked child whose standard output is captured, and
// kills it if it has not finished after `watchdog_seconds`: a load that
// hangs then fails its test instead of blocking the run, and the child's own
// peak memory is measured apart from the parent's. The child exits with
// body's result without running destructors or exit handlers (it shares the
// parent's GL context, files and test framework state), so the body must
// not depend on them.
ChildRun run_in_child(const std::function<int()>& body, int watchdog_seconds);

}  // namespace slv::test
