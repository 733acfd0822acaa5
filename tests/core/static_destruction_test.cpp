// A program that exits without shutting the engine down: its renderer, scene
// and loose GL objects live in globals and are destroyed by the static
// destructors after main returned, when the program has already destroyed its
// window and context. None of them may call OpenGL then. The test runs this
// binary again as a child that does exactly that, with every GL entry point
// pointed at a trap once the context is gone, and checks that the child
// exits cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/renderer.h"
#include "renderer_test_scene.h"
#include "resource/gpu_handle.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "support/gl_test_environment.h"
#include "util/gl_context.h"

namespace {

constexpr const char* kChildVariable = "SLV_STATIC_DESTRUCTION_CHILD";
constexpr const char* kTrapMessage = "OpenGL called after the context was destroyed";
constexpr const char* kLastWords = "context destroyed; the rest is left to static destruction";

// The child's engine objects, owned the way the demo programs own theirs.
std::unique_ptr<slv::Renderer> g_renderer;
std::unique_ptr<slv::Scene> g_scene;
slv::Texture g_texture;
slv::TextureHandle g_registry_texture;

extern "C" void gl_call_after_context() {
    const std::string line = std::string(kTrapMessage) + "\n";
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(written);
    _exit(86);
}

// Enough of a context for glad to load every entry point: a version string
// and no extensions.
const GLubyte* APIENTRY fake_get_string(GLenum) {
    return reinterpret_cast<const GLubyte*>("4.3.0");
}
void APIENTRY fake_get_integerv(GLenum, GLint* value) { *value = 0; }

GLADapiproc trap_loader(const char* name) {
    if (std::string(name) == "glGetString") {
        return reinterpret_cast<GLADapiproc>(&fake_get_string);
    }
    if (std::string(name) == "glGetIntegerv") {
        return reinterpret_cast<GLADapiproc>(&fake_get_integerv);
    }
    return reinterpret_cast<GLADapiproc>(&gl_call_after_context);
}

// From here on every OpenGL call of the process ends it with the trap message.
void point_every_gl_entry_at_the_trap() {
    gladLoadGL(trap_loader);
    glad_glGetString = reinterpret_cast<PFNGLGETSTRINGPROC>(&gl_call_after_context);
    glad_glGetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(&gl_call_after_context);
}

bool open_context(GLFWwindow*& window) {
    slv::keep_gl_driver_loaded();
    if (!glfwInit()) {
        return false;
    }
    slv::hint_gl43_core_context();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(32, 32, "slv exit", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    return gladLoadGL(glfwGetProcAddress) != 0;
}

// Objects of every kind the engine records, left for the exit to find: a
// renderer that traced frames, an uploaded scene with a texture, a wrapper,
// a handle, and names created through the registry and never destroyed. The
// registry is initialised, so a registry that deleted its objects on
// destruction would do so now.
void leave_engine_objects_behind() {
    auto& registry = slv::ResourceManager::instance();
    ASSERT_TRUE(registry.initialize());
    g_scene = std::make_unique<slv::Scene>();
    slv::test::build_test_box(*g_scene);
    auto albedo = std::make_shared<slv::Texture>();
    ASSERT_TRUE(albedo->create(2, 2, slv::TextureFormat::RGBA8));
    g_scene->get_materials()[0]->set_albedo_texture(albedo);
    g_renderer = std::make_unique<slv::Renderer>(slv::test::small_renderer_config(16, 16));
    ASSERT_TRUE(g_renderer->initialize());
    g_renderer->render(*g_scene, 0);
    g_renderer->render(*g_scene, 0);

    ASSERT_TRUE(g_texture.create(4, 4, slv::TextureFormat::RGBA8));
    g_registry_texture = slv::TextureHandle(registry.create_texture(4, 4, slv::TextureFormat::R8));
    EXPECT_NE(registry.create_texture(4, 4, slv::TextureFormat::RGBA32F), 0u);
    EXPECT_NE(
        registry.create_buffer({slv::BufferType::Storage, slv::BufferUsage::Static, 64, nullptr}),
        0u);
    EXPECT_NE(registry.create_framebuffer({4, 4, true, 2}), 0u);
    EXPECT_NE(registry.create_vertex_array(), 0u);
    glFinish();
}

TEST(StaticDestructionChild, LeavesEveryEngineObjectToTheExit) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "the child half of StaticDestructionTest; runs only there";
    }
    GLFWwindow* window = nullptr;
    ASSERT_TRUE(open_context(window));
    leave_engine_objects_behind();
    glfwDestroyWindow(window);
    glfwTerminate();
    point_every_gl_entry_at_the_trap();
    std::printf("%s\n", kLastWords);
    std::fflush(stdout);
}

struct ChildResult {
    int status = -1;
    std::string output;
};

// This test binary's own path (/proc/self/exe of a shell is the shell).
std::string own_path() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

ChildResult run_child() {
    const std::string command = std::string(kChildVariable) + "=1 '" + own_path() +
                                "' --gtest_filter=StaticDestructionChild.* 2>&1";
    ChildResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        result.output.append(chunk, read);
    }
    result.status = pclose(pipe);
    return result;
}

TEST(StaticDestructionTest, ProgramExitingWithoutShutdownMakesNoGlCallAtExit) {
    if (std::getenv(kChildVariable) != nullptr) {
        GTEST_SKIP() << "this is the child";
    }
    const ChildResult child = run_child();
    EXPECT_NE(child.output.find(kLastWords), std::string::npos)
        << "the child did not reach its end:\n"
        << child.output;
    EXPECT_EQ(child.output.find(kTrapMessage), std::string::npos) << child.output;
    ASSERT_TRUE(WIFEXITED(child.status)) << child.output;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
}

}  // namespace
