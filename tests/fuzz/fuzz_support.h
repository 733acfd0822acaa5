#pragma once

// Process-wide setup shared by the fuzz harnesses that need OpenGL or files.
#include <string>

namespace slv::fuzz {

// Creates the hidden GL context of the test support library, makes it current
// and installs a KHR_debug callback that aborts on the first GL error, so an
// engine call that provokes one counts as a crash. Aborts when no context can
// be made (no display).
void init_gl_or_die();

// Silences the engine log (fuzzing runs millions of iterations).
void quiet_log();

// A fresh private directory under /dev/shm (or TMPDIR, or /tmp), removed at
// process exit.
const std::string& scratch_directory();

}  // namespace slv::fuzz
