#include "core/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/denoiser.h"
#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "core/shader_manager.h"
#include "renderer_test_scene.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSize = 32;
constexpr int kWindowSize = 64;  // the test context's window

RendererConfig small_config(uint32_t width = kSize, uint32_t height = kSize) {
    return test::small_renderer_config(width, height);
}

int line_of(const std::vector<std::string>& lines, const std::string& needle) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos;
    });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

struct ImageStats {
    bool all_finite = true;
    float mean = 0.0f;  // of r, g and b over all pixels
    float max = 0.0f;
};

ImageStats image_stats(GLuint texture) {
    ImageStats stats;
    const auto texels = test::read_texture_rgba32f(texture);
    double sum = 0.0;
    for (const auto& t : texels) {
        for (int c = 0; c < 4; ++c) {
            stats.all_finite = stats.all_finite && std::isfinite(t[c]);
        }
        sum += double{t.r} + t.g + t.b;
        stats.max = std::max({stats.max, t.r, t.g, t.b});
    }
    stats.mean = texels.empty() ? 0.0f : static_cast<float>(sum / (3.0 * texels.size()));
    return stats;
}

GLuint uniform_uint(const Renderer& renderer, const char* name) {
    const GLuint program = renderer.get_shader_manager()->get_raytracing_shader()->get_program();
    GLuint value = 12345;
    glGetUniformuiv(program, glGetUniformLocation(program, name), &value);
    return value;
}

GLuint image_unit_name(GLuint unit) {
    GLint name = 0;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &name);
    return static_cast<GLuint>(name);
}

GLuint link_program(std::initializer_list<std::pair<GLenum, const char*>> stages) {
    const GLuint program = glCreateProgram();
    std::vector<GLuint> shaders;
    for (const auto& [stage, source] : stages) {
        const GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        shaders.push_back(shader);
    }
    glLinkProgram(program);
    for (GLuint shader : shaders) {
        glDetachShader(program, shader);
        glDeleteShader(shader);
    }
    return program;
}

// The driver keeps the last dispatched compute program alive (flagged for
// deletion, with its shader object) until the next draw validates the
// pipeline, even after glUseProgram(0). One dispatch and one discarded draw
// of this binary's own programs let go of it, so the counts below see only
// objects that really were left behind. The helpers live for the whole run.
void settle_deleted_programs() {
    static const GLuint compute = link_program(
        {{GL_COMPUTE_SHADER, "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n"}});
    static const GLuint raster = link_program(
        {{GL_VERTEX_SHADER, "#version 430 core\nvoid main() { gl_Position = vec4(0.0); }\n"},
         {GL_FRAGMENT_SHADER, "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n"}});
    static const GLuint vao = [] {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        return name;
    }();
    glUseProgram(compute);
    glDispatchCompute(1, 1, 1);
    glUseProgram(raster);
    glBindVertexArray(vao);
    glEnable(GL_RASTERIZER_DISCARD);
    glDrawArrays(GL_POINTS, 0, 1);
    glDisable(GL_RASTERIZER_DISCARD);
    glBindVertexArray(0);
    glUseProgram(0);
    glFinish();
}

// Every test proves that the engine left nothing behind: registry tables and
// live GL objects return to what they were once the test's own scene is gone.
class RendererTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        settle_deleted_programs();
        live_before_ = test::count_live_gl_objects();
        textures_before_ = ResourceManager::instance().texture_count();
        buffers_before_ = ResourceManager::instance().buffer_count();
    }
    void TearDown() override {
        scene_.clear();
        for (GLuint texture : targets_) {
            ResourceManager::instance().destroy_texture(texture);
        }
        settle_deleted_programs();
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_);
        const auto live = test::count_live_gl_objects();
        EXPECT_EQ(live.textures, live_before_.textures) << "leaked textures";
        EXPECT_EQ(live.buffers, live_before_.buffers) << "leaked buffers";
        EXPECT_EQ(live.vertex_arrays, live_before_.vertex_arrays) << "leaked vertex arrays";
        EXPECT_EQ(live.framebuffers, live_before_.framebuffers) << "leaked framebuffers";
        EXPECT_EQ(live.programs, live_before_.programs) << "leaked programs";
        EXPECT_EQ(live.shaders, live_before_.shaders) << "leaked shader objects";
        EXPECT_EQ(live.samplers, live_before_.samplers) << "leaked samplers";
        test::GlTest::TearDown();
    }

    GLuint make_target(uint32_t width = kSize, uint32_t height = kSize) {
        const GLuint texture =
            ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F);
        targets_.push_back(texture);
        return texture;
    }

    static void clear_window(const glm::vec4& color) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWindowSize, kWindowSize);
        glClearColor(color.r, color.g, color.b, color.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    Scene scene_;
    std::vector<GLuint> targets_;
    test::LiveGlObjects live_before_;
    size_t textures_before_ = 0;
    size_t buffers_before_ = 0;
};

TEST_F(RendererTest, InitializeBringsThePassesUpInOrder) {
    Renderer renderer(small_config());
    test::LogCapture log;
    ASSERT_TRUE(renderer.initialize());
    const auto lines = log.lines();
    const char* const expected[] = {
        "Initializing Solvane Rendering Engine...",
        "Loading built-in shaders...",
        "ShaderManager initialized successfully",
        "GBuffer initialized successfully",
        "RayTracer initialized successfully",
        "ScreenBlit initialized successfully",
        "Denoiser initialized",
        "Solvane Rendering Engine initialized successfully",
    };
    int previous = -1;
    for (const char* message : expected) {
        const int at = line_of(lines, message);
        EXPECT_GT(at, previous) << message;
        previous = at;
    }
    EXPECT_TRUE(renderer.is_initialized());
    const GLuint output = renderer.get_output_texture();
    ASSERT_NE(output, 0u);
    const auto* record = ResourceManager::instance().find_texture(output);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, TextureFormat::RGBA32F);
    EXPECT_EQ(test::texture_size(output), glm::ivec3(kSize, kSize, 1));

    test::LogCapture again;
    EXPECT_TRUE(renderer.initialize());
    EXPECT_TRUE(again.contains("Renderer already initialized"));
    EXPECT_EQ(renderer.get_output_texture(), output);
}

TEST_F(RendererTest, RenderIntoACallersTargetLeavesTheWindowUntouched) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    clear_window({0.2f, 0.4f, 0.6f, 1.0f});
    const auto window_before = test::read_framebuffer_rgba8(kWindowSize, kWindowSize);

    const RenderStats stats = renderer.render(scene_, target);
    glFinish();

    const ImageStats image = image_stats(target);
    EXPECT_TRUE(image.all_finite);
    EXPECT_GT(image.mean, 0.01f) << "the lit box must not come out black";
    EXPECT_GT(image.max, 0.1f);
    EXPECT_EQ(image_stats(renderer.get_output_texture()).max, 0.0f)
        << "the renderer's own output texture is not written when a target is given";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(test::read_framebuffer_rgba8(kWindowSize, kWindowSize), window_before);

    EXPECT_EQ(stats.triangle_count, 12u);
    EXPECT_EQ(stats.ray_count, kSize * kSize * 1u * 4u);
    EXPECT_GT(stats.total_time_ms, 0.0f);
    EXPECT_GE(stats.total_time_ms, stats.gbuffer_time_ms + stats.raytracing_time_ms);
    EXPECT_GT(stats.raytracing_time_ms, 0.0f);
}

TEST_F(RendererTest, RenderWithoutTargetShowsTheImageInTheWindow) {
    test::build_test_box(scene_);
    for (bool denoise : {false, true}) {
        SCOPED_TRACE(denoise ? "denoiser on" : "denoiser off");
        RendererConfig config = small_config(kWindowSize, kWindowSize);
        config.enable_denoiser = denoise;
        Renderer renderer(config);
        ASSERT_TRUE(renderer.initialize());
        clear_window({1.0f, 0.0f, 1.0f, 1.0f});
        renderer.render(scene_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const auto pixels = test::read_framebuffer_rgba8(kWindowSize, kWindowSize);
        const auto magenta =
            std::count(pixels.begin(), pixels.end(), glm::u8vec4(255, 0, 255, 255));
        EXPECT_EQ(magenta, 0) << "the blit covers the whole window";
        const auto black = std::count(pixels.begin(), pixels.end(), glm::u8vec4(0, 0, 0, 255));
        EXPECT_LT(black, static_cast<long>(pixels.size() / 2));
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(static_cast<GLuint>(program),
                  renderer.get_shader_manager()->get_screen_blit_shader()->get_program());
        GLint shown = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &shown);
        const GLuint expected = denoise ? renderer.get_denoiser()->get_history_texture()
                                        : renderer.get_output_texture();
        EXPECT_EQ(static_cast<GLuint>(shown), expected) << "the blit shows the final image";
    }
}

// The window shows the image over the viewport set when the frame was asked
// for (OpenGL starts it at the window's framebuffer), whatever the render
// size: the G-buffer pass sets its own, and a blit into that covered only a
// corner of a larger window (a scaled display, say). Full-size frames,
// previews and present() alike.
TEST_F(RendererTest, ShownImageFillsTheViewportWhateverTheRenderSize) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());  // half the window's size
    ASSERT_TRUE(renderer.initialize());
    const glm::ivec4 whole(0, 0, kWindowSize, kWindowSize);
    const glm::ivec4 right_half(kWindowSize / 2, 0, kWindowSize / 2, kWindowSize);
    struct Case {
        const char* name;
        uint32_t preview_divisor;
        bool present_again;
        glm::ivec4 viewport;
    };
    const Case cases[] = {
        {"a full-size frame over the window", 1, false, whole},
        {"a full-size frame over its right half", 1, false, right_half},
        {"a preview frame over the window", 2, false, whole},
        {"the last frame presented again over the right half", 1, true, right_half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.set_preview_divisor(c.preview_divisor);
        if (c.present_again) {
            renderer.render(scene_, 0);
        }
        clear_window({1.0f, 0.0f, 1.0f, 1.0f});
        glViewport(c.viewport.x, c.viewport.y, c.viewport.z, c.viewport.w);
        if (c.present_again) {
            renderer.present();
        } else {
            renderer.render(scene_, 0);
        }
        glm::ivec4 after;
        glGetIntegerv(GL_VIEWPORT, &after.x);
        EXPECT_EQ(after, c.viewport);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const auto pixels = test::read_framebuffer_rgba8(kWindowSize, kWindowSize);
        int shown = 0;
        for (int y = 0; y < kWindowSize; ++y) {
            for (int x = 0; x < kWindowSize; ++x) {
                const bool inside = x >= c.viewport.x && x < c.viewport.x + c.viewport.z;
                const bool magenta = pixels[y * kWindowSize + x] == glm::u8vec4(255, 0, 255, 255);
                ASSERT_EQ(magenta, !inside) << "pixel " << x << ", " << y;
                shown += inside ? 1 : 0;
            }
        }
        EXPECT_EQ(shown, c.viewport.z * c.viewport.w);
    }
}

// With the denoiser on, a caller's target receives the denoised image, just
// as the window would.
TEST_F(RendererTest, DenoisedImageReachesTheCallersTarget) {
    test::build_test_box(scene_);
    RendererConfig config = small_config();
    config.enable_denoiser = true;
    Renderer renderer(config);
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        renderer.render(scene_, target);
        const GLuint denoised = renderer.get_denoiser()->get_history_texture();
        ASSERT_NE(denoised, 0u);
        EXPECT_EQ(image_unit_name(0), target) << "the denoiser reads the traced image";
        EXPECT_EQ(test::read_texture_rgba32f(target), test::read_texture_rgba32f(denoised));
        EXPECT_TRUE(image_stats(target).all_finite);
        EXPECT_GT(image_stats(target).mean, 0.01f);
    }
}

TEST_F(RendererTest, DenoisedImageIsNotCopiedIntoATargetOfAnotherSize) {
    test::build_test_box(scene_);
    RendererConfig config = small_config();
    config.enable_denoiser = true;
    Renderer renderer(config);
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target(kSize * 2, kSize);
    test::LogCapture log;
    renderer.render(scene_, target);
    EXPECT_TRUE(log.contains("Target texture is 64x32, renderer is 32x32"));
}

TEST_F(RendererTest, FrameCounterAdvancesAndRestartsOnEveryChange) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    auto frame_count_of_next_frame = [&] {
        renderer.render(scene_, target);
        return uniform_uint(renderer, "u_frame_count");
    };
    EXPECT_EQ(frame_count_of_next_frame(), 0u);
    EXPECT_EQ(frame_count_of_next_frame(), 1u);
    EXPECT_EQ(frame_count_of_next_frame(), 2u);

    // Camera moved: the program calls notify_scene_changed.
    scene_.get_camera()->set_position({0.1f, 1.0f, 3.4f});
    {
        test::LogCapture log;
        renderer.notify_scene_changed(scene_);
        EXPECT_TRUE(log.contains("Building BVH for ray tracing..."));
    }
    EXPECT_EQ(frame_count_of_next_frame(), 0u);
    EXPECT_EQ(frame_count_of_next_frame(), 1u);

    scene_.get_materials()[0]->set_albedo({0.5f, 0.5f, 0.5f});
    EXPECT_EQ(frame_count_of_next_frame(), 0u) << "material change";
    EXPECT_EQ(frame_count_of_next_frame(), 1u);

    renderer.set_config(renderer.get_config());
    EXPECT_EQ(frame_count_of_next_frame(), 0u) << "set_config, even unchanged";

    RendererConfig still = renderer.get_config();
    still.enable_accumulation = false;
    renderer.set_config(still);
    EXPECT_EQ(frame_count_of_next_frame(), 0u);
    EXPECT_EQ(frame_count_of_next_frame(), 0u) << "accumulation off";
}

// Without a BVH a scene change only restarts the accumulation; there is no
// hierarchy to rebuild and so nothing to warn about on every camera move.
TEST_F(RendererTest, SceneChangeWithoutBvhRestartsQuietly) {
    test::build_test_box(scene_);
    RendererConfig config = small_config();
    config.use_bvh = false;
    Renderer renderer(config);
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    renderer.render(scene_, target);
    renderer.render(scene_, target);
    test::LogCapture log;
    renderer.notify_scene_changed(scene_);
    EXPECT_TRUE(log.lines().empty());
    renderer.render(scene_, target);
    EXPECT_EQ(uniform_uint(renderer, "u_frame_count"), 0u);
}

TEST_F(RendererTest, RayTracerSeesTheGBufferAndTheDestinationOnItsImageUnits) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const GBuffer& gbuffer = *renderer.get_gbuffer();
    const GLuint target = make_target();
    const struct {
        const char* name;
        GLuint target;
        GLuint destination;
    } cases[] = {{"own output", 0, renderer.get_output_texture()},
                 {"caller's target", target, target}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.render(scene_, c.target);
        const struct {
            GLuint unit;
            GLuint name;
        } units[] = {
            {0, gbuffer.get_texture(0)},
            {1, gbuffer.get_texture(1)},
            {2, gbuffer.get_texture(5)},
            {3, c.destination},
            {4, renderer.get_ray_tracer()->get_accumulation_texture()},
            {5, gbuffer.get_texture(3)},
            {6, gbuffer.get_texture(4)},
            {7, gbuffer.get_texture(6)},
        };
        for (const auto& u : units) {
            EXPECT_EQ(image_unit_name(u.unit), u.name) << "image unit " << u.unit;
        }
    }
}

TEST_F(RendererTest, ResizeAndSetConfigRecreateTheOutputAtTheNewSize) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    renderer.resize(24, 16);  // before initialize: the passes start at this size
    ASSERT_TRUE(renderer.initialize());
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(24, 16, 1));
    uint32_t width = 0, height = 0;
    renderer.get_gbuffer()->get_dimensions(width, height);
    EXPECT_EQ(width, 24u);
    EXPECT_EQ(height, 16u);
    {
        test::LogCapture log;
        renderer.resize(24, 16);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        test::LogCapture log;
        renderer.resize(40, 8);
        EXPECT_TRUE(log.contains("Renderer resized to 40x8"));
    }
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(40, 8, 1));
    EXPECT_EQ(renderer.get_ray_tracer()->get_width(), 40u);
    EXPECT_EQ(test::texture_size(renderer.get_gbuffer()->get_texture(0)), glm::ivec3(40, 8, 1));
    const GLuint target = make_target(40, 8);
    EXPECT_GT(image_stats((renderer.render(scene_, target), target)).mean, 0.0f);

    {
        test::LogCapture log;
        renderer.set_config(small_config(16, 16));
        EXPECT_TRUE(log.contains("Renderer resized to 16x16"));
    }
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(16, 16, 1));
    EXPECT_EQ(renderer.get_config().width, 16u);
    {
        test::LogCapture log;
        RendererConfig deeper = small_config(16, 16);
        deeper.max_depth = 2;
        renderer.set_config(deeper);
        EXPECT_FALSE(log.contains("Renderer resized"));
        EXPECT_EQ(renderer.get_ray_tracer()->get_config().max_depth, 2u);
    }
    {
        test::LogCapture log;
        renderer.resize(0, 16);
        EXPECT_TRUE(log.contains("Invalid renderer size 0x16"));
    }
    EXPECT_EQ(renderer.get_config().width, 16u);
}

// Scenes a program might hand over by mistake: each renders without a crash
// or a GL error (the fixture fails on any), with a clear line where
// something is missing.
TEST_F(RendererTest, DegenerateScenesRenderWithClearMessages) {
    const struct {
        const char* name;
        bool meshes, lights, materials;
        uint32_t bad_material_index;  // 0: none
        const char* expected_line;
    } cases[] = {
        {"empty scene", false, false, false, 0, "No triangles to build BVH"},
        {"no lights", true, false, true, 0, nullptr},
        {"no materials", true, true, false, 0, "Mesh material index 0 names no material"},
        {"material index out of range", true, true, true, 99,
         "Mesh material index 99 names no material"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::point_camera_into_box(scene);
        if (c.materials) {
            scene.add_material(test::make_diffuse({0.8f, 0.8f, 0.8f}));
        }
        if (c.meshes) {
            auto floor = test::make_quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                         c.bad_material_index);
            floor->upload_to_gpu();
            scene.add_mesh(floor);
            auto wall = test::make_quad({-1, 0, -1}, {1, 0, -1}, {1, 2, -1}, {-1, 2, -1}, 0);
            wall->upload_to_gpu();
            scene.add_mesh(wall);
        }
        if (c.lights) {
            auto light = std::make_shared<Light>();
            light->set_position({0, 1.5f, 0});
            scene.add_light(light);
        }
        Renderer renderer(small_config(16, 16));
        ASSERT_TRUE(renderer.initialize());
        const GLuint target = make_target(16, 16);
        test::LogCapture log;
        RenderStats stats{};
        for (int frame = 0; frame < 2; ++frame) {
            stats = renderer.render(scene, target);
        }
        renderer.notify_scene_changed(scene);
        log.stop();
        if (c.expected_line != nullptr) {
            EXPECT_TRUE(log.contains(c.expected_line));
        }
        EXPECT_EQ(stats.triangle_count, c.meshes ? 4u : 0u);
        EXPECT_EQ(stats.ray_count, 16u * 16u * 4u);
        EXPECT_TRUE(image_stats(target).all_finite);
    }
}

TEST_F(RendererTest, TinyAndHugeRenderersRunAFrame) {
    auto floor = test::make_quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, 0);
    floor->upload_to_gpu();
    scene_.add_mesh(floor);
    scene_.add_material(test::make_diffuse({0.8f, 0.8f, 0.8f}));
    test::point_camera_into_box(scene_);
    const struct {
        uint32_t size;
        uint32_t depth;
    } cases[] = {{1, 4}, {4096, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RendererConfig config = small_config(c.size, c.size);
        config.max_depth = c.depth;
        Renderer renderer(config);
        ASSERT_TRUE(renderer.initialize());
        const RenderStats stats = renderer.render(scene_, 0);
        glFinish();
        EXPECT_EQ(stats.triangle_count, 2u);
        EXPECT_EQ(stats.ray_count, c.size * c.size * c.depth);
        EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(c.size, c.size, 1));
        EXPECT_TRUE(image_stats(renderer.get_output_texture()).all_finite);
    }
}

TEST_F(RendererTest, ShutdownReleasesEverythingOnceAndAllowsARestart) {
    test::build_test_box(scene_);
    settle_deleted_programs();
    const auto live_with_scene = test::count_live_gl_objects();
    const size_t buffers_with_scene = ResourceManager::instance().buffer_count();
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    renderer.render(scene_, 0);
    renderer.notify_scene_changed(scene_);
    renderer.render(scene_, 0);
    {
        test::LogCapture log;
        renderer.shutdown();
        renderer.shutdown();
        const auto lines = log.lines();
        EXPECT_EQ(line_of(lines, "Shutting down Solvane Rendering Engine..."), 0);
        EXPECT_EQ(log.count("Solvane Rendering Engine shut down"), 1);
        EXPECT_EQ(log.count("Shutting down"), 1);
    }
    EXPECT_FALSE(renderer.is_initialized());
    EXPECT_EQ(renderer.get_output_texture(), 0u);
    EXPECT_EQ(renderer.get_gbuffer(), nullptr);
    EXPECT_EQ(renderer.get_shader_manager(), nullptr);
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
    EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_with_scene);
    settle_deleted_programs();
    EXPECT_EQ(test::count_live_gl_objects().total(), live_with_scene.total());

    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    renderer.render(scene_, target);
    EXPECT_GT(image_stats(target).mean, 0.01f);
}

TEST_F(RendererTest, UninitialisedRendererRefusesFramesAndSceneChanges) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    test::LogCapture log;
    const RenderStats stats = renderer.render(scene_, 0);
    renderer.notify_scene_changed(scene_);
    renderer.set_config(small_config(8, 8));
    renderer.shutdown();
    log.stop();
    EXPECT_EQ(log.count("Renderer not initialized"), 2);
    EXPECT_FALSE(log.contains("Renderer resized"));
    EXPECT_FALSE(log.contains("Shutting down"));
    EXPECT_EQ(stats.total_time_ms, 0.0f);
    EXPECT_EQ(stats.triangle_count, 0u);
    EXPECT_EQ(stats.ray_count, 0u);
    EXPECT_EQ(renderer.get_config().width, 8u);
}

// The renderer starts only with its whole shader set; a missing file leaves
// nothing behind once the renderer is gone, and the next start succeeds.
TEST_F(RendererTest, MissingShaderFileStopsTheStartCleanly) {
    const fs::path staged = fs::current_path();
    const fs::path root =
        fs::temp_directory_path() / ("slv_renderer_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(staged / "shaders", root / "shaders", fs::copy_options::recursive);
    fs::remove(root / "shaders/postprocess/screen_blit.frag");
    fs::current_path(root);
    {
        Renderer renderer(small_config());
        test::LogCapture log;
        EXPECT_FALSE(renderer.initialize());
        const auto lines = log.lines();
        const int blit = line_of(lines, "Failed to load screen blit shader");
        EXPECT_GE(blit, 0);
        EXPECT_GT(line_of(lines, "Failed to initialize shader manager"), blit);
        EXPECT_EQ(line_of(lines, "Loading ray tracing compute shader..."), -1);
        EXPECT_FALSE(renderer.is_initialized());
        EXPECT_EQ(renderer.render(scene_, 0).total_time_ms, 0.0f);

        fs::current_path(staged);
        EXPECT_TRUE(renderer.initialize());
    }
    fs::current_path(staged);
    fs::remove_all(root);
    Renderer renderer(small_config());
    EXPECT_TRUE(renderer.initialize());
}

// Mean display value of each 8 x 8 block of the window, per channel.
std::vector<glm::vec3> block_means(const std::vector<glm::u8vec4>& pixels) {
    constexpr int kBlock = 8;
    constexpr int kBlocks = kWindowSize / kBlock;
    std::vector<glm::vec3> means(kBlocks * kBlocks, glm::vec3(0.0f));
    for (int y = 0; y < kWindowSize; ++y) {
        for (int x = 0; x < kWindowSize; ++x) {
            const glm::u8vec4 p = pixels[y * kWindowSize + x];
            means[(y / kBlock) * kBlocks + x / kBlock] +=
                glm::vec3(p.r, p.g, p.b) / float(kBlock * kBlock);
        }
    }
    return means;
}

std::vector<glm::u8vec4> render_into_window(Renderer& renderer, const Scene& scene, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
        renderer.render(scene, 0);
    }
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return test::read_framebuffer_rgba8(kWindowSize, kWindowSize);
}

// A quarter-size preview is traced by passes of its own at 16 x 16 and shown
// over the whole window: block by block it shows what the full-size frame
// shows, and the full-size accumulation is left alone.
TEST_F(RendererTest, PreviewTracesAReducedImageAndShowsItOverTheWindow) {
    test::build_test_box(scene_);
    Renderer renderer(small_config(kWindowSize, kWindowSize));
    ASSERT_TRUE(renderer.initialize());
    EXPECT_EQ(renderer.get_preview_divisor(), 1u) << "full size unless asked";
    clear_window({1.0f, 0.0f, 1.0f, 1.0f});
    const auto full = block_means(render_into_window(renderer, scene_, 16));

    renderer.set_preview_divisor(4);
    clear_window({1.0f, 0.0f, 1.0f, 1.0f});
    const RenderStats stats = renderer.render(scene_, 0);
    EXPECT_EQ(stats.ray_count, 16u * 16u * 4u);
    const auto pixels = render_into_window(renderer, scene_, 15);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), glm::u8vec4(255, 0, 255, 255)), 0)
        << "the preview covers the whole window";
    const RayTracer* preview = renderer.get_preview_ray_tracer();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->get_width(), 16u);
    EXPECT_EQ(preview->get_height(), 16u);
    EXPECT_EQ(preview->get_frame_count(), 16u) << "a still camera accumulates in preview too";
    EXPECT_EQ(renderer.get_ray_tracer()->get_frame_count(), 16u);

    // Each 8 x 8 block is 2 x 2 preview pixels. Where the picture is smooth
    // the two agree to the noise of 16 frames (a few display steps); at the
    // walls' edges the upscale blurs over one preview pixel. A preview in the
    // wrong place, of the wrong camera or squeezed into a corner is off by
    // tens to hundreds of steps in most blocks.
    const auto shown = block_means(pixels);
    float total = 0.0f;
    int close = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        const glm::vec3 d = glm::abs(shown[i] - full[i]);
        total += d.r + d.g + d.b;
        close += std::max({d.r, d.g, d.b}) < 24.0f;
    }
    EXPECT_LT(total / (3.0f * full.size()), 8.0f);
    EXPECT_GE(close, static_cast<int>(full.size() * 3 / 4));

    EXPECT_EQ(renderer.render(scene_, make_target(kWindowSize, kWindowSize)).ray_count,
              64u * 64u * 4u)
        << "a caller's target is traced at full size";
    EXPECT_EQ(preview->get_frame_count(), 16u);
}

// A viewer toggles the preview on every camera move: after the first preview
// frame nothing is created again, until the size changes.
TEST_F(RendererTest, PreviewPassesAreMadeOnceAndFollowTheSize) {
    test::build_test_box(scene_);
    Renderer renderer(small_config(kWindowSize, kWindowSize));
    ASSERT_TRUE(renderer.initialize());
    renderer.set_preview_divisor(4);
    renderer.render(scene_, 0);
    const RayTracer* preview = renderer.get_preview_ray_tracer();
    ASSERT_NE(preview, nullptr);
    const GLuint accumulation = preview->get_accumulation_texture();
    const size_t textures = ResourceManager::instance().texture_count();
    for (int move = 0; move < 4; ++move) {
        renderer.set_preview_divisor(1);
        renderer.render(scene_, 0);
        renderer.set_preview_divisor(4);
        renderer.render(scene_, 0);
    }
    EXPECT_EQ(renderer.get_preview_ray_tracer(), preview);
    EXPECT_EQ(preview->get_accumulation_texture(), accumulation);
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures);

    renderer.resize(48, 20);
    EXPECT_EQ(renderer.render(scene_, 0).ray_count, 12u * 5u * 4u);
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures) << "resized, not added";
    renderer.set_preview_divisor(1000);
    EXPECT_EQ(renderer.render(scene_, 0).ray_count, 1u * 1u * 4u) << "at least one pixel";
    {
        test::LogCapture log;
        renderer.set_preview_divisor(0);
        EXPECT_TRUE(log.contains("Invalid preview divisor 0"));
    }
    EXPECT_EQ(renderer.get_preview_divisor(), 1000u);
    renderer.shutdown();
    EXPECT_EQ(renderer.get_preview_ray_tracer(), nullptr);
}

TEST_F(RendererTest, CameraChangeRestartsBothImagesWithoutABvhBuild) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    renderer.set_preview_divisor(2);
    renderer.render(scene_, 0);
    renderer.render(scene_, 0);
    renderer.set_preview_divisor(1);
    renderer.render(scene_, 0);
    EXPECT_EQ(renderer.get_preview_ray_tracer()->get_frame_count(), 2u);
    EXPECT_EQ(renderer.get_ray_tracer()->get_frame_count(), 1u);

    scene_.get_camera()->set_position({0.1f, 1.0f, 3.4f});
    test::LogCapture log;
    renderer.notify_camera_changed();
    EXPECT_TRUE(log.lines().empty()) << "no BVH build for a camera move";
    EXPECT_EQ(renderer.get_preview_ray_tracer()->get_frame_count(), 0u);
    EXPECT_EQ(renderer.get_ray_tracer()->get_frame_count(), 0u);
    EXPECT_TRUE(renderer.get_ray_tracer()->is_bvh_ready());
    EXPECT_FALSE(renderer.get_denoiser()->has_history());
}

// Switching the denoiser, changing the exposure and repainting change what
// the window shows, never the accumulated samples.
TEST_F(RendererTest, DenoiserSwitchExposureAndPresentKeepTheSamples) {
    test::build_test_box(scene_);
    Renderer renderer(small_config(kWindowSize, kWindowSize));
    ASSERT_TRUE(renderer.initialize());
    clear_window({1.0f, 0.0f, 1.0f, 1.0f});
    renderer.present();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(test::read_framebuffer_rgba8(1, 1)[0], glm::u8vec4(255, 0, 255, 255))
        << "nothing to present before the first frame";

    const auto traced = render_into_window(renderer, scene_, 3);
    auto shown_texture = [] {
        GLint name = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return static_cast<GLuint>(name);
    };
    auto present = [&] {
        clear_window({1.0f, 0.0f, 1.0f, 1.0f});
        renderer.present();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return test::read_framebuffer_rgba8(kWindowSize, kWindowSize);
    };
    EXPECT_EQ(present(), traced) << "present repeats the last frame exactly";

    renderer.set_denoiser_enabled(true);
    EXPECT_NE(present(), traced);
    EXPECT_EQ(shown_texture(), renderer.get_denoiser()->get_history_texture());
    renderer.set_denoiser_enabled(false);
    EXPECT_EQ(present(), traced);
    EXPECT_EQ(shown_texture(), renderer.get_output_texture());

    renderer.set_exposure(4.0f);
    const auto bright = present();
    int brighter = 0;
    for (size_t i = 0; i < traced.size(); ++i) {
        brighter += bright[i].g > traced[i].g + 10;
    }
    EXPECT_GT(brighter, static_cast<int>(traced.size() / 2));
    {
        test::LogCapture log;
        renderer.set_exposure(0.0f);
        renderer.set_exposure(std::nanf(""));
        EXPECT_EQ(log.count("Invalid exposure"), 2);
    }
    EXPECT_EQ(renderer.get_exposure(), 4.0f);
    renderer.set_exposure(1.0f);
    EXPECT_EQ(present(), traced);
    EXPECT_EQ(renderer.get_ray_tracer()->get_frame_count(), 3u);

    // A resize takes the shown image with the old textures: nothing to
    // present (and no deleted texture bound) until the next frame.
    renderer.resize(kWindowSize / 2, kWindowSize);
    const auto after_resize = present();
    EXPECT_EQ(after_resize[0], glm::u8vec4(255, 0, 255, 255));
    EXPECT_EQ(after_resize.back(), glm::u8vec4(255, 0, 255, 255));
}

}  // namespace
}  // namespace slv
