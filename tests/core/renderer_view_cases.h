#pragma once

// What interactive viewers use: the reduced-resolution preview, camera-only
// changes, the denoiser switch, exposure and repainting.

#include "renderer_fixture.h"

namespace slv {
namespace {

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
// frame and the first full-size one (each tracer builds its BVH, with the
// BVH's texel views, on its first frame) nothing is created again, until the
// size changes.
TEST_F(RendererTest, PreviewPassesAreMadeOnceAndFollowTheSize) {
    test::build_test_box(scene_);
    Renderer renderer(small_config(kWindowSize, kWindowSize));
    ASSERT_TRUE(renderer.initialize());
    renderer.set_preview_divisor(4);
    renderer.render(scene_, 0);
    renderer.set_preview_divisor(1);
    renderer.render(scene_, 0);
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
