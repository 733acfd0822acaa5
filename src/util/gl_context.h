#pragma once

// What every program, tool, benchmark and test of the engine does the same way
// before it opens its window: the context it asks GLFW for, and how sanitizer
// builds keep the GL driver loaded. The build defines GLFW_INCLUDE_NONE, so
// GLFW brings no GL header of its own next to the generated loader.

#include <GLFW/glfw3.h>

#if defined(SLV_SANITIZE)
#include <dlfcn.h>
#endif

namespace slv {

// OpenGL 4.3 core, forward compatible. Call after glfwInit and before
// glfwCreateWindow; callers add their own hints (visibility, debug context).
inline void hint_gl43_core_context() {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

// In sanitizer builds the llvmpipe driver stays loaded for the whole process,
// past glfwTerminate, so that Mesa's own small per-init leaks keep their
// stacks and can be told apart from ours; does nothing otherwise.
inline void keep_gl_driver_loaded() {
#if defined(SLV_SANITIZE)
    static const void* const driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    static_cast<void>(driver);
#endif
}

}  // namespace slv
