/*
 * Checks the support code that GL tests build on: the context's version and profile, the error
 * capture, and the readback and object-counting helpers. Each test runs on the GlTest fixture and
 * feeds a helper input whose answer is known in advance.
 */
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"

namespace slv::test {
namespace {

using FixtureTest = GlTest;

TEST_F(FixtureTest, ContextIsCoreProfile43OrNewer) {
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Version 4.3 becomes 43 and 4.6 becomes 46, so one comparison covers both numbers.
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

// If the debug callback ever stopped working, every GL test would pass
// silently; this proves that a real error reaches it.
TEST_F(FixtureTest, DebugCallbackCatchesADeliberateError) {
    // It must be alive before the bad call so that the error is counted here as expected.
    ExpectGlError expect;
    glBindBuffer(0xdead, 0);
    // An ASSERT, because front() below needs at least one message.
    ASSERT_EQ(expect.count(), 1);
    EXPECT_NE(expect.messages().front().find("GL_INVALID_ENUM"), std::string::npos)
        << expect.messages().front();
}

TEST_F(FixtureTest, ReadsBackTexturesAndBuffers) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const float texels[2 * 3 * 4] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 3, 0, GL_RGBA, GL_FLOAT, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    const auto read = read_texture_rgba32f(texture);
    ASSERT_EQ(read.size(), 6u);
    // Texel 5 is column 1 of row 2, so its first float is (2 * 2 + 1) * 4 = 20.
    EXPECT_EQ(read[5], glm::vec4(20, 21, 22, 23));
    EXPECT_EQ(texture_size(texture), glm::ivec3(2, 3, 1));

    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const uint32_t words[3] = {7, 8, 9};
    glBufferData(GL_ARRAY_BUFFER, sizeof(words), words, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Two elements from byte offset 4 skip the 7.
    EXPECT_EQ(read_buffer<uint32_t>(buffer, 2, 4), (std::vector<uint32_t>{8, 9}));

    // Counted while both objects still exist; comparing differences keeps other live objects out
    // of the result.
    const LiveGlObjects before = count_live_gl_objects();
    glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &buffer);
    const LiveGlObjects after = count_live_gl_objects();
    EXPECT_EQ(before.textures - after.textures, 1);
    EXPECT_EQ(before.buffers - after.buffers, 1);
}

}  // namespace
}  // namespace slv::test
