#include "util/process_exit.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace slv {

namespace {

// Constant-initialised, so it is valid however late it is read.
std::atomic<bool> g_exit_started{false};

void note_exit() { g_exit_started.store(true); }

}  // namespace

void ProcessExit::watch() {
    static std::once_flag armed;
    std::call_once(armed, [] { std::atexit(note_exit); });
}

bool ProcessExit::started() { return g_exit_started.load(); }

}  // namespace slv
