#include "support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace slv::test {

namespace {

using Clock = std::chrono::steady_clock;

long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// `start_kb` is a page shared with the parent, which learns there how much
// of its memory the child holds resident when it starts (less than the
// parent: pages the child has not touched are not yet mapped in it).
[[noreturn]] void run_child(const std::function<int()>& body, int output, long* start_kb) {
    *start_kb = resident_kb();
    dup2(output, STDOUT_FILENO);
    close(output);
    const int code = body();
    std::fflush(stdout);
    _exit(code);
}

// Reads the child's output until it closes the pipe or the deadline passes;
// false when the deadline passed first.
bool read_until_closed(int input, Clock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{input, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;  // timed out (checked above) or interrupted
        }
        const ssize_t count = read(input, buffer, sizeof buffer);
        if (count <= 0) {
            return true;
        }
        output.append(buffer, static_cast<size_t>(count));
    }
}

}  // namespace

ChildRun run_in_child(const std::function<int()>& body, int watchdog_seconds) {
    ChildRun run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return run;
    }
    void* shared =
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return run;
    }
    auto* start_kb = static_cast<long*>(shared);
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        run_child(body, pipe_ends[1], start_kb);
    }
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        munmap(shared, sizeof(long));
        return run;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(watchdog_seconds);
    const bool closed = read_until_closed(pipe_ends[0], deadline, run.output);
    close(pipe_ends[0]);
    if (!closed) {
        kill(child, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.peak_kb = usage.ru_maxrss;
    run.baseline_kb = *start_kb;
    munmap(shared, sizeof(long));
    run.finished = closed && WIFEXITED(status);
    run.exit_code = run.finished ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace slv::test
