/*
 * Opens and closes the hidden window that holds the GL context, and reads the CPU clocks, the load
 * average and the executable's folder. The window pointer is shared state: create_context sets it
 * and destroy_context clears it, so one window is tracked at a time.
 */
#include "bench_context.h"

#include <glad/gl.h>

#include <time.h>

#include <cstdio>
#include <fstream>

#include "util/gl_context.h"

namespace slv::bench {
namespace {

GLFWwindow* g_window = nullptr;

double seconds_of(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

bool create_context(const char* title) {
    if (!glfwInit()) {
        return false;
    }
    hint_gl43_core_context();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    g_window = glfwCreateWindow(800, 800, title, nullptr, nullptr);
    if (g_window == nullptr) {
        return false;
    }
    glfwMakeContextCurrent(g_window);
    // The entry points are looked up through the current context, so this has to follow
    // glfwMakeContextCurrent.
    return gladLoadGL(glfwGetProcAddress) != 0;
}

void destroy_context() {
    // When window creation failed the pointer is null, and only GLFW itself is shut down.
    if (g_window != nullptr) {
        glfwDestroyWindow(g_window);
        g_window = nullptr;
    }
    glfwTerminate();
}

double process_cpu_seconds() { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }

double thread_cpu_seconds() { return seconds_of(CLOCK_THREAD_CPUTIME_ID); }

double load_average() {
    std::ifstream file("/proc/loadavg");
    double one_minute = 0.0;
    file >> one_minute;
    return one_minute;
}

std::filesystem::path executable_directory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace slv::bench
