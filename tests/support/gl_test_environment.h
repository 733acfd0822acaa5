#pragma once

#include <GLFW/glfw3.h>
#include <glad/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slv::test {

// One hidden 4.3 core-profile window and context per test binary, created the
// first time a GlTest runs and destroyed after the last test. A synchronous
// KHR_debug callback fails the running test on every message of type error
// (not on severity: compiler warnings arrive as high severity).
class GlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The binary's window (nullptr until a GlTest has run SetUp).
GLFWwindow* gl_window();

// Makes sure the context exists and is current; false if it could not be made.
bool ensure_gl_context();

// While one of these lives, GL errors are counted instead of failing the test.
class ExpectGlError {
  public:
    ExpectGlError();
    ~ExpectGlError();
    ExpectGlError(const ExpectGlError&) = delete;
    ExpectGlError& operator=(const ExpectGlError&) = delete;

    int count() const;
    const std::vector<std::string>& messages() const;
};

// Counts the GL objects of each kind whose names in 1..max_name are alive, so
// a test can prove that everything it created was deleted again.
struct LiveGlObjects {
    int buffers = 0;
    int textures = 0;
    int vertex_arrays = 0;
    int framebuffers = 0;
    int programs = 0;
    int shaders = 0;
    int samplers = 0;
    int total() const {
        return buffers + textures + vertex_arrays + framebuffers + programs + shaders + samplers;
    }
};
LiveGlObjects count_live_gl_objects(GLuint max_name = 4096);

}  // namespace slv::test
