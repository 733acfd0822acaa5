// The audit must catch every reader of an image store that comes before its
// barrier, and only those: each way of reading is tried without a barrier,
// with every barrier but its own, and with its own.
#include "support/image_store_audit.h"

#include <functional>
#include <string>

#include "support/gl_test_environment.h"

namespace slv::test {
namespace {

// Stores through image unit 0, while the load program below uses unit 1, so binding an image for
// one leaves the other's unit alone.
const char* const kStoreSource = R"(#version 430
layout(local_size_x = 1) in;
layout(binding = 0, rgba32f) uniform writeonly image2D u_stored;
void main() { imageStore(u_stored, ivec2(0), vec4(1.0)); }
)";
// The loaded value goes into a buffer so that the image uniform stays active; the audit finds
// images by walking active uniforms and would miss one the linker had dropped.
const char* const kLoadSource = R"(#version 430
layout(local_size_x = 1) in;
layout(binding = 1, rgba32f) uniform readonly image2D u_loaded;
layout(std430, binding = 0) buffer Sink { vec4 sink; };
void main() { sink = imageLoad(u_loaded, ivec2(0)); }
)";
// Takes no vertex attributes, so a single point can be drawn without any vertex buffer.
const char* const kPointSource = R"(#version 430
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
)";
const char* const kSampleSource = R"(#version 430
uniform sampler2D u_texture;
out vec4 color;
void main() { color = texture(u_texture, vec2(0.5)); }
)";

// The compile status is not looked at here; a shader that fails to compile shows up as a failed
// link in link().
GLuint compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

GLuint link(std::initializer_list<std::pair<GLenum, const char*>> stages) {
    const GLuint program = glCreateProgram();
    for (const auto& [stage, source] : stages) {
        const GLuint shader = compile(stage, source);
        glAttachShader(program, shader);
        // Deleting an attached shader only flags it. It goes away with the program, so TearDown
        // has no shaders to delete.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Not fatal, so the program name is still returned and TearDown can delete it.
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}

GLuint make_texture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The format matches the rgba32f in the shaders and in the glBindImageTexture calls. One texel
    // is enough, as the shaders address ivec2(0).
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 1, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

class ImageStoreAuditTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        store_ = link({{GL_COMPUTE_SHADER, kStoreSource}});
        load_ = link({{GL_COMPUTE_SHADER, kLoadSource}});
        sample_ = link({{GL_VERTEX_SHADER, kPointSource}, {GL_FRAGMENT_SHADER, kSampleSource}});
        texture_ = make_texture();
        other_ = make_texture();
        // A core profile context needs a vertex array bound to draw, even with no attributes.
        glGenVertexArrays(1, &vao_);
        glGenFramebuffers(1, &framebuffer_);
        glGenBuffers(1, &sink_);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, sink_);
        // 16 bytes hold the one vec4 of the load program's Sink block, bound to point 0 below as
        // its layout asks.
        glBufferData(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sink_);
    }
    void TearDown() override {
        // A program still in use would only be flagged by glDeleteProgram, so it is released
        // first.
        glUseProgram(0);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteProgram(store_);
        glDeleteProgram(load_);
        glDeleteProgram(sample_);
        glDeleteTextures(1, &texture_);
        glDeleteTextures(1, &other_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteBuffers(1, &sink_);
        // Called last, so that the glFinish in the base class also covers the deletions above.
        GlTest::TearDown();
    }

    // Leaves store_ in use and texture_ on image unit 0 as write-only. Under an audit, texture_
    // then owes all four barriers.
    void store_into_texture() const {
        glUseProgram(store_);
        glBindImageTexture(0, texture_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
        glDispatchCompute(1, 1, 1);
    }

    GLuint store_ = 0;
    GLuint load_ = 0;
    GLuint sample_ = 0;
    GLuint texture_ = 0;
    GLuint other_ = 0;
    GLuint vao_ = 0;
    GLuint framebuffer_ = 0;
    GLuint sink_ = 0;
};

// Runs five ways of reading against three barrier choices, 15 audits in all. Each read must touch
// texture_ in just one way, because a failing combination expects exactly one violation.
TEST_F(ImageStoreAuditTest, EveryReaderNeedsItsOwnBarrier) {
    struct Case {
        const char* name;
        GLbitfield barrier;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"image load in the next dispatch", GL_SHADER_IMAGE_ACCESS_BARRIER_BIT,
         [&] {
             glUseProgram(load_);
             glBindImageTexture(1, texture_, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
             glDispatchCompute(1, 1, 1);
         }},
        {"texture fetch in a draw", GL_TEXTURE_FETCH_BARRIER_BIT,
         [&] {
             glUseProgram(sample_);
             // Unit 3 is used and unit 0 made active again before the draw, so the audit finds the
             // texture only if it follows the uniform's value.
             glUniform1i(glGetUniformLocation(sample_, "u_texture"), 3);
             glActiveTexture(GL_TEXTURE3);
             glBindTexture(GL_TEXTURE_2D, texture_);
             glActiveTexture(GL_TEXTURE0);
             glBindVertexArray(vao_);
             // The draw call is still audited, but nothing is rasterised, so the default
             // framebuffer stays as it was.
             glEnable(GL_RASTERIZER_DISCARD);
             glDrawArrays(GL_POINTS, 0, 1);
             glDisable(GL_RASTERIZER_DISCARD);
         }},
        {"glGetTexImage", GL_TEXTURE_UPDATE_BARRIER_BIT,
         [&] {
             float texel[4];
             glBindTexture(GL_TEXTURE_2D, texture_);
             // Called directly because read_texture_bytes would issue the very barrier whose
             // absence is being tested.
             glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texel);
             glBindTexture(GL_TEXTURE_2D, 0);
         }},
        {"glCopyImageSubData", GL_TEXTURE_UPDATE_BARRIER_BIT,
         [&] {
             // No shader stores into other_, so the destination owes nothing and only the source
             // can be reported.
             glCopyImageSubData(texture_, GL_TEXTURE_2D, 0, 0, 0, 0, other_, GL_TEXTURE_2D, 0, 0, 0,
                                0, 1, 1, 1);
         }},
        {"glReadPixels of a framebuffer it is attached to", GL_FRAMEBUFFER_BARRIER_BIT,
         [&] {
             float texel[4];
             glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
             glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_,
                                    0);
             glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel);
             // With the default framebuffer bound again, the draw case has no attached textures
             // that could add a second violation.
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
         }},
    };
    constexpr GLbitfield kAll = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                                GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT;
    for (const Case& c : cases) {
        struct Issued {
            const char* name;
            GLbitfield barriers;
            bool allowed;
        };
        // The middle row shows that barriers do not stand in for each other: for the image load it
        // issues texture fetch, texture update and framebuffer, and the read must still be
        // reported.
        for (const Issued& issued : {Issued{"no barrier", 0, false},
                                     Issued{"every barrier but its own", kAll & ~c.barrier, false},
                                     Issued{"its own barrier", c.barrier, true}}) {
            SCOPED_TRACE(std::string(c.name) + " after " + issued.name);
            // A new audit for each combination starts with no stores and no violations. It ends
            // with the loop body, before the next one is made, as two may not live at once.
            ImageStoreAudit audit;
            store_into_texture();
            EXPECT_EQ(audit.written_textures().count(texture_), 1u);
            EXPECT_EQ(audit.missing_barriers(texture_), kAll);
            if (issued.barriers != 0) {
                glMemoryBarrier(issued.barriers);
            }
            c.read();
            // Fatal because the check below reads violations()[0], which must exist.
            ASSERT_EQ(audit.violations().size(), issued.allowed ? 0u : 1u);
            if (!issued.allowed) {
                EXPECT_NE(audit.violations()[0].find("texture " + std::to_string(texture_)),
                          std::string::npos)
                    << audit.violations()[0];
            }
        }
    }
}

// A texture bound but not read by the program, or read but never stored
// into, needs no barrier; once the audit ends, the calls are the loader's own
// again.
TEST_F(ImageStoreAuditTest, OnlyReadsOfStoredImagesCount) {
    {
        ImageStoreAudit audit;
        store_into_texture();
        glUseProgram(load_);
        // texture_ is still on image unit 0 from the store, but the load program has no uniform
        // for that unit, so this dispatch neither reads nor stores it.
        glBindImageTexture(1, other_, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);  // bound, but the program samples nothing
        glDispatchCompute(1, 1, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_TRUE(audit.violations().empty());
        // The store and the load are both counted.
        EXPECT_EQ(audit.dispatch_count(), 2);
    }
    // Taken between audits, so this is the loader's own pointer to compare with.
    const auto dispatch = glad_glDispatchCompute;
    {
        ImageStoreAudit audit;
        EXPECT_NE(glad_glDispatchCompute, dispatch);
    }
    EXPECT_EQ(glad_glDispatchCompute, dispatch);
}

}  // namespace
}  // namespace slv::test
