#pragma once

// The hidden window and OpenGL 4.3 context of the benchmarks that need one.

#include <glad/gl.h>

#include "util/gl_context.h"

namespace slv::bench {

// A hidden, fixed-size window whose context is made current with the GL
// entry points loaded; null when there is none to be had (no display).
inline GLFWwindow* create_hidden_context(int size, const char* title) {
    if (!glfwInit()) {
        return nullptr;
    }
    hint_gl43_core_context();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(size, size, title, nullptr, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        glfwDestroyWindow(window);
        return nullptr;
    }
    return window;
}

}  // namespace slv::bench
