/*
 * Prepares the process so that a GL error ends the run visibly and temporary files have one home.
 * The debug callback prints the message and aborts, and it can be installed only after the context
 * exists. The scratch directory is created on the first request, which also registers its removal,
 * so later calls return the same path.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/gl_test_environment.h"
#include "util/logger.h"

namespace slv::fuzz {

namespace {

// Compile errors of shaders arrive as errors from the shader compiler; the
// engine reports those itself, through the compile status.
void GLAPIENTRY abort_on_gl_error(GLenum source, GLenum type, GLuint, GLenum, GLsizei,
                                  const GLchar* message, const void*) {
    if (type == GL_DEBUG_TYPE_ERROR && source != GL_DEBUG_SOURCE_SHADER_COMPILER) {
        std::fprintf(stderr, "OpenGL error: %s\n", message);
        std::abort();
    }
}

std::string make_scratch_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // A non-empty TMPDIR wins over both defaults.
    if (tmpdir != nullptr && *tmpdir != '\0') {
        parent = tmpdir;
    }
    std::string pattern = parent + "/slv-fuzz-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return buffer.data();
}

void remove_scratch_directory() {
    std::error_code error;
    // The error_code overload reports failure without throwing, since an exception leaving an exit
    // handler would terminate the process.
    std::filesystem::remove_all(scratch_directory(), error);
}

}  // namespace

void init_gl_or_die() {
    if (!test::ensure_gl_context()) {
        std::fprintf(stderr, "No OpenGL 4.3 context (is DISPLAY set and Xvfb running?)\n");
        std::abort();
    }
    glDebugMessageCallback(abort_on_gl_error, nullptr);
}

void quiet_log() {
    Logger::init(LogLevel::Critical);
    Logger::set_level(LogLevel::Critical);
}

const std::string& scratch_directory() {
    // Never destroyed, so that the exit handler can still read it.
    static const std::string* const directory = [] {
        const auto* made = new std::string(make_scratch_directory());
        std::atexit(remove_scratch_directory);
        return made;
    }();
    return *directory;
}

}  // namespace slv::fuzz
