#pragma once

// What the benchmarks read about the machine they run on: the clocks their
// rows are timed with, the load other jobs put on it, and where a benchmark
// keeps files between runs. (The hidden window and context come from
// bench_gl_context.h.)

#include <filesystem>

namespace slv::bench {

// CPU time of the whole process (llvmpipe's rendering threads included) and
// of the calling thread alone, in seconds.
double process_cpu_seconds();
double thread_cpu_seconds();

// The machine's load average over the last minute: every table of timings
// on a shared machine needs it next to the numbers.
double load_average();

// The folder of the running executable (build/<dir>/bench), which holds the
// cached reference images and the shader trees the benchmarks build.
std::filesystem::path executable_directory();

}  // namespace slv::bench
