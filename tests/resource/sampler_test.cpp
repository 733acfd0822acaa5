/*
 * Checks the sampler wrapper against OpenGL itself, not against the wrapper's own record: filters
 * and wrap modes are read back from the sampler object, bindings from the texture unit, and
 * lifetime through glIsSampler. Each test creates its samplers locally and drives them through
 * create, bind, move and release. The tests share the context's binding state, so the one that
 * changes the active unit and binds a sampler undoes both at its end.
 */
#include "resource/sampler.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "resource_gl_test.h"
#include "support/gl_readback.h"

namespace slv::test {
namespace {

// Copying would leave two wrappers holding one GL name, and both would delete it.
static_assert(!std::is_copy_constructible_v<Sampler> && !std::is_copy_assignable_v<Sampler>);
static_assert(std::is_nothrow_move_constructible_v<Sampler> &&
              std::is_nothrow_move_assignable_v<Sampler>);

using SamplerTest = ResourceGlTest;

GLint parameter(GLuint sampler, GLenum name) {
    // A failed query leaves 0, which equals none of the enums expected below, so it cannot pass as
    // a match.
    GLint value = 0;
    glGetSamplerParameteriv(sampler, name, &value);
    return value;
}

GLint sampler_on_unit(GLuint unit) { return binding_on_unit(unit, GL_SAMPLER_BINDING); }

TEST_F(SamplerTest, CreateSetsFilteringAndWrapping) {
    struct Case {
        const char* name;
        TextureFilter min;
        TextureFilter mag;
        TextureWrap wrap;
        GLint gl_min;
        GLint gl_mag;
        GLint gl_wrap;
    };
    // OpenGL accepts just GL_NEAREST and GL_LINEAR for magnification, so the third case expects
    // LinearMipmapNearest to lose its mipmap part and arrive as GL_LINEAR.
    const Case cases[] = {
        {"trilinear, repeat", TextureFilter::LinearMipmapLinear, TextureFilter::Linear,
         TextureWrap::Repeat, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
        {"nearest, clamped", TextureFilter::Nearest, TextureFilter::Nearest,
         TextureWrap::ClampToEdge, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
        {"a mipmap filter asked for magnification", TextureFilter::NearestMipmapNearest,
         TextureFilter::LinearMipmapNearest, TextureWrap::MirroredRepeat, GL_NEAREST_MIPMAP_NEAREST,
         GL_LINEAR, GL_MIRRORED_REPEAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sampler sampler;
        EXPECT_TRUE(sampler.create(c.min, c.mag, c.wrap));
        ASSERT_TRUE(sampler.is_valid());
        EXPECT_TRUE(glIsSampler(sampler.get_id()));
        EXPECT_EQ(parameter(sampler.get_id(), GL_TEXTURE_MIN_FILTER), c.gl_min);
        EXPECT_EQ(parameter(sampler.get_id(), GL_TEXTURE_MAG_FILTER), c.gl_mag);
        EXPECT_EQ(parameter(sampler.get_id(), GL_TEXTURE_WRAP_S), c.gl_wrap);
        EXPECT_EQ(parameter(sampler.get_id(), GL_TEXTURE_WRAP_T), c.gl_wrap);
    }
}

TEST_F(SamplerTest, BindsToAUnitWithoutTouchingTheActiveOne) {
    Sampler sampler;
    sampler.create(TextureFilter::Linear, TextureFilter::Linear, TextureWrap::Repeat);
    // Unit 2 is active while unit 12 is bound, so a bind that went to the active unit would show
    // up on unit 2.
    glActiveTexture(GL_TEXTURE2);
    sampler.bind(12);
    EXPECT_EQ(sampler_on_unit(12), static_cast<GLint>(sampler.get_id()));
    EXPECT_EQ(sampler_on_unit(2), 0);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE2);
    Sampler::unbind(12);
    EXPECT_EQ(sampler_on_unit(12), 0);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(SamplerTest, EmptySamplerWarnsOnBindAndBindsNothing) {
    Sampler sampler;
    EXPECT_FALSE(sampler.is_valid());
    LogCapture log;
    sampler.bind(11);
    EXPECT_EQ(log.count("[warning] Attempting to bind invalid sampler"), 1);
    EXPECT_EQ(sampler_on_unit(11), 0);
    sampler.release();  // nothing to release
    EXPECT_EQ(sampler.get_id(), 0u);
}

// Each sampler object is deleted exactly once: by its last owner, never by a
// moved-from wrapper (whose old name OpenGL may already have handed out
// again) and never twice by a wrapper that was created again.
TEST_F(SamplerTest, MovesHandOverTheObjectAndReleaseDeletesItOnce) {
    Sampler first;
    first.create(TextureFilter::Linear, TextureFilter::Linear, TextureWrap::Repeat);
    const uint32_t name = first.get_id();
    Sampler second = std::move(first);
    EXPECT_EQ(first.get_id(), 0u);
    EXPECT_EQ(second.get_id(), name);

    Sampler third;
    third.create(TextureFilter::Nearest, TextureFilter::Nearest, TextureWrap::Repeat);
    const uint32_t replaced = third.get_id();
    third = std::move(second);
    EXPECT_FALSE(glIsSampler(replaced)) << "the assigned-to sampler's own object is deleted";
    EXPECT_EQ(third.get_id(), name);

    third.release();
    EXPECT_FALSE(glIsSampler(name));
    // Created after the old name was freed, so the driver may give it that same name; the three
    // emptied wrappers then release while it is alive.
    Sampler reuse;
    reuse.create(TextureFilter::Linear, TextureFilter::Linear, TextureWrap::Repeat);
    first.release();
    second.release();
    third.release();
    EXPECT_TRUE(glIsSampler(reuse.get_id())) << "no stale wrapper deletes a reused name";

    const uint32_t before = reuse.get_id();
    reuse.create(TextureFilter::Nearest, TextureFilter::Nearest, TextureWrap::ClampToEdge);
    // A surviving old name is a failure unless the new object has it: if both are 5,
    // glIsSampler(5) is true but the names are equal, so the check passes.
    EXPECT_FALSE(glIsSampler(before) && before != reuse.get_id())
        << "creating again deletes the old object";
}

}  // namespace
}  // namespace slv::test
