// The display transform of the screen-blit program: exposure, the filmic
// curve and the sRGB encoding, with at most one step of 8-bit dither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/glm.hpp>

#include "core/screen_blit.h"
#include "core/shader_manager.h"
#include "pbr_render_harness.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

class PbrDisplayTest : public test::GlTest {};

float filmic(float x) {
    return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

float srgb_encode(float linear) {
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

constexpr int kWidth = 16, kHeight = 8;

// Shows one radiance value per column (a row of 16 texels repeated 8 times,
// so the dither of several pixels averages out) through the screen blit at
// the given exposure, and reads the 8-bit result back.
std::vector<glm::u8vec4> display(const std::vector<float>& values, float exposure) {
    std::vector<glm::vec4> pixels;
    for (int y = 0; y < kHeight; ++y) {
        for (float v : values) pixels.push_back(glm::vec4(v, v, v, 1.0f));
    }
    test::TargetTexture source(kWidth, kHeight);
    glBindTexture(GL_TEXTURE_2D, source.name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    GLuint colour = 0, framebuffer = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);

    ShaderManager shaders;
    EXPECT_TRUE(shaders.initialize());
    ScreenBlit blit;
    EXPECT_TRUE(blit.initialize(shaders.get_screen_blit_shader()));
    blit.set_exposure(exposure);
    blit.blit(source.name(), 0, 0, kWidth, kHeight);
    const auto shown = test::read_framebuffer_rgba8(kWidth, kHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &colour);
    return shown;
}

TEST_F(PbrDisplayTest, RadianceIsToneMappedAndSrgbEncoded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.0f,  0.002f, 0.01f, 0.05f, 0.1f, 0.2f,  0.35f, 0.5f,
                                       0.75f, 1.0f,   1.5f,  2.0f,  4.0f, 15.0f, 1e6f,  nan};
    const auto shown = display(values, 1.0f);

    double previous = -1.0;
    for (int x = 0; x < kWidth; ++x) {
        double mean = 0.0;
        for (int y = 0; y < kHeight; ++y) {
            const glm::u8vec4 p = shown[y * kWidth + x];
            const float v = values[x];
            const float expected = std::isnan(v) ? 0.0f : 255.0f * srgb_encode(filmic(v));
            EXPECT_NEAR(p.r, expected, 1.6f) << "radiance " << v << " at row " << y;
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.a, 255);
            mean += p.r / double(kHeight);
        }
        if (x + 1 < kWidth) {
            EXPECT_GE(mean, previous) << "the curve must not fall at radiance " << values[x];
            previous = mean;
        }
    }
}

// Exposure scales the radiance before the curve, so the picture at exposure
// e of radiance v is the picture at exposure 1 of e * v: a scale applied
// after the curve (or not at all) misses by far more than the dither.
TEST_F(PbrDisplayTest, ExposureScalesTheRadianceBeforeTheCurve) {
    const std::vector<float> values = {0.0f, 0.01f, 0.03f, 0.05f, 0.1f, 0.15f, 0.2f, 0.3f,
                                       0.4f, 0.5f,  0.7f,  1.0f,  1.5f, 2.0f,  3.0f, 5.0f};
    for (const float exposure : {0.25f, 2.0f, 8.0f}) {
        SCOPED_TRACE(exposure);
        const auto shown = display(values, exposure);
        for (int x = 0; x < kWidth; ++x) {
            const float expected = 255.0f * srgb_encode(filmic(exposure * values[x]));
            for (int y = 0; y < kHeight; ++y) {
                EXPECT_NEAR(shown[y * kWidth + x].r, expected, 1.6f) << "radiance " << values[x];
            }
        }
    }
}

}  // namespace
}  // namespace slv
