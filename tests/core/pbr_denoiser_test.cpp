// The denoise program: an edge-preserving spatial filter blended with the
// previous result. Driven through the engine's Denoiser pass with inputs made
// here, so every expected value is known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/denoiser.h"
#include "core/shader_manager.h"
#include "pbr_render_harness.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

constexpr int kSize = 32;

class PbrDenoiserTest : public test::GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;  // no context
        }
        ASSERT_TRUE(shaders_.initialize());
        ASSERT_TRUE(denoiser_.initialize(shaders_.get_denoise_shader()));
    }
    void upload(const test::TargetTexture& texture, const std::vector<glm::vec4>& pixels) {
        glBindTexture(GL_TEXTURE_2D, texture.name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    ShaderManager shaders_;
    Denoiser denoiser_{kSize, kSize};
};

// Deterministic noise in [-1, 1].
float noise(int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xFFFFu) / 32767.5f - 1.0f;
}

// A red and a white wall meeting at column 16: the edge stays sharp (a few
// per cent of the other wall at most leaks into the pixels beside it), and
// 20 % noise on a wall is smoothed.
TEST_F(PbrDenoiserTest, SmoothsNoiseWithoutSmearingAColourEdge) {
    const glm::vec3 red(0.65f, 0.05f, 0.05f), white(0.73f);
    auto wall = [&](int x) { return x < kSize / 2 ? red : white; };
    std::vector<glm::vec4> edge(kSize * kSize), noisy(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            edge[y * kSize + x] = glm::vec4(wall(x), 1.0f);
            noisy[y * kSize + x] = glm::vec4(wall(x) * (1.0f + 0.2f * noise(x, y)), 1.0f);
        }
    }
    test::TargetTexture edge_texture(kSize, kSize), noisy_texture(kSize, kSize);
    upload(edge_texture, edge);
    upload(noisy_texture, noisy);
    const auto sharp = test::read_texture_rgba32f(denoiser_.denoise(edge_texture.name(), 1, 0.0f));
    const auto smooth =
        test::read_texture_rgba32f(denoiser_.denoise(noisy_texture.name(), 1, 0.0f));

    const float wall_difference = glm::length(white - red);
    double input_error = 0.0, output_error = 0.0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const glm::vec3 base = wall(x);
            EXPECT_LT(glm::length(glm::vec3(sharp[y * kSize + x]) - base), 0.05f * wall_difference)
                << "pixel (" << x << ", " << y << ")";
            if (std::abs(x - kSize / 2) > 2) {
                const glm::vec3 in = glm::vec3(noisy[y * kSize + x]) - base;
                const glm::vec3 out = glm::vec3(smooth[y * kSize + x]) - base;
                input_error += glm::dot(in, in);
                output_error += glm::dot(out, out);
            }
        }
    }
    EXPECT_LT(output_error, 0.6 * input_error);
}

// In temporal mode the result is (1 - w) * filtered + w * previous result.
TEST_F(PbrDenoiserTest, BlendsThePreviousResultByTheTemporalWeight) {
    test::TargetTexture first(kSize, kSize), second(kSize, kSize);
    upload(first, std::vector<glm::vec4>(kSize * kSize, glm::vec4(1.0f, 2.0f, 4.0f, 1.0f)));
    upload(second, std::vector<glm::vec4>(kSize * kSize, glm::vec4(2.0f, 4.0f, 8.0f, 1.0f)));
    denoiser_.denoise(first.name(), 1, 0.25f);
    const auto output = test::read_texture_rgba32f(denoiser_.denoise(second.name(), 1, 0.25f));
    for (const glm::vec4& v : output) {
        ASSERT_NEAR(v.r, 0.75f * 2.0f + 0.25f * 1.0f, 1e-5f);
        ASSERT_NEAR(v.g, 0.75f * 4.0f + 0.25f * 2.0f, 1e-5f);
        ASSERT_NEAR(v.b, 0.75f * 8.0f + 0.25f * 4.0f, 1e-5f);
    }
}

// Non-finite input texels are left out of the filter and never written.
TEST_F(PbrDenoiserTest, NonFiniteInputNeverReachesTheOutput) {
    std::vector<glm::vec4> input(kSize * kSize, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    input[5 * kSize + 5] = glm::vec4(std::numeric_limits<float>::quiet_NaN());
    input[5 * kSize + 6] = glm::vec4(std::numeric_limits<float>::infinity());
    test::TargetTexture texture(kSize, kSize);
    upload(texture, input);
    const auto output = test::read_texture_rgba32f(denoiser_.denoise(texture.name(), 2, 0.0f));
    for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_TRUE(test::is_finite(output[i])) << "pixel " << i;
    }
    EXPECT_NEAR(output[5 * kSize + 4].r, 0.5f, 1e-5f);
}

}  // namespace
}  // namespace slv
