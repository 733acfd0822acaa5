/*
 * Exercises ResourceManager against a live GL context: what it creates, what it records, what it
 * logs, and what is left after destruction. Most tests follow one path: create through the
 * registry, compare the record with the state GL reports, then destroy the handle. Handles are GL
 * names, so they go straight into GL queries. The registry is one shared object, and the fixture
 * expects it empty around each test, so a test destroys its own objects and resets the bindings it
 * made. The lifecycle tests at the end also leave it uninitialised.
 */
#include "resource/resource_manager.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "resource/resource_gl_test.h"
#include "resource/shader.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

using ResourceManagerTest = ResourceGlTest;

ResourceManager& registry() { return ResourceManager::instance(); }

// Queries a 2D texture through the active unit and leaves that unit with no 2D texture bound. The
// start value -1 matches none of the expected enums, so a query that wrote nothing fails the
// comparison.
GLint texture_parameter(GLuint texture, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Like texture_parameter(), but for one mipmap level. A level that was never specified reports
// width 0, which the tests use to tell whether mipmaps exist.
GLint level_parameter(GLuint texture, GLint level, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

std::string handle_text(uint32_t handle) { return std::to_string(handle); }

TEST_F(ResourceManagerTest, InstanceIsOneObject) {
    EXPECT_EQ(&ResourceManager::instance(), &ResourceManager::instance());
    // A copy would hold the same GL names in a second set of records, so copying must not compile.
    static_assert(!std::is_copy_constructible_v<ResourceManager>);
}

// ---------------------------------------------------------------- buffers

TEST_F(ResourceManagerTest, BufferIsCreatedRecordedAndDestroyedOnce) {
    const uint32_t words[4] = {1, 2, 3, 4};
    BufferDescription desc;
    desc.type = BufferType::Storage;
    desc.usage = BufferUsage::Dynamic;
    desc.size = sizeof(words);
    desc.data = words;
    // Debug lines are needed for the creation and destruction messages, so the level is raised
    // before the first capture.
    const DebugLogLevel debug;

    LogCapture created;
    const uint32_t handle = registry().create_buffer(desc);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(created.count("[debug] Buffer created: " + handle_text(handle) + " size: 16"), 1);
    EXPECT_TRUE(registry().is_buffer_valid(handle));
    const auto* record = registry().find_buffer(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, handle);
    EXPECT_EQ(record->type, BufferType::Storage);
    EXPECT_EQ(record->usage, BufferUsage::Dynamic);
    EXPECT_EQ(record->size, 16u);
    // Reads the contents back from GL, because the record holds the size and kind but says nothing
    // about whether the data arrived.
    EXPECT_EQ(read_buffer<uint32_t>(handle, 4), std::vector<uint32_t>({1, 2, 3, 4}));
    GLint bound = -1;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &bound);
    // The general storage binding is empty again, so neither the creation nor the readback leaves
    // the buffer bound.
    EXPECT_EQ(bound, 0);

    LogCapture destroyed;
    registry().destroy_buffer(handle);
    // The second call finds no record: it warns and does not report a destruction, which is why
    // both messages are expected exactly once.
    registry().destroy_buffer(handle);
    EXPECT_EQ(destroyed.count("[debug] Buffer destroyed: " + handle_text(handle)), 1);
    EXPECT_EQ(destroyed.count("[warning] Attempting to destroy unknown buffer: " +
                              handle_text(handle) + " (resource_manager.cpp-destroy_buffer():"),
              1);
    EXPECT_FALSE(registry().is_buffer_valid(handle));
    EXPECT_EQ(glIsBuffer(handle), GL_FALSE);
}

TEST_F(ResourceManagerTest, UpdateBufferWritesInsideAndRefusesOutsideTheRecordedSize) {
    const uint8_t zeros[8] = {};
    const uint32_t handle =
        registry().create_buffer({BufferType::Uniform, BufferUsage::Static, sizeof(zeros), zeros});
    const uint8_t tail[2] = {7, 9};
    {
        LogCapture log;
        // Bytes 6 and 7 are the last two of eight: 6 + 2 = 8 just fits, and a successful update
        // logs nothing.
        registry().update_buffer(handle, 6, 2, tail);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        LogCapture log;
        // One byte too far: 7 + 2 = 9 is above 8.
        registry().update_buffer(handle, 7, 2, tail);
        // 2 + SIZE_MAX wraps round to 1, so a bounds test that added offset and size first would
        // let this through.
        registry().update_buffer(handle, 2, SIZE_MAX, tail);
        registry().update_buffer(12345, 0, 1, tail);
        EXPECT_EQ(log.count("[error] Buffer update out of bounds: " + handle_text(handle)), 2);
        EXPECT_EQ(log.count("[error] Attempting to update unknown buffer: 12345"), 1);
    }
    // The final bytes show the accepted write and no trace of the refused ones; a partial write at
    // offset 7 would have put a 7 in the last byte.
    EXPECT_EQ(read_buffer<uint8_t>(handle, 8), std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 7, 9}));
    registry().destroy_buffer(handle);
}

TEST_F(ResourceManagerTest, BindBufferUsesTheIndexedTargetOfItsType) {
    const uint32_t storage =
        registry().create_buffer({BufferType::Storage, BufferUsage::Static, 64, nullptr});
    const uint32_t uniform =
        registry().create_buffer({BufferType::Uniform, BufferUsage::Static, 64, nullptr});
    const uint32_t vertex =
        registry().create_buffer({BufferType::Vertex, BufferUsage::Static, 64, nullptr});
    // Different indices for the two kinds, so that a buffer bound to the wrong target or the wrong
    // index shows up in the queries.
    registry().bind_buffer(storage, 2);
    registry().bind_buffer(uniform, 3);
    GLint name = 0;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 2, &name);
    EXPECT_EQ(name, static_cast<GLint>(storage));
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &name);
    EXPECT_EQ(name, static_cast<GLint>(uniform));

    LogCapture log;
    // A vertex buffer has no indexed binding target, so the registry refuses it. The array binding
    // is queried below to show that it was not bound there instead.
    registry().bind_buffer(vertex, 0);
    registry().bind_buffer(99999, 0);
    EXPECT_EQ(log.count("[error] Buffer type not supported for bind_buffer "
                        "(resource_manager.cpp-bind_buffer():"),
              1);
    EXPECT_EQ(log.count("[error] Attempting to bind unknown buffer: 99999"), 1);
    GLint array_binding = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_binding);
    EXPECT_EQ(array_binding, 0);

    // Indexed bindings are context state that would carry over into later tests, so both are
    // cleared before the buffers go.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, 0);
    for (const uint32_t handle : {storage, uniform, vertex}) {
        registry().destroy_buffer(handle);
    }
}

// ---------------------------------------------------------------- textures

TEST_F(ResourceManagerTest, TextureFormatsFollowTheRegistryTable) {
    struct Case {
        const char* name;
        TextureFormat format;
        GLint internal_format;
    };
    const Case cases[] = {
        {"R8", TextureFormat::R8, GL_R8},
        {"RG8", TextureFormat::RG8, GL_RG8},
        {"RGB8", TextureFormat::RGB8, GL_RGB8},
        {"RGBA8", TextureFormat::RGBA8, GL_RGBA8},
        {"R16F falls back", TextureFormat::R16F, GL_RGBA8},
        {"RG16F falls back", TextureFormat::RG16F, GL_RGBA8},
        {"RGB16F falls back", TextureFormat::RGB16F, GL_RGBA8},
        {"RGBA16F falls back", TextureFormat::RGBA16F, GL_RGBA8},
        {"R32F", TextureFormat::R32F, GL_R32F},
        {"RG32F", TextureFormat::RG32F, GL_RG32F},
        {"RGB32F falls back", TextureFormat::RGB32F, GL_RGBA8},
        {"RGBA32F", TextureFormat::RGBA32F, GL_RGBA32F},
        {"Depth24Stencil8", TextureFormat::Depth24Stencil8, GL_DEPTH24_STENCIL8},
        {"value 13 falls back", static_cast<TextureFormat>(13), GL_RGBA8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width and height differ, so swapping them would fail the record checks below.
        const uint32_t handle = registry().create_texture(4, 2, c.format);
        EXPECT_EQ(level_parameter(handle, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internal_format);
        const auto* record = registry().find_texture(handle);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->format, c.format);  // as requested, also after a fallback
        EXPECT_EQ(record->width, 4u);
        EXPECT_EQ(record->height, 2u);
        // The short form: linear, clamp to edge, no mipmaps.
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        // Width 0 at level 1 means that no second level was allocated.
        EXPECT_EQ(level_parameter(handle, 1, GL_TEXTURE_WIDTH), 0);
        registry().destroy_texture(handle);
    }
}

TEST_F(ResourceManagerTest, TextureDescriptionSetsFiltersWrapAndMipmaps) {
    struct Case {
        TextureFilter filter;
        GLint min;
        GLint mag;
    };
    // Magnification has no mipmap variants in GL, so each mipmap filter keeps just its nearest or
    // linear part there: LinearMipmapNearest magnifies with GL_LINEAR. The last row is an unnamed
    // value and falls back to linear.
    const Case cases[] = {
        {TextureFilter::Nearest, GL_NEAREST, GL_NEAREST},
        {TextureFilter::Linear, GL_LINEAR, GL_LINEAR},
        {TextureFilter::NearestMipmapNearest, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
        {TextureFilter::LinearMipmapNearest, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {TextureFilter::NearestMipmapLinear, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
        {TextureFilter::LinearMipmapLinear, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {static_cast<TextureFilter>(6), GL_LINEAR, GL_LINEAR},
    };
    const std::pair<TextureWrap, GLint> wraps[] = {
        {TextureWrap::Repeat, GL_REPEAT},
        {TextureWrap::MirroredRepeat, GL_MIRRORED_REPEAT},
        {TextureWrap::ClampToEdge, GL_CLAMP_TO_EDGE},
        {TextureWrap::ClampToBorder, GL_CLAMP_TO_BORDER},
        {static_cast<TextureWrap>(4), GL_REPEAT},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Pairs seven filters with five wraps by going round the shorter list: filter 5 gets wrap
        // 0 again and filter 6 gets wrap 1. All rows of both tables are used without testing every
        // combination.
        const auto& [wrap, gl_wrap] = wraps[i % std::size(wraps)];
        TextureDescription desc;
        desc.width = 8;
        desc.height = 8;
        desc.format = TextureFormat::RGBA8;
        desc.filter = cases[i].filter;
        desc.wrap = wrap;
        // Mipmaps are on for even rows. Rows 3 and 5 thus ask for a mipmap filter without mipmaps,
        // and the filter must still be set as requested.
        desc.generate_mipmaps = i % 2 == 0;
        const uint32_t handle = registry().create_texture(desc);
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_MIN_FILTER), cases[i].min);
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_MAG_FILTER), cases[i].mag);
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_WRAP_S), gl_wrap);
        EXPECT_EQ(texture_parameter(handle, GL_TEXTURE_WRAP_T), gl_wrap);
        // Level 3 of an 8x8 texture is 8 >> 3 = 1 texel wide, the end of the chain; without
        // mipmaps it has width 0.
        EXPECT_EQ(level_parameter(handle, 3, GL_TEXTURE_WIDTH), desc.generate_mipmaps ? 1 : 0);
        registry().destroy_texture(handle);
    }
}

TEST_F(ResourceManagerTest, TextureFromFileBelongsToTheRegistry) {
    const TempDir dir("slv_registry_test");
    const std::string path = dir.file("rgb.png");
    // The top row is red and green, the bottom row blue and white. Four different colours make a
    // flipped or shifted image visible.
    const uint8_t rows[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The stride is 6 bytes, two RGB pixels. That is no multiple of GL's default row alignment of
    // 4, so an upload that ignored it would misread the second row.
    ASSERT_NE(stbi_write_png(path.c_str(), 2, 2, 3, rows, 6), 0);

    const uint32_t handle = registry().create_texture(path);
    ASSERT_NE(handle, 0u);
    // The loading Texture is gone; the GL texture must have outlived it.
    EXPECT_EQ(glIsTexture(handle), GL_TRUE);
    const auto* record = registry().find_texture(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, TextureFormat::RGB8);
    EXPECT_EQ(record->width, 2u);
    const auto texels = read_texture_rgba8(handle);
    EXPECT_EQ(texels[0], glm::u8vec4(0, 0, 255, 255));  // bottom-left: the file's last row
    EXPECT_EQ(texels[2], glm::u8vec4(255, 0, 0, 255));  // top-left of the file, last texel row
    EXPECT_EQ(level_parameter(handle, 1, GL_TEXTURE_WIDTH), 1);  // mipmapped
    registry().destroy_texture(handle);
    EXPECT_EQ(glIsTexture(handle), GL_FALSE);

    const std::string missing = dir.file("missing.png");
    LogCapture log;
    EXPECT_EQ(registry().create_texture(missing), 0u);
    const auto lines = log.lines();
    // Two lines in a fixed order: the loader reports its own failure, then the registry adds which
    // texture it could not create. The count is asserted first because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(texture.cpp-load_from_file():"), std::string::npos);
    EXPECT_NE(lines[1].find("[error] Failed to load texture: " + missing +
                            " (resource_manager.cpp-create_texture():"),
              std::string::npos)
        << lines[1];
}

TEST_F(ResourceManagerTest, DestroyingAnUnknownTextureWarns) {
    // Zero is the result of a failed creation, so it must not count as a valid handle.
    EXPECT_FALSE(registry().is_texture_valid(0));
    EXPECT_FALSE(registry().is_framebuffer_valid(0));
    const DebugLogLevel debug;
    const uint32_t handle = registry().create_texture(1, 1, TextureFormat::RGBA8);
    LogCapture log;
    registry().destroy_texture(handle);
    registry().destroy_texture(handle);
    EXPECT_EQ(log.count("[debug] Texture destroyed: " + handle_text(handle)), 1);
    EXPECT_EQ(log.count("[warning] Attempting to destroy unknown texture: " + handle_text(handle)),
              1);
}

TEST_F(ResourceManagerTest, ImageAndTextureUnitBindings) {
    const uint32_t texture = registry().create_texture(4, 4, TextureFormat::RGBA32F);
    struct Case {
        bool read;
        bool write;
        GLint access;
    };
    // Read and write flags with the access GL should report. With neither flag set the image is
    // bound for reading, since GL has no access mode for none.
    const Case cases[] = {{true, true, GL_READ_WRITE},
                          {false, true, GL_WRITE_ONLY},
                          {true, false, GL_READ_ONLY},
                          {false, false, GL_READ_ONLY}};
    for (const Case& c : cases) {
        registry().bind_image_texture(texture, 2, c.read, c.write);
        GLint value = 0;
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 2, &value);
        EXPECT_EQ(value, static_cast<GLint>(texture));
        glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, 2, &value);
        EXPECT_EQ(value, c.access);
        glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, 2, &value);
        // The image format comes from the texture's record; the call itself passes no format.
        EXPECT_EQ(value, GL_RGBA32F);
    }
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);

    // This call leaves unit 7 active, unlike bind_buffer_texture(), which a later test expects to
    // keep the active unit.
    registry().bind_texture_to_unit(texture, 7);
    GLint unit = 0;
    GLint bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(unit, GL_TEXTURE7);
    EXPECT_EQ(bound, static_cast<GLint>(texture));
    // Unbind while unit 7 is still active, then go back to unit 0; in the other order the texture
    // would stay bound to unit 7.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    registry().destroy_texture(texture);
}

// ---------------------------------------------------------------- buffer textures

// Reads texel `index` of the buffer texture on unit 3 in a compute program.
std::vector<uint32_t> fetch_texel(uint32_t index) {
    Shader program;
    // A non-fatal expectation, because fatal ones cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(program.compile_compute(R"(#version 430 core
layout(local_size_x = 1) in;
layout(binding = 3) uniform usamplerBuffer u_texels;
uniform int u_index;
layout(std430, binding = 0) writeonly buffer Fetched { uvec4 fetched; };
void main() { fetched = texelFetch(u_texels, u_index); }
)"));
    // Sixteen bytes hold the single uvec4 the shader writes.
    const uint32_t out =
        registry().create_buffer({BufferType::Storage, BufferUsage::Dynamic, 16, nullptr});
    program.use();
    program.set_int("u_index", static_cast<int32_t>(index));
    registry().bind_buffer(out, 0);
    glDispatchCompute(1, 1, 1);
    // Shader writes to a storage buffer are not ordered with later buffer reads by themselves;
    // without the barrier the readback could return old contents.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    std::vector<uint32_t> texel = read_buffer<uint32_t>(out, 4);
    registry().destroy_buffer(out);
    // Makes the program no longer current before it is destroyed at the end of the function. GL
    // puts off deleting a program that is in use, and the fixture would then still count it.
    glUseProgram(0);
    return texel;
}

TEST_F(ResourceManagerTest, BufferTextureViewsItsBufferAsSixteenByteTexels) {
    std::vector<uint32_t> words(12);
    for (uint32_t i = 0; i < words.size(); ++i) {
        // Puts the index in both the highest and the lowest byte: word 5 is 0x05000005. Every word
        // is different, and a conversion that lost high or low bits would change it.
        words[i] = 0x01000000u * i + i;
    }
    const uint32_t buffer = registry().create_buffer(
        {BufferType::Storage, BufferUsage::Static, words.size() * 4, words.data()});
    const uint32_t view = registry().create_buffer_texture(buffer);
    ASSERT_NE(view, 0u);
    const auto* record = registry().find_texture(view);
    ASSERT_NE(record, nullptr);
    // Twelve words are 48 bytes, and 48 / 16 = 3 texels in a single row.
    EXPECT_EQ(record->width, 3u);
    EXPECT_EQ(record->height, 1u);

    registry().bind_buffer_texture(view, 3);
    GLint value = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0) << "the active unit is left as it was";
    // GL queries the buffer texture of the active unit, so unit 3 has to be selected here and left
    // again afterwards.
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &value);
    EXPECT_EQ(value, static_cast<GLint>(view));
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &value);
    EXPECT_EQ(value, static_cast<GLint>(buffer));
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
    // An unsigned integer format hands the bits to the shader unchanged, whatever the buffer
    // holds.
    EXPECT_EQ(value, GL_RGBA32UI);
    glActiveTexture(GL_TEXTURE0);
    // The same bits as the buffer holds, a 16-byte row a texel.
    EXPECT_EQ(fetch_texel(2), std::vector<uint32_t>(words.begin() + 8, words.end()));
    EXPECT_EQ(fetch_texel(0), std::vector<uint32_t>(words.begin(), words.begin() + 4));

    // Handle 0 empties the unit, with no warning about an unknown texture expected.
    registry().bind_buffer_texture(0, 3);
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &value);
    EXPECT_EQ(value, 0);
    glActiveTexture(GL_TEXTURE0);
    registry().destroy_texture(view);
    EXPECT_EQ(glIsTexture(view), GL_FALSE);
    EXPECT_FALSE(registry().is_texture_valid(view));
    // The view has a record of its own, so destroying it leaves the buffer to be destroyed
    // separately.
    registry().destroy_buffer(buffer);
}

TEST_F(ResourceManagerTest, BufferTextureRefusesWhatIsNoWholeNumberOfTexels) {
    // 20 bytes are one texel and 4 bytes over.
    const uint32_t ragged =
        registry().create_buffer({BufferType::Storage, BufferUsage::Static, 20, nullptr});
    struct Case {
        uint32_t buffer;
        const char* line;
    };
    // An unknown buffer, here 0, is reported as having 0 bytes, so it goes the same way as a size
    // that does not divide by 16.
    const Case cases[] = {
        {0, "[error] Cannot view a buffer of 0 bytes as a buffer texture"},
        {ragged, "[error] Cannot view a buffer of 20 bytes as a buffer texture"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(registry().create_buffer_texture(c.buffer), 0u) << c.line;
        EXPECT_EQ(log.count(c.line), 1) << c.line;
        EXPECT_EQ(log.lines().size(), 1u) << c.line;
    }
    // A refusal must leave no record behind.
    EXPECT_EQ(registry().texture_count(), 0u);
    registry().destroy_buffer(ragged);
}

TEST_F(ResourceManagerTest, VertexArraysAreRecordedApartFromTheOtherTables) {
    const DebugLogLevel debug;
    LogCapture log;
    const uint32_t vao = registry().create_vertex_array();
    ASSERT_NE(vao, 0u);
    // No other table may grow, so the sum of the three counts stays zero while the vertex array
    // count becomes one.
    EXPECT_EQ(
        registry().texture_count() + registry().buffer_count() + registry().framebuffer_count(),
        0u);
    EXPECT_EQ(registry().vertex_array_count(), 1u);
    EXPECT_TRUE(registry().is_vertex_array_valid(vao));
    // GL creates the object behind a generated vertex array name on its first bind; before that
    // glIsVertexArray() may report false.
    glBindVertexArray(vao);
    glBindVertexArray(0);
    EXPECT_EQ(glIsVertexArray(vao), GL_TRUE);
    registry().destroy_vertex_array(vao);
    EXPECT_EQ(glIsVertexArray(vao), GL_FALSE);
    EXPECT_EQ(registry().vertex_array_count(), 0u);
    EXPECT_EQ(log.count("[debug] Vertex array created: " + handle_text(vao)), 1);
    EXPECT_EQ(log.count("[debug] Vertex array destroyed: " + handle_text(vao)), 1);
}

// ---------------------------------------------------------------- lifecycle

TEST_F(ResourceManagerTest, ReleaseWithoutInitializeLeavesObjectsToTheirOwners) {
    // The registry is shared by the whole process, so this test relies on earlier ones having
    // released it.
    ASSERT_FALSE(registry().is_initialized());
    const uint32_t texture = registry().create_texture(2, 2, TextureFormat::RGBA8);
    LogCapture log;
    // Without initialize() the call does nothing and logs nothing: the texture and its record both
    // survive, and the test still has to destroy the texture itself.
    registry().release();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(registry().is_texture_valid(texture));
    EXPECT_EQ(glIsTexture(texture), GL_TRUE);
    registry().destroy_texture(texture);
}

TEST_F(ResourceManagerTest, ReleaseAfterInitializeDeletesEverythingRegistered) {
    {
        LogCapture log;
        EXPECT_TRUE(registry().initialize());
        // A second initialize() also returns true; the warning is the only difference.
        EXPECT_TRUE(registry().initialize());
        EXPECT_EQ(log.count("[info] ResourceManager initialized successfully"), 1);
        EXPECT_EQ(log.count("[warning] ResourceManager already initialized"), 1);
    }
    // The source texture is created directly, not through the registry, and is missing from the
    // count of five below. release() leaves it alone, and it is freed with its last shared pointer
    // when the test body ends.
    auto source = std::make_shared<Texture>();
    source->create(2, 2, TextureFormat::RGBA8);
    TextureArrayDescription array_desc;
    array_desc.textures = {source};
    const uint32_t texture = registry().create_texture(2, 2, TextureFormat::R32F);
    const uint32_t array = registry().create_texture_array(array_desc);
    const uint32_t buffer =
        registry().create_buffer({BufferType::Storage, BufferUsage::Static, 16, nullptr});
    // Two colour attachments and a depth attachment, each registered as a texture: 1 + 1 + 2 + 1 =
    // 5 with the texture and the array.
    const uint32_t framebuffer = registry().create_framebuffer({4, 4, true, 2});
    ASSERT_NE(framebuffer, 0u);
    EXPECT_EQ(registry().texture_count(), 5u);  // texture, array, two colours and a depth

    LogCapture log;
    registry().release();
    const auto lines = log.lines();
    // Exactly two lines, so releasing the remaining objects produces no warning, for example about
    // a framebuffer texture destroyed twice.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[info] Releasing ResourceManager resources..."), std::string::npos);
    EXPECT_NE(lines[1].find("[info] ResourceManager released"), std::string::npos);
    EXPECT_FALSE(registry().is_initialized());
    // The names were kept from before the release, so GL itself can confirm that the objects are
    // gone and not just their records.
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    EXPECT_EQ(glIsTexture(array), GL_FALSE);
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);
    EXPECT_EQ(glIsFramebuffer(framebuffer), GL_FALSE);

    // It can be brought up again.
    LogCapture again;
    EXPECT_TRUE(registry().initialize());
    EXPECT_EQ(again.count("ResourceManager initialized successfully"), 1);
    // Leaves the registry uninitialised, which the previous test requires if the tests run in
    // another order or are repeated.
    registry().release();
}

}  // namespace
}  // namespace slv::test
