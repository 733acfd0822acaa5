/*
 * Checks framebuffers made through the one ResourceManager instance: how they are created,
 * queried, refused and destroyed. Each test asks the registry for a framebuffer, then compares its
 * records and return values with captured log lines and, in the first test, with what OpenGL
 * itself reports. Attachments are textures recorded in the same registry, so texture_count() shows
 * whether they come and go with their framebuffer. The registry is shared and the counts are
 * exact, so a test that makes a framebuffer also destroys it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "resource/resource_gl_test.h"
#include "resource/resource_manager.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

using FramebufferTest = ResourceGlTest;

ResourceManager& registry() { return ResourceManager::instance(); }

// Asks OpenGL rather than the registry which object is attached. It leaves framebuffer 0 bound, so
// a caller must bind its own again afterwards. A failed query writes nothing, and the -1 then
// matches no texture name.
GLint attachment_name(GLuint framebuffer, GLenum attachment) {
    GLint name = -1;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return name;
}

TEST_F(FramebufferTest, TwoColourAttachmentsAndDepthAreMadeAndDestroyedTogether) {
    // Stays in scope to the end, because debug lines are counted both at creation and at
    // destruction.
    const DebugLogLevel debug;
    uint32_t framebuffer = 0;
    {
        LogCapture log;
        framebuffer = registry().create_framebuffer({8, 4, true, 2});
        ASSERT_NE(framebuffer, 0u);
        EXPECT_EQ(log.count("[debug] Framebuffer created: " + std::to_string(framebuffer)), 1);
    }
    EXPECT_TRUE(registry().is_framebuffer_valid(framebuffer));
    const auto* record = registry().find_framebuffer(framebuffer);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 8u);
    EXPECT_EQ(record->height, 4u);
    ASSERT_EQ(record->color_attachments.size(), 2u);

    const uint32_t colors[2] = {registry().get_framebuffer_color_attachment(framebuffer, 0),
                                registry().get_framebuffer_color_attachment(framebuffer, 1)};
    const uint32_t depth = registry().get_framebuffer_depth_attachment(framebuffer);
    for (const uint32_t color : colors) {
        const auto* texture = registry().find_texture(color);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, TextureFormat::RGBA32F);
        EXPECT_EQ(texture_size(color), glm::ivec3(8, 4, 1));
    }
    ASSERT_NE(registry().find_texture(depth), nullptr);
    EXPECT_EQ(registry().find_texture(depth)->format, TextureFormat::Depth24Stencil8);
    EXPECT_EQ(attachment_name(framebuffer, GL_COLOR_ATTACHMENT0), static_cast<GLint>(colors[0]));
    EXPECT_EQ(attachment_name(framebuffer, GL_COLOR_ATTACHMENT1), static_cast<GLint>(colors[1]));
    // This combined query succeeds only when depth and stencil hold the same object, as a
    // Depth24Stencil8 texture should.
    EXPECT_EQ(attachment_name(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT), static_cast<GLint>(depth));
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    // Both attachments are draw buffers: clearing draw buffer 1 reaches colour 1.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Draw buffers are state of the bound framebuffer, so the bind has to come before this query
    // and the clear.
    GLint draw_buffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER1, &draw_buffer);
    EXPECT_EQ(draw_buffer, GL_COLOR_ATTACHMENT1);
    // These values are exact in binary floating point and the texture is RGBA32F, so the texel can
    // be compared with ==.
    const float clear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    glClearBufferfv(GL_COLOR, 1, clear);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(read_texture_rgba32f(colors[1]).front(), glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));

    LogCapture log;
    registry().destroy_framebuffer(framebuffer);
    // Two colour textures, one depth texture and the framebuffer give 3 + 1 = 4 lines; the total
    // rules out any further message.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.count("[debug] Texture destroyed: "), 3);
    EXPECT_EQ(log.count("[debug] Framebuffer destroyed: " + std::to_string(framebuffer)), 1);
    EXPECT_EQ(glIsFramebuffer(framebuffer), GL_FALSE);
    for (const uint32_t texture : {colors[0], colors[1], depth}) {
        EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    }
}

TEST_F(FramebufferTest, WithoutDepthTheDepthAttachmentIsZero) {
    const uint32_t framebuffer = registry().create_framebuffer({4, 4, false, 1});
    ASSERT_NE(framebuffer, 0u);
    LogCapture log;
    // Zero is a regular answer here and logs nothing, unlike the same query on an unknown handle,
    // which logs an error.
    EXPECT_EQ(registry().get_framebuffer_depth_attachment(framebuffer), 0u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(registry().texture_count(), 1u);
    registry().destroy_framebuffer(framebuffer);
}

TEST_F(FramebufferTest, IncompleteOrImpossibleFramebuffersLeaveNothingBehind) {
    struct Case {
        const char* name;
        FramebufferDescription desc;
        const char* message;
    };
    // The zero-size case asks for two colour textures and a depth texture, so it also shows that a
    // failed creation keeps none of them.
    const Case cases[] = {
        {"no attachment at all", {4, 4, false, 0}, "[error] Framebuffer is not complete!"},
        {"zero size", {0, 0, true, 2}, "[error] Framebuffer is not complete!"},
        {"more attachments than the driver has",
         {4, 4, false, 64},
         "[error] Too many color attachments: 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(registry().create_framebuffer(c.desc), 0u);
        EXPECT_EQ(log.count(c.message), 1);
        // The counts are absolute, so something left by one case would fail the following ones
        // too.
        EXPECT_EQ(registry().texture_count(), 0u);
        EXPECT_EQ(registry().framebuffer_count(), 0u);
    }
}

TEST_F(FramebufferTest, QueriesAndDestroyRejectUnknownHandlesAndIndices) {
    const uint32_t framebuffer = registry().create_framebuffer({2, 2, false, 2});
    LogCapture log;
    // With two attachments the valid indices are 0 and 1, which makes 2 the first one out of
    // range.
    EXPECT_EQ(registry().get_framebuffer_color_attachment(framebuffer, 2), 0u);
    EXPECT_EQ(registry().get_framebuffer_color_attachment(777, 0), 0u);
    EXPECT_EQ(registry().get_framebuffer_depth_attachment(777), 0u);
    registry().destroy_framebuffer(777);
    EXPECT_EQ(log.count("[error] Color attachment index out of range: 2"), 1);
    // One line from each of the two getters; destroying 777 gives a warning instead, so it does
    // not add a third.
    EXPECT_EQ(log.count("[error] Invalid framebuffer handle: 777"), 2);
    EXPECT_EQ(log.count("[warning] Attempting to destroy unknown framebuffer: 777"), 1);
    registry().destroy_framebuffer(framebuffer);
}

}  // namespace
}  // namespace slv::test
