// Ownership through the registry's handles: one owner per object, released
// exactly once, nothing left in the registry or in OpenGL afterwards.
#include "resource/gpu_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "resource/resource_gl_test.h"
#include "resource/resource_manager.h"
#include "resource/sampler.h"
#include "resource/texture.h"
#include "util/gl.h"

namespace slv::test {
namespace {

using GpuHandleTest = ResourceGlTest;

ResourceManager& registry() { return ResourceManager::instance(); }

static_assert(!std::is_copy_constructible_v<TextureHandle>);
static_assert(!std::is_copy_assignable_v<TextureHandle>);
static_assert(std::is_nothrow_move_constructible_v<TextureHandle>);
static_assert(std::is_nothrow_move_assignable_v<BufferHandle>);

// An empty handle holds name 0 and makes no call at all: it needs no
// context, which a test without one could not show, but no registry entry or
// log line either.
TEST_F(GpuHandleTest, EmptyHandleIsZeroAndDestroysNothing) {
    LogCapture log;
    {
        TextureHandle texture;
        BufferHandle buffer;
        EXPECT_EQ(texture.get(), 0u);
        EXPECT_FALSE(texture);
        texture.reset();
        buffer.reset();
    }
    EXPECT_TRUE(log.lines().empty());
}

// One row per kind of object: how to make one through the registry, and how
// OpenGL tells whether its name is still an object.
struct Kind {
    const char* name;
    std::function<uint32_t()> create;
    std::function<bool(uint32_t)> is_alive;
    std::function<size_t()> recorded;
};

std::vector<Kind> kinds() {
    return {
        {"texture", [] { return registry().create_texture(4, 4, TextureFormat::RGBA8); },
         [](uint32_t n) { return glIsTexture(n) == GL_TRUE; },
         [] { return registry().texture_count(); }},
        {"buffer",
         [] {
             return registry().create_buffer(
                 {BufferType::Storage, BufferUsage::Static, 16, nullptr});
         },
         [](uint32_t n) { return glIsBuffer(n) == GL_TRUE; },
         [] { return registry().buffer_count(); }},
        {"framebuffer",
         [] {
             return registry().create_framebuffer({4, 4, true, 2});
         },
         [](uint32_t n) { return glIsFramebuffer(n) == GL_TRUE; },
         [] { return registry().framebuffer_count() + registry().texture_count(); }},
        {"vertex array",
         [] {
             const uint32_t name = registry().create_vertex_array();
             glBindVertexArray(name);  // a vertex array is an object once bound
             glBindVertexArray(0);
             return name;
         },
         [](uint32_t n) { return glIsVertexArray(n) == GL_TRUE; },
         [] { return registry().vertex_array_count(); }},
        {"sampler",
         [] {
             Sampler sampler;
             sampler.create(TextureFilter::Linear, TextureFilter::Linear, TextureWrap::Repeat);
             return registry().adopt_sampler(std::move(sampler));
         },
         [](uint32_t n) { return glIsSampler(n) == GL_TRUE; },
         [] { return registry().sampler_count(); }},
    };
}

template <GpuObjectKind K>
void expect_single_release(const Kind& kind) {
    const size_t before = kind.recorded();
    GpuHandle<K> first(kind.create());
    const uint32_t name = first.get();
    ASSERT_NE(name, 0u);
    EXPECT_GT(kind.recorded(), before);
    EXPECT_TRUE(kind.is_alive(name));

    GpuHandle<K> second(std::move(first));
    EXPECT_EQ(first.get(), 0u) << "a moved-from handle is empty";
    EXPECT_EQ(second.get(), name);
    first.reset();  // empty: nothing happens
    EXPECT_TRUE(kind.is_alive(name));

    LogCapture log;
    second.reset();
    second.reset();
    EXPECT_FALSE(kind.is_alive(name));
    EXPECT_EQ(kind.recorded(), before);
    EXPECT_FALSE(log.contains("unknown")) << "released exactly once";
}

TEST_F(GpuHandleTest, EveryKindIsReleasedOnceByItsOneOwner) {
    const std::vector<Kind> all = kinds();
    {
        SCOPED_TRACE(all[0].name);
        expect_single_release<GpuObjectKind::Texture>(all[0]);
    }
    {
        SCOPED_TRACE(all[1].name);
        expect_single_release<GpuObjectKind::Buffer>(all[1]);
    }
    {
        SCOPED_TRACE(all[2].name);
        expect_single_release<GpuObjectKind::Framebuffer>(all[2]);
    }
    {
        SCOPED_TRACE(all[3].name);
        expect_single_release<GpuObjectKind::VertexArray>(all[3]);
    }
    {
        SCOPED_TRACE(all[4].name);
        expect_single_release<GpuObjectKind::Sampler>(all[4]);
    }
}

// Assignment ends the target's own object before it takes over the other's.
TEST_F(GpuHandleTest, MoveAssignmentReleasesTheOldObjectFirst) {
    TextureHandle a(registry().create_texture(2, 2, TextureFormat::RGBA8));
    TextureHandle b(registry().create_texture(2, 2, TextureFormat::RGBA8));
    const uint32_t old_a = a.get();
    const uint32_t old_b = b.get();
    a = std::move(b);
    EXPECT_EQ(a.get(), old_b);
    EXPECT_EQ(b.get(), 0u);
    EXPECT_FALSE(registry().is_texture_valid(old_a));
    EXPECT_EQ(glIsTexture(old_a), GL_FALSE);
    EXPECT_EQ(registry().texture_count(), 1u);

    auto& self = a;
    a = std::move(self);
    EXPECT_EQ(a.get(), old_b) << "self-assignment keeps the object";
    EXPECT_EQ(glIsTexture(old_b), GL_TRUE);
}

// A wrapper's object joins the registry by adoption: the wrapper is empty
// afterwards (its destructor deletes nothing) and the record tells the truth.
TEST_F(GpuHandleTest, AdoptedWrappersAreRecordedAndOwnedByTheHandle) {
    Texture texture;
    ASSERT_TRUE(texture.create(3, 5, TextureFormat::RGB32F));
    const uint32_t texture_name = texture.get_id();
    TextureHandle held(registry().adopt_texture(std::move(texture)));
    EXPECT_EQ(held.get(), texture_name);
    EXPECT_FALSE(texture.is_valid());
    const auto* record = registry().find_texture(texture_name);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 3u);
    EXPECT_EQ(record->height, 5u);
    EXPECT_EQ(record->format, TextureFormat::RGB32F);

    Buffer buffer;
    ASSERT_TRUE(buffer.create(BufferType::Storage, 48, nullptr, BufferUsage::Dynamic));
    BufferHandle held_buffer(registry().adopt_buffer(std::move(buffer)));
    EXPECT_FALSE(buffer.is_valid());
    const auto* buffer_record = registry().find_buffer(held_buffer.get());
    ASSERT_NE(buffer_record, nullptr);
    EXPECT_EQ(buffer_record->size, 48u);
    EXPECT_EQ(buffer_record->type, BufferType::Storage);
    EXPECT_EQ(buffer_record->usage, BufferUsage::Dynamic);

    Texture empty;
    EXPECT_EQ(registry().adopt_texture(std::move(empty)), 0u);
    EXPECT_EQ(registry().texture_count(), 1u);

    held.reset();
    held_buffer.reset();
    EXPECT_EQ(glIsTexture(texture_name), GL_FALSE);
}

// write_buffer keeps a buffer's record true: the same size is rewritten in
// place, another size makes a new buffer in the same handle.
TEST_F(GpuHandleTest, WriteBufferRewritesInPlaceOrReplaces) {
    const uint32_t four[4] = {1, 2, 3, 4};
    const uint32_t eight[8] = {};
    BufferHandle buffer;
    registry().write_buffer(buffer, {BufferType::Storage, BufferUsage::Dynamic, 16, four});
    const uint32_t first = buffer.get();
    ASSERT_NE(first, 0u);
    registry().write_buffer(buffer, {BufferType::Storage, BufferUsage::Dynamic, 16, four});
    EXPECT_EQ(buffer.get(), first);
    registry().write_buffer(buffer, {BufferType::Storage, BufferUsage::Dynamic, 32, eight});
    ASSERT_NE(registry().find_buffer(buffer.get()), nullptr);
    EXPECT_EQ(registry().find_buffer(buffer.get())->size, 32u);
    EXPECT_EQ(registry().buffer_count(), 1u) << "the 16-byte buffer went";
}

// A name the registry never recorded is not deleted: OpenGL may have given
// it to somebody else's object.
TEST_F(GpuHandleTest, DestroyingAnUnrecordedVertexArrayWarnsAndLeavesIt) {
    GLuint foreign = 0;
    glGenVertexArrays(1, &foreign);
    glBindVertexArray(foreign);
    glBindVertexArray(0);
    LogCapture log;
    registry().destroy_vertex_array(foreign);
    EXPECT_EQ(log.count("[warning] Attempting to destroy unknown vertex array: " +
                        std::to_string(foreign)),
              1);
    EXPECT_EQ(glIsVertexArray(foreign), GL_TRUE);
    glDeleteVertexArrays(1, &foreign);
}

TEST_F(GpuHandleTest, ReleaseAfterInitializeAlsoDeletesVertexArraysAndSamplers) {
    ASSERT_TRUE(registry().initialize());
    const uint32_t vertex_array = registry().create_vertex_array();
    Sampler sampler;
    sampler.create(TextureFilter::Nearest, TextureFilter::Nearest, TextureWrap::Repeat);
    const uint32_t adopted = registry().adopt_sampler(std::move(sampler));
    EXPECT_EQ(registry().object_count(), 2u);
    registry().release();
    EXPECT_EQ(registry().object_count(), 0u);
    EXPECT_EQ(glIsVertexArray(vertex_array), GL_FALSE);
    EXPECT_EQ(glIsSampler(adopted), GL_FALSE);
}

}  // namespace
}  // namespace slv::test
