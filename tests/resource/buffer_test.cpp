/*
 * Checks how a Buffer owns its GL buffer object through creation, partial updates, binding,
 * release and moves. Outcomes are read back from the GL with queries and read_buffer as well as
 * from the getters, and refused calls are recognised by the log lines a LogCapture collects.
 * Bindings are context state that outlives a Buffer, so tests that bind a target themselves clear
 * it again. Most contents start as the 16 bytes of kBytes, and the offsets and sizes in the update
 * tests are chosen around that length.
 */
#include "resource/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "resource/resource_gl_test.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

using BufferTest = ResourceGlTest;

// A copy would leave two objects holding one GL name, and the second release would delete a name
// that is already gone or in use again.
static_assert(!std::is_copy_constructible_v<Buffer> && !std::is_copy_assignable_v<Buffer>);
// With moves that cannot throw, a std::vector of buffers keeps its strong guarantee when it grows,
// which a move-only type with a throwing move would lose.
static_assert(std::is_nothrow_move_constructible_v<Buffer> &&
              std::is_nothrow_move_assignable_v<Buffer>);

// The values are distinct and nonzero, so a shifted, partial or zeroed upload shows up in a
// comparison.
const std::vector<uint8_t> kBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Takes the _BINDING query enum, not the bind target. The start value of -1 keeps a failed query,
// which writes nothing, from passing as 0 for "nothing bound".
GLint bound_buffer(GLenum binding) {
    GLint name = -1;
    glGetIntegerv(binding, &name);
    return name;
}

// A plain TEST without the GL fixture: constructing and destroying an empty buffer must not depend
// on a context.
TEST(BufferNoContextTest, DefaultBufferIsEmpty) {
    const Buffer buffer;
    EXPECT_EQ(buffer.get_id(), 0u);
    EXPECT_EQ(buffer.get_size(), 0u);
    EXPECT_EQ(buffer.get_type(), BufferType::Vertex);
    EXPECT_EQ(buffer.get_usage(), BufferUsage::Static);
}

TEST_F(BufferTest, CreateUploadsContentsAndLeavesTargetUnbound) {
    GLuint other = 0;
    glGenBuffers(1, &other);
    // Something else is bound first, so the 0 found after create() comes from create() itself and
    // not from the initial state. It also pins down that the earlier binding is not restored.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, other);

    Buffer buffer;
    LogCapture log;
    ASSERT_TRUE(
        buffer.create(BufferType::Storage, kBytes.size(), kBytes.data(), BufferUsage::Dynamic));
    EXPECT_TRUE(log.contains("[info] Buffer created successfully"));
    EXPECT_NE(buffer.get_id(), 0u);
    EXPECT_EQ(buffer.get_size(), kBytes.size());
    EXPECT_EQ(read_buffer<uint8_t>(buffer.get_id(), kBytes.size()), kBytes);
    EXPECT_EQ(bound_buffer(GL_SHADER_STORAGE_BUFFER_BINDING), 0);
    glDeleteBuffers(1, &other);
}

TEST_F(BufferTest, CreateWithoutDataAllocatesTheRequestedSize) {
    Buffer buffer;
    // Storage allocated from a null pointer has undefined contents, so only its size and usage can
    // be checked.
    ASSERT_TRUE(buffer.create(BufferType::Uniform, 256, nullptr, BufferUsage::Stream));
    GLint size = 0;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get_id());
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
    GLint usage = 0;
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &usage);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(usage, GL_STREAM_DRAW);
}

// Which GL target and usage each enumeration value ends up with, unknown
// values included.
TEST_F(BufferTest, TypeAndUsageMapToTheirGlEnums) {
    struct Case {
        const char* name;
        BufferType type;
        BufferUsage usage;
        GLenum binding;
        GLenum gl_usage;
    };
    // Type and usage vary together, so four rows cover the four types and three usages; the last
    // row adds a pair outside the named values.
    const Case cases[] = {
        {"vertex/static", BufferType::Vertex, BufferUsage::Static, GL_ARRAY_BUFFER_BINDING,
         GL_STATIC_DRAW},
        {"index/dynamic", BufferType::Index, BufferUsage::Dynamic, GL_ELEMENT_ARRAY_BUFFER_BINDING,
         GL_DYNAMIC_DRAW},
        {"uniform/stream", BufferType::Uniform, BufferUsage::Stream, GL_UNIFORM_BUFFER_BINDING,
         GL_STREAM_DRAW},
        {"storage/static", BufferType::Storage, BufferUsage::Static,
         GL_SHADER_STORAGE_BUFFER_BINDING, GL_STATIC_DRAW},
        {"type 7 is vertex, usage 5 is static", static_cast<BufferType>(7),
         static_cast<BufferUsage>(5), GL_ARRAY_BUFFER_BINDING, GL_STATIC_DRAW},
    };
    // An element array binding needs a vertex array to live in.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        buffer.create(c.type, 16, nullptr, c.usage);
        buffer.bind();
        EXPECT_EQ(bound_buffer(c.binding), static_cast<GLint>(buffer.get_id()));
        GLint usage = 0;
        // Queries whatever is bound to the target, so it has to run between bind() and unbind().
        // For type 7 it also needs gl_buffer_target to fall back to the same target as bind().
        glGetBufferParameteriv(gl_buffer_target(c.type), GL_BUFFER_USAGE, &usage);
        EXPECT_EQ(static_cast<GLenum>(usage), c.gl_usage);
        buffer.unbind();
        EXPECT_EQ(bound_buffer(c.binding), 0);
    }
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}

TEST_F(BufferTest, UpdateWritesRangesUpToTheExactEnd) {
    Buffer buffer;
    buffer.create(BufferType::Storage, kBytes.size(), kBytes.data(), BufferUsage::Static);
    const uint8_t tail[4] = {101, 102, 103, 104};
    LogCapture log;
    // 12 + 4 = 16 ends exactly at the buffer's end. Empty ranges are valid too, even at offset 16,
    // and none of the three calls may log anything.
    buffer.update(12, 4, tail);
    buffer.update(0, 0, tail);
    buffer.update(16, 0, tail);
    EXPECT_TRUE(log.lines().empty());
    std::vector<uint8_t> expected = kBytes;
    std::copy(tail, tail + 4, expected.begin() + 12);
    EXPECT_EQ(read_buffer<uint8_t>(buffer.get_id(), expected.size()), expected);
}

TEST_F(BufferTest, UpdateRefusesRangesPastTheEndAndWritesNothing) {
    struct Case {
        const char* name;
        size_t offset;
        size_t size;
    };
    // In size_t arithmetic 8 + (SIZE_MAX - 4) wraps to 3 and SIZE_MAX + 2 wraps to 1, so a check
    // that only compared offset + size with 16 would let both through. Offset 17 is refused even
    // for an empty range, unlike offset 16.
    const Case cases[] = {
        {"one byte past the end", 13, 4},       {"offset past the end", 17, 0},
        {"size larger than the buffer", 0, 17}, {"offset + size wraps around", 8, SIZE_MAX - 4},
        {"huge offset", SIZE_MAX, 2},
    };
    Buffer buffer;
    buffer.create(BufferType::Storage, kBytes.size(), kBytes.data(), BufferUsage::Static);
    // Long enough for the 17-byte row; the row that wraps relies on update() refusing before it
    // reads the source. 0xee does not occur in kBytes, so any byte written would be noticed.
    const std::vector<uint8_t> junk(32, 0xee);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        buffer.update(c.offset, c.size, junk.data());
        EXPECT_EQ(log.count("[error] Buffer update out of bounds (buffer.cpp-update():"), 1);
    }
    EXPECT_EQ(read_buffer<uint8_t>(buffer.get_id(), kBytes.size()), kBytes);
}

TEST_F(BufferTest, SecondCreateReplacesTheObjectAndItsBounds) {
    Buffer buffer;
    buffer.create(BufferType::Storage, 4, nullptr, BufferUsage::Static);
    const GLuint first = buffer.get_id();
    LogCapture log;
    buffer.create(BufferType::Storage, kBytes.size(), kBytes.data(), BufferUsage::Static);
    EXPECT_TRUE(log.contains("[info] Buffer already created, releasing old buffer"));
    // The GL may hand the freed name straight to the new object, and glIsBuffer would then rightly
    // report it as alive.
    if (buffer.get_id() != first) {
        EXPECT_EQ(glIsBuffer(first), GL_FALSE);  // the leak check at teardown covers reuse
    }
    EXPECT_EQ(buffer.get_size(), kBytes.size());
    const uint8_t byte = 42;
    buffer.update(15, 1, &byte);  // beyond the first allocation, inside the second
    EXPECT_EQ(read_buffer<uint8_t>(buffer.get_id(), 1, 15), std::vector<uint8_t>{42});
}

TEST_F(BufferTest, EmptyBufferWarnsOnBindAndErrsOnUpdate) {
    Buffer released;
    released.create(BufferType::Uniform, 16, nullptr, BufferUsage::Static);
    released.release();
    // A second release has to be harmless. Id and size go back to 0, while the type stays what
    // create() set.
    released.release();
    EXPECT_EQ(released.get_id(), 0u);
    EXPECT_EQ(released.get_size(), 0u);
    EXPECT_EQ(released.get_type(), BufferType::Uniform);

    Buffer never_created;
    for (Buffer* buffer : {&released, &never_created}) {
        LogCapture log;
        buffer->bind();
        buffer->bind_base(0);
        // An empty range at offset 0 would fit a buffer of size 0, so the error shows that the
        // missing object is detected apart from the bounds check.
        buffer->update(0, 0, nullptr);
        EXPECT_EQ(log.count("[warning] Attempting to bind invalid buffer (buffer.cpp-bind():"), 1);
        EXPECT_EQ(log.count("[warning] Attempting to bind invalid buffer (buffer.cpp-bind_base():"),
                  1);
        EXPECT_EQ(log.count("[error] Cannot update invalid buffer (buffer.cpp-update():"), 1);
    }
}

TEST_F(BufferTest, UnbindOnEmptyBufferClearsItsTargetSilently) {
    GLuint other = 0;
    glGenBuffers(1, &other);
    glBindBuffer(GL_ARRAY_BUFFER, other);
    const Buffer buffer;
    LogCapture log;
    // A default buffer has type Vertex, so this clears GL_ARRAY_BUFFER although the object bound
    // there belongs to someone else.
    buffer.unbind();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(bound_buffer(GL_ARRAY_BUFFER_BINDING), 0);
    glDeleteBuffers(1, &other);
}

TEST_F(BufferTest, BindBaseAttachesToTheIndexedBindingPoint) {
    Buffer buffer;
    buffer.create(BufferType::Storage, 16, nullptr, BufferUsage::Static);
    buffer.bind_base(3);
    GLint name = 0;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 3, &name);
    EXPECT_EQ(name, static_cast<GLint>(buffer.get_id()));
    // glBindBufferBase sets the indexed point and the general target alike, so both are cleared.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

TEST_F(BufferTest, MovesTransferTheObjectExactlyOnce) {
    Buffer source;
    source.create(BufferType::Storage, kBytes.size(), kBytes.data(), BufferUsage::Dynamic);
    const GLuint id = source.get_id();

    Buffer moved(std::move(source));
    EXPECT_EQ(source.get_id(),
              0u);  // NOLINT(bugprone-use-after-move): the empty state is the point
    EXPECT_EQ(source.get_size(), 0u);
    EXPECT_EQ(moved.get_id(), id);
    EXPECT_EQ(moved.get_size(), kBytes.size());
    EXPECT_EQ(moved.get_usage(), BufferUsage::Dynamic);
    {
        LogCapture log;
        source.bind();
        EXPECT_TRUE(log.contains("Attempting to bind invalid buffer"));
    }

    Buffer target;
    target.create(BufferType::Vertex, 4, nullptr, BufferUsage::Static);
    const GLuint replaced = target.get_id();
    target = std::move(moved);
    EXPECT_EQ(target.get_id(), id);
    EXPECT_EQ(moved.get_id(), 0u);  // NOLINT(bugprone-use-after-move)
    // No buffer is generated between the assignment and this check, so the name cannot have been
    // reused and needs no guard as in the second-create test.
    EXPECT_EQ(glIsBuffer(replaced), GL_FALSE);

    Buffer& self = target;
    // An assignment that released its own object before taking over the source would end with id 0
    // here. Reading the bytes back shows that the storage survived and not just the number.
    target = std::move(self);
    EXPECT_EQ(target.get_id(), id);
    EXPECT_EQ(read_buffer<uint8_t>(id, kBytes.size()), kBytes);
}

}  // namespace
}  // namespace slv::test
