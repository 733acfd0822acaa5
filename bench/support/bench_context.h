#pragma once

// What every GL benchmark executable shares: a hidden 800 x 800 window with
// an OpenGL 4.3 core context, the clocks its rows are timed with, and where
// it keeps files between runs.

#include <filesystem>

namespace slv::bench {

// Opens GLFW, the window and the context, makes it current and loads the GL
// entry points; false when any of that fails.
bool create_context(const char* title);
void destroy_context();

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
