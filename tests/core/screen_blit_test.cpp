/*
 * Draws a 4 x 4 pattern texture into the 64 x 64 window and reads the pixels back to see where
 * each texel landed. The fixture compiles a textured-quad program, fills the texture and clears
 * the window; a test then hands the program to its own ScreenBlit, draws and compares. Pixels
 * outside the drawn columns must keep the clear colour, so a quad of the wrong width fails too.
 * Captured log messages check the refusal paths. TearDown compares registry and GL object counts
 * with those from SetUp, so a ScreenBlit must have given its buffer back once the test body ends.
 */
#include "core/screen_blit.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

const char* const kVertexSource = R"(#version 430 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_tex_coord;
out vec2 v_tex_coord;
void main() {
    v_tex_coord = a_tex_coord;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";
const char* const kFragmentSource = R"(#version 430 core
in vec2 v_tex_coord;
uniform sampler2D u_texture;
out vec4 color;
void main() { color = texture(u_texture, v_tex_coord); }
)";

// The test window's default framebuffer.
constexpr int kWindowSize = 64;
// Divides the blit widths used here evenly, so texel borders fall on pixel borders: widths 64, 32
// and 16 give 16, 8 and 4 pixels per texel.
constexpr int kTexels = 4;

// Texel (x, y) holds (x / 3, y / 3, 0.5), so every read-back pixel tells
// which texel landed there; row 0 is the bottom row.
glm::u8vec4 expected_texel(int x, int y) {
    return glm::u8vec4(static_cast<uint8_t>(x * 85), static_cast<uint8_t>(y * 85), 128, 255);
}

GLuint make_pattern_texture() {
    TextureDescription desc{};
    desc.width = kTexels;
    desc.height = kTexels;
    desc.format = TextureFormat::RGBA32F;
    // Nearest filtering gives each window pixel the colour of one texel. A blending filter would
    // mix neighbours near the texel borders and break the comparison.
    desc.filter = TextureFilter::Nearest;
    desc.wrap = TextureWrap::ClampToEdge;
    const GLuint texture = ResourceManager::instance().create_texture(desc);
    std::vector<glm::vec4> texels;
    // x runs fastest and row 0 comes first, the order in which glTexSubImage2D reads the data, so
    // texels[5] is texel (1, 1).
    for (int y = 0; y < kTexels; ++y) {
        for (int x = 0; x < kTexels; ++x) {
            texels.emplace_back(x / 3.0f, y / 3.0f, 128.0f / 255.0f, 1.0f);
        }
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTexels, kTexels, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

bool near(const glm::u8vec4& a, const glm::u8vec4& b) {
    for (int c = 0; c < 4; ++c) {
        // One step of difference per channel is allowed because the float texels are rounded to 8
        // bits on their way into the window.
        if (std::abs(int{a[c]} - int{b[c]}) > 1) return false;
    }
    return true;
}

class ScreenBlitTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        // The counts are taken before the shader and the texture exist; TearDown destroys both
        // before it compares.
        live_before_ = test::count_live_gl_objects();
        textures_before_ = ResourceManager::instance().texture_count();
        buffers_before_ = ResourceManager::instance().buffer_count();
        shader_ = std::make_shared<Shader>();
        // A failed compile ends SetUp here and skips the test body, but TearDown still runs, with
        // texture_ left at 0.
        ASSERT_TRUE(shader_->compile(kVertexSource, kFragmentSource));
        texture_ = make_pattern_texture();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWindowSize, kWindowSize);
        clear_window();
    }
    void TearDown() override {
        ResourceManager::instance().destroy_texture(texture_);
        // A program that is current is only marked for deletion and keeps its name, so it is
        // unbound first; otherwise the live object count could still include it.
        glUseProgram(0);
        shader_.reset();
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_);
        EXPECT_EQ(test::count_live_gl_objects().total(), live_before_.total()) << "leaked";
        test::GlTest::TearDown();
    }

    static void clear_window() {
        // Magenta cannot be mistaken for the pattern: its blue is 255, while the texels all have
        // 128.
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The window's pixels in the rectangle (x0, width) x (full height) show
    // the pattern stretched over it; every other pixel keeps the clear colour.
    static void expect_pattern_in_columns(int x0, int width) {
        const auto pixels = test::read_framebuffer_rgba8(kWindowSize, kWindowSize);
        for (int y = 0; y < kWindowSize; ++y) {
            for (int x = 0; x < kWindowSize; ++x) {
                // With x0 = 16 and width = 32, pixel x = 24 is inside and maps to texel column 8 *
                // 4 / 32 = 1. A width of 0 puts no pixel inside, so the division by width is not
                // reached and the whole window must show the clear colour.
                const bool inside = x >= x0 && x < x0 + width;
                const glm::u8vec4 expected =
                    inside ? expected_texel((x - x0) * kTexels / width, y * kTexels / kWindowSize)
                           : glm::u8vec4(255, 0, 255, 255);
                // The fatal assertion leaves this helper at the first wrong pixel, which keeps a
                // bad blit from printing thousands of failures. The calling test carries on.
                ASSERT_TRUE(near(pixels[y * kWindowSize + x], expected))
                    << "pixel " << x << "," << y << " is " << int{pixels[y * kWindowSize + x].x}
                    << "," << int{pixels[y * kWindowSize + x].y} << ","
                    << int{pixels[y * kWindowSize + x].z};
            }
        }
    }

    std::shared_ptr<Shader> shader_;
    GLuint texture_ = 0;
    test::LiveGlObjects live_before_;
    size_t textures_before_ = 0;
    size_t buffers_before_ = 0;
};

TEST_F(ScreenBlitTest, FullscreenBlitShowsRowZeroAtTheBottom) {
    ScreenBlit blit;
    {
        test::LogCapture log;
        ASSERT_TRUE(blit.initialize(shader_));
        EXPECT_TRUE(log.contains("ScreenBlit initialized successfully"));
    }
    // Initialising registers exactly one buffer with the resource manager.
    EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_ + 1);
    blit.blit_fullscreen(texture_);
    expect_pattern_in_columns(0, kWindowSize);

    // vao starts at -1, as sampler_unit does below, because the expected value is 0 and a query
    // that wrote nothing must not pass.
    GLint program = 0, active = 0, bound = 0, vao = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_EQ(static_cast<GLuint>(program), shader_->get_program());
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(bound), texture_);
    EXPECT_EQ(vao, 0);
    GLint sampler_unit = -1;
    glGetUniformiv(shader_->get_program(),
                   glGetUniformLocation(shader_->get_program(), "u_texture"), &sampler_unit);
    EXPECT_EQ(sampler_unit, 0);
}

TEST_F(ScreenBlitTest, BlitHonoursTheCallersViewport) {
    ScreenBlit blit;
    ASSERT_TRUE(blit.initialize(shader_));
    // The full-screen quad fills the viewport, not the window, so the pattern has to be squeezed
    // into columns 16 to 47.
    glViewport(16, 0, 32, kWindowSize);
    blit.blit_fullscreen(texture_);
    expect_pattern_in_columns(16, 32);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 16);
    EXPECT_EQ(viewport[2], 32);

    // glClear ignores the viewport, so this wipes the whole window although the viewport is still
    // 32 pixels wide.
    clear_window();
    blit.blit(texture_, 8, 0, 16, kWindowSize);
    expect_pattern_in_columns(8, 16);
}

// The quad ignores the depth buffer (a depth test that rejects everything
// does not stop it) and leaves depth testing on in any case.
TEST_F(ScreenBlitTest, DrawsRegardlessOfDepthAndLeavesDepthTestingOn) {
    ScreenBlit blit;
    ASSERT_TRUE(blit.initialize(shader_));
    for (bool depth_before : {false, true}) {
        SCOPED_TRACE(depth_before);
        clear_window();
        if (depth_before) {
            glEnable(GL_DEPTH_TEST);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        // GL_NEVER rejects every fragment while depth testing is on, so the pattern can only
        // appear if the blit draws with the test off. The default GL_LESS is put back before the
        // checks.
        glDepthFunc(GL_NEVER);
        blit.blit_fullscreen(texture_);
        glDepthFunc(GL_LESS);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        expect_pattern_in_columns(0, kWindowSize);
    }
}

TEST_F(ScreenBlitTest, WrongStateIsReportedAndNothingIsDrawn) {
    ScreenBlit blit;
    {
        test::LogCapture log;
        blit.blit_fullscreen(texture_);
        EXPECT_TRUE(log.contains("ScreenBlit not initialized"));
    }
    ASSERT_TRUE(blit.initialize(shader_));
    {
        const size_t buffers = ResourceManager::instance().buffer_count();
        test::LogCapture log;
        // The second call reports success yet must not adopt its argument. That shader is
        // unlinked, so a blit that had switched to it could not show the pattern below.
        EXPECT_TRUE(blit.initialize(std::make_shared<Shader>()));
        EXPECT_TRUE(log.contains("ScreenBlit already initialized"));
        EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers);
    }
    blit.blit_fullscreen(texture_);  // still the first shader
    expect_pattern_in_columns(0, kWindowSize);

    // Releasing twice must be harmless, and the buffer count must return to its starting value.
    blit.release();
    blit.release();
    EXPECT_FALSE(blit.is_initialized());
    EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_);
    clear_window();
    {
        test::LogCapture log;
        blit.blit_fullscreen(texture_);
        EXPECT_TRUE(log.contains("ScreenBlit not initialized"));
    }
    // A width of 0 asks for an untouched window.
    expect_pattern_in_columns(0, 0);
}

// Without its program the blit would draw the quad with whatever program is
// current; it draws nothing instead.
TEST_F(ScreenBlitTest, UnlinkedShaderDrawsNothing) {
    const struct {
        const char* name;
        std::shared_ptr<Shader> shader;
    } cases[] = {{"empty pointer", nullptr}, {"unlinked", std::make_shared<Shader>()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenBlit blit;
        // Initialising accepts a null or unlinked shader; the refusal comes only when drawing.
        EXPECT_TRUE(blit.initialize(c.shader));
        shader_->use();  // a program that would happily draw the quad
        test::LogCapture log;
        blit.blit_fullscreen(texture_);
        EXPECT_TRUE(log.contains("Screen blit shader not loaded"));
        log.stop();
        expect_pattern_in_columns(0, 0);
    }
}

}  // namespace
}  // namespace slv
