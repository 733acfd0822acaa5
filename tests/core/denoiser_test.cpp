/*
 * Runs Denoiser on a real GL context with a small compute shader whose output is plain arithmetic
 * on its inputs, so a read-back tells which textures, radius and weight a dispatch used. The tests
 * share one compiled shader and one input texture from the fixture, while each makes its own
 * Denoiser as a local. After a call to denoise they look at the image units and uniforms it left
 * set, the texels it wrote and a work-group counter in a storage buffer. The fixture compares
 * texture and GL object counts from before and after the test body, so a leak fails the test too.
 */
#include "core/denoiser.h"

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

// Adds the history to the input when told it has one, so read-backs show
// which texture was fed through unit 2; counts its work groups at storage
// binding 7.
const char* const kDenoiseSource = R"(#version 430 core
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0, rgba32f) readonly uniform image2D u_input;
layout(binding = 1, rgba32f) writeonly uniform image2D u_output;
layout(binding = 2, rgba32f) readonly uniform image2D u_history;
layout(std430, binding = 7) buffer Groups { uint groups; };
uniform int u_radius;
uniform float u_temporal_weight;
uniform bool u_has_history;
void main() {
    if (gl_LocalInvocationIndex == 0u) atomicAdd(groups, 1u);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(u_input)))) return;
    vec4 color = imageLoad(u_input, p);
    if (u_has_history) color += imageLoad(u_history, p);
    color.w = float(u_radius) + u_temporal_weight;
    imageStore(u_output, p, color);
}
)";

// Neither side is a multiple of 16, so an image of this size needs 2 x 2 groups and the shader's
// bounds check discards the invocations beyond the edge.
constexpr uint32_t kWidth = 20;
constexpr uint32_t kHeight = 18;
// Must equal the binding of the Groups block in kDenoiseSource, or the shader would count into
// another buffer.
constexpr GLuint kGroupCounterBinding = 7;

struct ImageBinding {
    GLuint name;
    GLint access;
    GLint format;
};

// Queries the indexed GL state, which outlives the dispatch, so tests can see after denoise
// returns what it bound. A unit with no texture reports name 0.
ImageBinding image_binding(GLuint unit) {
    GLint name = 0, access = 0, format = 0;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &name);
    glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, unit, &access);
    glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, unit, &format);
    return {static_cast<GLuint>(name), access, format};
}

// A test's Denoiser is destroyed when the test body ends, before TearDown runs, so its textures
// and its share of the shader are already gone when the counts are compared.
class DenoiserTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        // Both baselines are taken before the fixture creates anything, which lets TearDown demand
        // exact equality once it has deleted its own objects.
        textures_before_ = ResourceManager::instance().texture_count();
        live_before_ = test::count_live_gl_objects();
        shader_ = std::make_shared<Shader>();
        // A failed compile returns from SetUp here. googletest then skips the test body but still
        // runs TearDown, with input_ and counter_ still 0.
        ASSERT_TRUE(shader_->compile_compute(kDenoiseSource));
        // Three different channel values make a swapped channel visible. The shader overwrites w,
        // so the 0 does not reach the output.
        input_ = make_input(kWidth, kHeight, {1.0f, 2.0f, 3.0f, 0.0f});
        glGenBuffers(1, &counter_);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counter_);
        // Passing nullptr leaves the contents undefined, so a test must call reset_group_counter
        // before the dispatch it wants to count.
        glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), nullptr, GL_DYNAMIC_READ);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGroupCounterBinding, counter_);
    }
    void TearDown() override {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGroupCounterBinding, 0);
        glDeleteBuffers(1, &counter_);
        ResourceManager::instance().destroy_texture(input_);
        // GL only flags a program for deletion while it is current. Unbinding it first lets the
        // reset below really free it, so it is not counted as a leak.
        glUseProgram(0);
        shader_.reset();
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        EXPECT_EQ(test::count_live_gl_objects().total(), live_before_.total()) << "leaked";
        test::GlTest::TearDown();
    }

    // The texture belongs to the caller, who must hand it to destroy_texture before the test ends
    // or the count in TearDown will not match.
    static GLuint make_input(uint32_t width, uint32_t height, const glm::vec4& value) {
        const GLuint texture =
            ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F);
        // Widening width first makes the product a size_t, so it cannot wrap at 32 bits.
        const std::vector<glm::vec4> texels(size_t{width} * height, value);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    void reset_group_counter() const {
        const GLuint zero = 0;
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counter_);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(zero), &zero);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    GLuint group_count() const {
        // Shader storage writes are not coherent with later GL commands. This barrier makes the
        // atomicAdd results visible to buffer reads such as glGetBufferSubData.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        return test::read_buffer<GLuint>(counter_, 1)[0];
    }

    // Uniform values stay in the program object, so they can be read after denoise returns. An
    // unknown name has location -1, for which GL writes nothing, so the result stays -1, a value
    // no test expects. Booleans come back as 0 or 1.
    GLint uniform_int(const char* name) const {
        GLint value = -1;
        glGetUniformiv(shader_->get_program(), glGetUniformLocation(shader_->get_program(), name),
                       &value);
        return value;
    }
    float uniform_float(const char* name) const {
        // Outside the 0 to 1 range of the expected weights, so a missing uniform cannot pass for a
        // real one.
        GLfloat value = -1.0f;
        glGetUniformfv(shader_->get_program(), glGetUniformLocation(shader_->get_program(), name),
                       &value);
        return value;
    }

    // Every texel's colour, or a failure naming the first that differs.
    static void expect_rgb(GLuint texture, const glm::vec3& expected) {
        const auto texels = test::read_texture_rgba32f(texture);
        // Without this an empty read-back would skip the loop and pass.
        ASSERT_FALSE(texels.empty());
        for (size_t i = 0; i < texels.size(); ++i) {
            // Exact comparison works because the expected colours are sums of small whole numbers,
            // which floats hold exactly. w is left out since it carries radius plus weight. A
            // failure leaves only this helper, and the calling test goes on.
            ASSERT_EQ(glm::vec3(texels[i]), expected) << "texel " << i;
        }
    }

    // Called before a denoise that should bind no history: a name of 0 on unit 2 afterwards then
    // proves it, instead of showing a binding left by an earlier call.
    static void unbind_history_unit() {
        glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    }

    std::shared_ptr<Shader> shader_;
    GLuint input_ = 0;
    GLuint counter_ = 0;
    size_t textures_before_ = 0;
    test::LiveGlObjects live_before_;
};

TEST_F(DenoiserTest, InitializeRefusesAnEmptyOrUnlinkedShader) {
    const struct {
        const char* name;
        std::shared_ptr<Shader> shader;
    } cases[] = {{"empty pointer", nullptr}, {"unlinked", std::make_shared<Shader>()}};
    for (const auto& c : cases) {
        Denoiser denoiser(kWidth, kHeight);
        // A fresh capture for each case, so the message logged for the first cannot satisfy the
        // check for the second.
        test::LogCapture log;
        EXPECT_FALSE(denoiser.initialize(c.shader)) << c.name;
        EXPECT_TRUE(log.contains("Invalid denoise shader")) << c.name;
        EXPECT_FALSE(denoiser.is_initialized());
        // Name 0 shows that the failed initialize left no output texture behind.
        EXPECT_EQ(denoiser.get_output_texture(), 0u);
    }
}

TEST_F(DenoiserTest, InitializeCreatesOneNearestOutputTextureOnce) {
    Denoiser denoiser(kWidth, kHeight);
    {
        test::LogCapture log;
        ASSERT_TRUE(denoiser.initialize(shader_));
        EXPECT_TRUE(log.contains("Denoiser initialized"));
    }
    const GLuint output = denoiser.get_output_texture();
    const auto* record = ResourceManager::instance().find_texture(output);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, TextureFormat::RGBA32F);
    EXPECT_EQ(test::texture_size(output), glm::ivec3(kWidth, kHeight, 1));
    GLint min_filter = 0, wrap = 0;
    glBindTexture(GL_TEXTURE_2D, output);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL's own defaults are GL_NEAREST_MIPMAP_LINEAR and GL_REPEAT, so both values must have been
    // set explicitly.
    EXPECT_EQ(min_filter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

    const size_t textures = ResourceManager::instance().texture_count();
    test::LogCapture log;
    // A second initialize succeeds without doing anything: no log line, the same output texture
    // and no new one.
    EXPECT_TRUE(denoiser.initialize(shader_));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(denoiser.get_output_texture(), output);
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures);
}

TEST_F(DenoiserTest, UninitialisedDenoiserPassesTheInputThroughSilently) {
    Denoiser denoiser(kWidth, kHeight);
    // The buffer starts out undefined, so it is zeroed here for the final check of 0 groups to
    // prove that nothing was dispatched.
    reset_group_counter();
    test::LogCapture log;
    EXPECT_EQ(denoiser.denoise(input_, 1, 0.1f), input_);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(group_count(), 0u);
}

// Two textures take turns: each temporal call writes one and reads the other,
// which holds the previous call's result.
TEST_F(DenoiserTest, TemporalCallsPingPongAndFeedThePreviousResult) {
    Denoiser denoiser(kWidth, kHeight);
    ASSERT_TRUE(denoiser.initialize(shader_));
    unbind_history_unit();

    const GLuint first = denoiser.denoise(input_, 1, 0.1f);
    EXPECT_EQ(uniform_int("u_has_history"), 0);
    EXPECT_EQ(image_binding(2).name, 0u) << "no history to bind on the first call";
    EXPECT_EQ(image_binding(0).name, input_);
    EXPECT_EQ(image_binding(0).access, GL_READ_ONLY);
    EXPECT_EQ(image_binding(0).format, GL_RGBA32F);
    EXPECT_EQ(image_binding(1).name, first);
    EXPECT_EQ(image_binding(1).access, GL_WRITE_ONLY);
    EXPECT_EQ(image_binding(1).format, GL_RGBA32F);
    EXPECT_TRUE(denoiser.has_history());
    // With no history the shader copies the input colour, so the result is the input's 1, 2, 3.
    expect_rgb(first, {1, 2, 3});

    const GLuint second = denoiser.denoise(input_, 1, 0.1f);
    EXPECT_NE(second, first);
    EXPECT_NE(second, input_);
    EXPECT_EQ(uniform_int("u_has_history"), 1);
    EXPECT_EQ(image_binding(2).name, first);
    EXPECT_EQ(image_binding(2).access, GL_READ_ONLY);
    EXPECT_EQ(image_binding(2).format, GL_RGBA32F);
    EXPECT_EQ(image_binding(1).name, second);
    // Input 1, 2, 3 plus the first result 1, 2, 3.
    expect_rgb(second, {2, 4, 6});

    const GLuint third = denoiser.denoise(input_, 1, 0.1f);
    EXPECT_EQ(third, first);
    EXPECT_EQ(image_binding(2).name, second);
    // Input 1, 2, 3 plus the second result 2, 4, 6. Reading the first result again would give 2,
    // 4, 6 instead.
    expect_rgb(third, {3, 6, 9});
}

// Negative radii become 0 and weights are held to 0 to 1. The last two cases are already in range,
// bounds included, and must pass unchanged.
TEST_F(DenoiserTest, RadiusAndWeightAreClampedBeforeTheyReachTheProgram) {
    const struct {
        int radius;
        float weight;
        int expected_radius;
        float expected_weight;
    } cases[] = {
        {-3, 2.5f, 0, 1.0f},
        {2, -1.0f, 2, 0.0f},
        {1, 0.1f, 1, 0.1f},
        {0, 1.0f, 0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        Denoiser denoiser(kWidth, kHeight);
        ASSERT_TRUE(denoiser.initialize(shader_));
        const GLuint result = denoiser.denoise(input_, c.radius, c.weight);
        EXPECT_EQ(uniform_int("u_radius"), c.expected_radius);
        EXPECT_FLOAT_EQ(uniform_float("u_temporal_weight"), c.expected_weight);
        const auto texels = test::read_texture_rgba32f(result);
        // The shader stores radius plus weight in w, so this checks what the dispatch saw and not
        // just what the program holds now: -3 and 2.5 become 0 and 1, giving 1.
        EXPECT_FLOAT_EQ(texels[0].w, static_cast<float>(c.expected_radius) + c.expected_weight);
    }
}

// Weight 0 is a purely spatial filter: no history is read, nothing is
// swapped, and the history a temporal call left is kept for later.
TEST_F(DenoiserTest, ZeroWeightNeverReadsHistoryNorSwaps) {
    Denoiser denoiser(kWidth, kHeight);
    ASSERT_TRUE(denoiser.initialize(shader_));
    denoiser.denoise(input_, 1, 0.5f);  // leaves a history behind
    ASSERT_TRUE(denoiser.has_history());
    // Counted after the temporal call, when the output and history textures both exist, so the
    // loop must not add any.
    const size_t textures = ResourceManager::instance().texture_count();
    GLuint previous = 0;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        unbind_history_unit();
        const GLuint result = denoiser.denoise(input_, 1, 0.0f);
        // The first pass has no earlier zero-weight result to compare with.
        if (call > 0) {
            EXPECT_EQ(result, previous);
        }
        previous = result;
        EXPECT_EQ(result, denoiser.get_output_texture());
        EXPECT_EQ(uniform_int("u_has_history"), 0);
        EXPECT_EQ(image_binding(2).name, 0u);
        // A history exists by now, so reading it by mistake would add 1, 2, 3 to the colour.
        expect_rgb(result, {1, 2, 3});
        EXPECT_TRUE(denoiser.has_history());
    }
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures);
}

TEST_F(DenoiserTest, ResetHistoryKeepsBothTextures) {
    Denoiser denoiser(kWidth, kHeight);
    ASSERT_TRUE(denoiser.initialize(shader_));
    const GLuint a = denoiser.denoise(input_, 1, 0.1f);
    const GLuint b = denoiser.denoise(input_, 1, 0.1f);
    const size_t textures = ResourceManager::instance().texture_count();
    // Forgets the content but keeps the storage: the texture count below must not change.
    denoiser.reset_history();
    EXPECT_FALSE(denoiser.has_history());
    unbind_history_unit();
    const GLuint c = denoiser.denoise(input_, 1, 0.1f);
    EXPECT_EQ(uniform_int("u_has_history"), 0);
    EXPECT_EQ(image_binding(2).name, 0u);
    // Either texture may be written after a reset; the test does not fix which one.
    EXPECT_TRUE(c == a || c == b);
    // Without the reset this third call would have added the second result and given 3, 6, 9.
    expect_rgb(c, {1, 2, 3});
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures);
}

// Each side is divided by 16 and rounded up. For 801 x 600 that is 51 x 38, as 801 / 16 is just
// over 50 and 600 / 16 is 37.5; for 16 x 17 it is 1 x 2. The shader adds one per group, from its
// first invocation.
TEST_F(DenoiserTest, DispatchCoversTheImageInSixteenBySixteenGroups) {
    const struct {
        uint32_t width, height, groups;
    } cases[] = {{800, 800, 50 * 50}, {801, 600, 51 * 38}, {1, 1, 1}, {16, 17, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const GLuint input = make_input(c.width, c.height, {0.5f, 0.5f, 0.5f, 0.0f});
        {
            Denoiser denoiser(c.width, c.height);
            ASSERT_TRUE(denoiser.initialize(shader_));
            // The fixture's counter is shared by the cases. Without a reset the second would read
            // 2500 + 1938 = 4438.
            reset_group_counter();
            denoiser.denoise(input, 1, 0.1f);
            EXPECT_EQ(group_count(), c.groups);
        }
        ResourceManager::instance().destroy_texture(input);
    }
}

TEST_F(DenoiserTest, ResizeRecreatesTheOutputAndForgetsTheHistory) {
    Denoiser denoiser(8, 8);
    denoiser.resize(kWidth, kHeight);  // before initialize: the size only
    EXPECT_EQ(denoiser.get_output_texture(), 0u);
    ASSERT_TRUE(denoiser.initialize(shader_));
    EXPECT_EQ(test::texture_size(denoiser.get_output_texture()), glm::ivec3(kWidth, kHeight, 1));
    // Two temporal calls leave both textures allocated and a history in place, which the resizes
    // below then keep or drop.
    denoiser.denoise(input_, 1, 0.1f);
    denoiser.denoise(input_, 1, 0.1f);
    const GLuint output = denoiser.get_output_texture();
    denoiser.resize(kWidth, kHeight);
    EXPECT_EQ(denoiser.get_output_texture(), output) << "same size changes nothing";
    EXPECT_TRUE(denoiser.has_history());

    const size_t textures = ResourceManager::instance().texture_count();
    denoiser.resize(4, 4);
    EXPECT_FALSE(denoiser.has_history());
    EXPECT_EQ(denoiser.get_history_texture(), 0u);
    EXPECT_EQ(test::texture_size(denoiser.get_output_texture()), glm::ivec3(4, 4, 1));
    // The output is replaced one for one and the history texture is freed: input, output and
    // history make 3 before, input and output 2 after.
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures - 1);
    const GLuint small_input = make_input(4, 4, {1, 1, 1, 0});
    denoiser.denoise(small_input, 1, 0.1f);
    EXPECT_EQ(uniform_int("u_has_history"), 0);
    // The first temporal call after the resize brings the history texture back, at the new size.
    EXPECT_EQ(test::texture_size(denoiser.get_history_texture()), glm::ivec3(4, 4, 1));
    ResourceManager::instance().destroy_texture(small_input);
}

TEST_F(DenoiserTest, ReleaseFreesBothTexturesAndTheShader) {
    Denoiser denoiser(kWidth, kHeight);
    ASSERT_TRUE(denoiser.initialize(shader_));
    denoiser.denoise(input_, 1, 0.1f);
    denoiser.denoise(input_, 1, 0.1f);
    // The fixture holds one reference and the initialized denoiser the other.
    EXPECT_EQ(shader_.use_count(), 2);
    test::LogCapture log;
    denoiser.release();
    // Releasing twice must be harmless and silent.
    denoiser.release();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(shader_.use_count(), 1);
    EXPECT_FALSE(denoiser.is_initialized());
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_ + 1);  // the input
    // A released denoiser acts like one that was not initialized and hands the input back.
    EXPECT_EQ(denoiser.denoise(input_, 1, 0.1f), input_);
}

}  // namespace
}  // namespace slv
