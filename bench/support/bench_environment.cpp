/*
 * Reads process and thread CPU time, the load average and the executable's folder from the Linux
 * system, without needing a window or GL context.
 */
#include "bench_environment.h"

#include <time.h>

#include <fstream>

namespace slv::bench {
namespace {

double seconds_of(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double process_cpu_seconds() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_seconds() { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }

double load_average() {
    std::ifstream file("/proc/loadavg");
    double one_minute = 0.0;
    // If the file cannot be opened, the read fails and the result stays 0.0.
    file >> one_minute;
    return one_minute;
}

std::filesystem::path executable_directory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace slv::bench
