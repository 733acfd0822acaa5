#pragma once

// Sub-pixel jitter of the primary hits. An emitting quad whose edges cut
// through pixels: without jitter every pixel holds the value at its centre,
// exactly; with it a pixel the edge crosses converges to the fraction of
// its area the quad covers. Depth 0 (the emission seen), so that each frame
// of a pixel is exactly covered or not. Included by the current- and the
// earlier-revision test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "pbr_render_harness.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

using test::TargetTexture;

constexpr int kSize = 16;
constexpr float kRadiance = 2.0f;
const glm::vec3 kEye(0.0f, 0.0f, 3.0f);
constexpr float kFov = 60.0f;

class PbrJitterTest : public test::GlTest {};

// The quad covers x >= column + fraction_x and y >= row + fraction_y in
// pixel units (x to the right, y up, row 0 at the bottom); a negative column
// or row puts that edge outside the image.
struct EdgeCase {
    const char* name;
    int column;
    float fraction_x;
    int row;
    float fraction_y;
};

constexpr EdgeCase kEdgeCases[] = {
    {"vertical edge a quarter into its pixels", 5, 0.25f, -4, 0.0f},
    {"horizontal edge past the pixel centres", -4, 0.0f, 9, 0.6f},
    {"corner in one pixel", 7, 0.3f, 4, 0.8f},
};

// How much of pixel `index` (one axis) lies at or beyond `edge` (in pixels).
float covered(int index, float edge) {
    return std::clamp(static_cast<float>(index) + 1.0f - edge, 0.0f, 1.0f);
}

// The scene of a case: the quad in the plane z = 0, square on to the camera.
void build_edge_scene(const EdgeCase& edge_case, Scene& scene) {
    const float half_view = kEye.z * std::tan(glm::radians(kFov) * 0.5f);  // at z = 0
    auto world = [&](int index, float fraction) {
        const float pixel = static_cast<float>(index) + fraction;
        return (pixel / kSize * 2.0f - 1.0f) * half_view;
    };
    const float x0 = world(edge_case.column, edge_case.fraction_x);
    const float y0 = world(edge_case.row, edge_case.fraction_y);
    const float far = 4.0f * half_view;
    const uint32_t panel = scene.add_material(
        test::make_material(MaterialType::Emissive, glm::vec3(1.0f), glm::vec3(kRadiance)));
    scene.add_mesh(
        test::make_quad({x0, y0, 0}, {far, y0, 0}, {far, far, 0}, {x0, far, 0}, {0, 0, 1}, panel));
    scene.set_camera(test::make_camera(kEye, {0.0f, 0.0f, 0.0f}, kFov));
}

std::vector<glm::vec4> render(const Scene& scene, bool jitter, int frames) {
    RendererConfig config = test::test_config(kSize, 0);
    config.enable_jitter = jitter;
    Renderer renderer(config);
    EXPECT_TRUE(renderer.initialize());
    TargetTexture target(kSize, kSize);
    return test::render_frames(renderer, scene, target, frames);
}

// The default samples every pixel at its centre: each pixel is exactly the
// quad's radiance or exactly black, frame after frame.
TEST_F(PbrJitterTest, WithoutJitterEveryPixelIsItsCentreValue) {
    for (const EdgeCase& edge_case : kEdgeCases) {
        SCOPED_TRACE(edge_case.name);
        Scene scene;
        build_edge_scene(edge_case, scene);
        const auto image = render(scene, false, 8);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const bool centre_in = x + 0.5f >= edge_case.column + edge_case.fraction_x &&
                                       y + 0.5f >= edge_case.row + edge_case.fraction_y;
                EXPECT_EQ(image[y * kSize + x].x, centre_in ? kRadiance : 0.0f)
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// With jitter a pixel holds the covered fraction of its area after enough
// frames; pixels the edges miss stay exact.
TEST_F(PbrJitterTest, WithJitterEdgePixelsConvergeToTheirCoveredFraction) {
    constexpr int kFrames = 256;
    for (const EdgeCase& edge_case : kEdgeCases) {
        SCOPED_TRACE(edge_case.name);
        Scene scene;
        build_edge_scene(edge_case, scene);
        const auto image = render(scene, true, kFrames);
        int edge_pixels = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const float fraction = covered(x, edge_case.column + edge_case.fraction_x) *
                                       covered(y, edge_case.row + edge_case.fraction_y);
                const float actual = image[y * kSize + x].x / kRadiance;
                if (fraction == 0.0f || fraction == 1.0f) {
                    EXPECT_EQ(actual, fraction) << "pixel (" << x << ", " << y << ")";
                } else {
                    EXPECT_NEAR(actual, fraction, 0.02f) << "pixel (" << x << ", " << y << ")";
                    ++edge_pixels;
                }
            }
        }
        EXPECT_GT(edge_pixels, 0);
    }
}

// A change the tracer finds itself (here the panel's emission) restarts the
// accumulation inside the frame; the G-buffer of that frame must already take
// the restarted sequence's offset, so the image is the one a new renderer
// makes of the changed scene, bit for bit, however many frames came before.
TEST_F(PbrJitterTest, AFrameAfterARestartTakesTheRestartedOffset) {
    constexpr int kFrames = 4;
    const EdgeCase& edge_case = kEdgeCases[2];
    Scene changed;
    build_edge_scene(edge_case, changed);
    const auto fresh = render(changed, true, kFrames);

    for (const int frames_before : {1, 3, 5}) {
        SCOPED_TRACE(std::to_string(frames_before) + " frames before the change");
        Scene scene;
        build_edge_scene(edge_case, scene);
        RendererConfig config = test::test_config(kSize, 0);
        config.enable_jitter = true;
        Renderer renderer(config);
        ASSERT_TRUE(renderer.initialize());
        TargetTexture target(kSize, kSize);
        scene.get_materials()[0]->set_emission(glm::vec3(0.5f * kRadiance));
        test::render_frames(renderer, scene, target, frames_before);
        scene.get_materials()[0]->set_emission(glm::vec3(kRadiance));
        const auto continued = test::render_frames(renderer, scene, target, kFrames);
        for (size_t i = 0; i < fresh.size(); ++i) {
            ASSERT_EQ(continued[i], fresh[i]) << "pixel " << i;
        }
    }
}

}  // namespace
}  // namespace slv
