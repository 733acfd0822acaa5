#pragma once

// The demo scene of the linked shell library (gleamroom on the current
// engine, brickroom on the earlier one), traced for many frames: no pixel of
// the output may ever hold a NaN or an infinity.

#include <gtest/gtest.h>

#include "core/pbr_render_harness.h"
#include "demo_scene.h"
#include "shell/demo_shell.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

class PbrDemoSceneTest : public test::GlTest {
  protected:
    void TearDown() override {
        g_scene.reset();
        g_camera.reset();
        GlTest::TearDown();
    }
};

TEST_F(PbrDemoSceneTest, ThousandFramesStayFinite) {
    constexpr int kSize = 32;
    test::build_demo_scene();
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
