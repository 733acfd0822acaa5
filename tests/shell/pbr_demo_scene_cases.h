#pragma once

// The demo scene of the linked shell library (gleamroom on the current
// engine, brickroom on the earlier one), traced for many frames: no pixel of
// the output may ever hold a NaN or an infinity.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pbr_render_harness.h"
#include "shell/demo_shell.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

class PbrDemoSceneTest : public test::GlTest {
  protected:
    void TearDown() override {
        g_scene.reset();
        g_camera.reset();
        GlTest::TearDown();
    }
};

// Builds the scene with the source tree as working directory, so brickroom
// finds its brick images there; shaders still come from the test's own run
// directory, which is restored before the renderer starts.
void build_demo_scene() {
    const fs::path previous = fs::current_path();
    fs::current_path(fs::path(__FILE__).parent_path().parent_path().parent_path());
    setup_cornell_box();
    fs::current_path(previous);
}

TEST_F(PbrDemoSceneTest, ThousandFramesStayFinite) {
    constexpr int kSize = 32;
    build_demo_scene();
    ASSERT_TRUE(g_scene);
    Renderer renderer(test::test_config(kSize, 4));
    ASSERT_TRUE(renderer.initialize());
    test::TargetTexture target(kSize, kSize);
    for (int batch = 0; batch < 4; ++batch) {
        const auto image = test::render_frames(renderer, *g_scene, target, 250);
        float brightest = 0.0f;
        for (size_t i = 0; i < image.size(); ++i) {
            ASSERT_TRUE(test::is_finite(image[i]))
                << "pixel " << i << " after " << 250 * (batch + 1) << " frames";
            brightest = std::max(brightest, image[i].x);
        }
        EXPECT_GT(brightest, 0.0f);
    }
}

}  // namespace
}  // namespace slv
