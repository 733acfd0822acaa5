#pragma once

// The renderer's frames: what a frame draws, where it goes and what it binds.

#include "renderer_fixture.h"

namespace slv {
namespace {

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
    ASSERT_EQ(compiled_engine_revision(), this_revision().revision);
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const GBuffer& gbuffer = *renderer.get_gbuffer();
    const GLuint target = make_target();
    // A unit outside this revision's layout: a marker there must survive.
    const GLuint marker = renderer.get_output_texture();
    glBindImageTexture(this_revision().unused_unit, marker, 0, GL_FALSE, 0, GL_READ_ONLY,
                       GL_RGBA32F);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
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
            {this_revision().attachment5_unit, gbuffer.get_texture(5)},
            {3, c.destination},
            {4, renderer.get_ray_tracer()->get_accumulation_texture()},
            {5, gbuffer.get_texture(3)},
            {6, gbuffer.get_texture(4)},
            {this_revision().attachment6_unit, gbuffer.get_texture(6)},
            {this_revision().unused_unit, marker},
        };
        for (const auto& u : units) {
            EXPECT_EQ(image_unit_name(u.unit), u.name) << "image unit " << u.unit;
        }
        EXPECT_NE(storage_binding(2), 0u) << "BVH nodes";
        EXPECT_NE(storage_binding(3), 0u) << "BVH triangles";
        EXPECT_EQ(storage_binding(4) != 0u, this_revision().attribute_buffer)
            << "the attribute buffer of the current layout";
    }
}

// A few frames of `scene` drawn into a G-buffer and traced by a ray tracer
// of `renderer`'s programs: with the program's variants for scenes that lack
// some of what it shades, or without them (the full program for every scene).
struct TracedFrames {
    std::vector<glm::vec4> texels;
    bool full_program = false;  // whether the last frame took the full program
};

TracedFrames trace_frames(const Renderer& renderer, const Scene& scene,
                          std::shared_ptr<TracingProgramVariants> variants) {
    const ShaderManager& shaders = *renderer.get_shader_manager();
    GBuffer gbuffer(kSize, kSize);
    RayTracerConfig config;
    config.max_depth = 3;
    RayTracer tracer(kSize, kSize, config);
    EXPECT_TRUE(gbuffer.initialize());
    EXPECT_TRUE(tracer.initialize(shaders.get_raytracing_shader()));
    tracer.set_program_variants(std::move(variants));
    TextureHandle output(
        ResourceManager::instance().create_texture(kSize, kSize, TextureFormat::RGBA32F));
    for (int frame = 0; frame < 3; ++frame) {
        tracer.sync_scene(scene);
        gbuffer.set_jitter(tracer.get_jitter());
        gbuffer.render(scene, *shaders.get_gbuffer_shader());
        tracer.trace(scene, gbuffer, output.get());
    }
    TracedFrames frames;
    frames.texels = test::read_texture_rgba32f(output.get());
    frames.full_program = tracer.get_traced_program() == shaders.get_raytracing_shader().get();
    return frames;
}

std::shared_ptr<Texture> make_checker_map() {
    std::vector<glm::u8vec4> texels(16, glm::u8vec4(255, 60, 20, 255));
    for (size_t i = 0; i < texels.size(); i += 3) {
        texels[i] = glm::u8vec4(30, 200, 255, 255);
    }
    auto map = std::make_shared<Texture>();
    EXPECT_TRUE(map->create(4, 4, TextureFormat::RGBA8));
    EXPECT_TRUE(map->upload(texels.data(), 4, 4, TextureFormat::RGBA8));
    return map;
}

void add_glass_pane(Scene& scene) {
    auto glass = std::make_shared<Material>();
    glass->set_type(MaterialType::Dielectric);
    glass->set_albedo(glm::vec3(1.0f));
    glass->set_ior(1.5f);
    glass->set_roughness(0.3f);  // rough: light samples refract through it too
    auto pane = test::make_quad({-0.7f, 0.1f, 0.3f}, {0.5f, 0.1f, 0.5f}, {0.5f, 1.5f, 0.5f},
                                {-0.7f, 1.5f, 0.3f}, scene.add_material(glass));
    pane->upload_to_gpu();
    scene.add_mesh(pane);
}

// A scene that lacks texture maps, an environment or dielectrics is traced
// by a variant of the program without their code, which gives the image the
// full program gives; one that has all three takes the full program. Each
// feature is one that changes the image, so a variant that left out what
// its scene has would show.
TEST_F(RendererTest, ScenesLackingAFeatureTakeAProgramWithoutItsCode) {
    struct Case {
        const char* name;
        bool maps, environment, dielectrics;
    };
    const Case cases[] = {
        {"none of them", false, false, false},  {"a texture map", true, false, false},
        {"an environment", false, true, false}, {"a glass pane", false, false, true},
        {"all three", true, true, true},
    };
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    auto variants = std::make_shared<TracingProgramVariants>(ShaderManager::kRayTracingProgramPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::build_test_box(scene);
        if (c.maps) {
            scene.get_materials()[0]->set_albedo_texture(make_checker_map());
        }
        if (c.environment) {
            scene.set_environment_light(
                std::make_shared<EnvironmentLight>(glm::vec3(0.4f, 0.6f, 1.0f)));
        }
        if (c.dielectrics) {
            add_glass_pane(scene);
        }
        const TracedFrames full = trace_frames(renderer, scene, nullptr);
        test::LogCapture log;
        const TracedFrames trimmed = trace_frames(renderer, scene, variants);
        // A variant is given only the uniforms it has.
        EXPECT_FALSE(log.contains("not found")) << log.stop();
        EXPECT_EQ(trimmed.full_program, c.maps && c.environment && c.dielectrics);
        EXPECT_TRUE(full.full_program);
        ASSERT_EQ(trimmed.texels.size(), full.texels.size());
        double brightest = 0.0;
        for (size_t i = 0; i < full.texels.size(); ++i) {
            for (int channel = 0; channel < 3; ++channel) {
                const float expected = full.texels[i][channel];
                brightest = std::max(brightest, double{expected});
                ASSERT_NEAR(trimmed.texels[i][channel], expected, 1e-5f * std::max(1.0f, expected))
                    << "texel " << i << " channel " << channel;
            }
        }
        EXPECT_GT(brightest, 0.0);
    }
}

// Every pixel of a frame is traced, however much work the frame is: the
// tracer's invocations take their pixels from a queue, and llvmpipe ends
// every loop of an invocation once they have turned 65,535 times in all. An
// invocation that took pixels until the queue ran dry lost the ones it held
// (whole SIMD groups of them, a few every frame at this size).
TEST_F(RendererTest, EveryPixelOfALongFrameIsTraced) {
    constexpr uint32_t kLongSide = 256;
    test::build_test_box(scene_);
    RendererConfig config = small_config(kLongSide, kLongSide);
    config.max_depth = 64;
    Renderer renderer(config);
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target(kLongSide, kLongSide);
    const std::vector<glm::vec4> unwritten(kLongSide * kLongSide, glm::vec4(-1.0f));
    glBindTexture(GL_TEXTURE_2D, target);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kLongSide, kLongSide, GL_RGBA, GL_FLOAT,
                    unwritten.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    renderer.render(scene_, target);
    const auto image = test::read_texture_rgba32f(target);
    for (size_t i = 0; i < image.size(); ++i) {
        ASSERT_EQ(image[i].a, 1.0f) << "pixel " << i << " was not traced";
    }
}

// The variants are built on the first frame that needs one, from the files
// the renderer found when it started: an application that has changed its
// working directory since still gets them.
TEST_F(RendererTest, VariantsBuiltAfterTheWorkingDirectoryMovedReadTheStartingFiles) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const fs::path start = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    test::LogCapture log;
    const GLuint target = make_target();
    renderer.render(scene_, target);
    fs::current_path(start);
    EXPECT_FALSE(log.contains("No ray-tracing program")) << log.stop();
    const Shader* traced = renderer.get_ray_tracer()->get_traced_program();
    EXPECT_NE(traced, renderer.get_shader_manager()->get_raytracing_shader().get());
    EXPECT_GT(image_stats(target).mean, 0.0f);
}

}  // namespace
}  // namespace slv
