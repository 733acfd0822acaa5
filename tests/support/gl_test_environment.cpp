/*
 * Keeps one hidden GL context for the test binary and turns GL errors into test failures.
 * GlTest::SetUp calls ensure_gl_context, which creates the window on first use and afterwards just
 * makes it current again; a gtest environment destroys it at the end. The debug callback, the
 * ExpectGlError objects and the window functions share one static ContextState, where the callback
 * looks up whether an error is expected.
 */
#include "support/gl_test_environment.h"

#include <cstdio>

#include "util/gl_context.h"

namespace slv::test {

namespace {

struct ContextState {
    GLFWwindow* window = nullptr;
    // Stays true after a failed attempt, so later tests fail at once instead of trying to open a
    // window again.
    bool attempted = false;
    // Number of live ExpectGlError objects; above zero, errors are recorded rather than reported.
    int expect_depth = 0;
    int expected_errors = 0;
    std::vector<std::string> expected_messages;
};

ContextState& state() {
    static ContextState s;
    return s;
}

void GLAPIENTRY on_gl_debug_message(GLenum, GLenum type, GLuint, GLenum, GLsizei,
                                    const GLchar* message, const void*) {
    if (type != GL_DEBUG_TYPE_ERROR) {
        return;
    }
    auto& s = state();
    if (s.expect_depth > 0) {
        ++s.expected_errors;
        s.expected_messages.emplace_back(message);
        return;
    }
    ADD_FAILURE() << "OpenGL error: " << message;
}

void on_glfw_error(int code, const char* description) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description);
}

void install_debug_callback() {
    glEnable(GL_DEBUG_OUTPUT);
    // Makes the driver call back from inside the offending GL call, so a failure lands on the
    // running test and count() is up to date once that call returns.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(on_gl_debug_message, nullptr);
    // GL starts with low severity messages switched off; this turns on all of them, and the
    // callback then filters by type.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
}

bool create_context() {
    keep_gl_driver_loaded();
    // GLFW accepts this before glfwInit, so a failing init is printed too.
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        return false;
    }
    hint_gl43_core_context();
    // A context without the debug flag may deliver no messages at all.
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "slv tests", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    // Loading needs the context made current just above.
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return false;
    }
    install_debug_callback();
    // Set only once everything has worked: a null window is how the other functions recognise
    // failure.
    state().window = window;
    return true;
}

// Tears the context down after the last test of the binary.
class GlContextEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        auto& s = state();
        // The window is null when no test asked for a context or creation failed; create_context
        // has then already cleaned up after itself.
        if (s.window != nullptr) {
            glfwDestroyWindow(s.window);
            glfwTerminate();
            s.window = nullptr;
        }
    }
};

// Runs during static initialisation, before the tests start. gtest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GlContextEnvironment);

}  // namespace

bool ensure_gl_context() {
    auto& s = state();
    if (s.window == nullptr && !s.attempted) {
        s.attempted = true;
        create_context();
    }
    if (s.window != nullptr) {
        glfwMakeContextCurrent(s.window);
    }
    return s.window != nullptr;
}

GLFWwindow* gl_window() { return state().window; }

void GlTest::SetUp() {
    ASSERT_TRUE(ensure_gl_context()) << "could not create an OpenGL 4.3 core context "
                                        "(is DISPLAY set and Xvfb running?)";
}

// gtest calls this even after a fatal failure in SetUp, when there may be no context to finish.
void GlTest::TearDown() {
    // Work the GL queue off inside the test so late errors are blamed on it.
    if (gl_window() != nullptr) {
        glFinish();
    }
}

ExpectGlError::ExpectGlError() {
    auto& s = state();
    // Only the outermost object resets the tally. If an outer one has seen 2 errors, a nested one
    // starts with count() at 2, and both see later errors.
    if (s.expect_depth++ == 0) {
        s.expected_errors = 0;
        s.expected_messages.clear();
    }
}

ExpectGlError::~ExpectGlError() { --state().expect_depth; }

int ExpectGlError::count() const { return state().expected_errors; }

const std::vector<std::string>& ExpectGlError::messages() const {
    return state().expected_messages;
}

LiveGlObjects count_live_gl_objects(GLuint max_name) {
    LiveGlObjects live;
    // Name 0 is no object. The glIs* calls answer false without a GL error for unused names, so
    // probing the range is harmless; a buffer or texture name from glGen* counts only after its
    // first bind.
    for (GLuint name = 1; name <= max_name; ++name) {
        live.buffers += glIsBuffer(name) ? 1 : 0;
        live.textures += glIsTexture(name) ? 1 : 0;
        live.vertex_arrays += glIsVertexArray(name) ? 1 : 0;
        live.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        live.programs += glIsProgram(name) ? 1 : 0;
        live.shaders += glIsShader(name) ? 1 : 0;
        live.samplers += glIsSampler(name) ? 1 : 0;
    }
    return live;
}

}  // namespace slv::test
