/*
 * Builds small textures with known texels, has the registry's create_texture_array() combine them
 * into one GL_TEXTURE_2D_ARRAY, and reads the result back from GL for comparison. The helpers form
 * that path: solid() and make_texture() fill the sources, describe() wraps them in a description,
 * and layer() and array_parameter() query the finished array. Arrays live in a process-wide
 * registry rather than in the test, so a test that creates one passes it to
 * destroy_texture_array() before it ends. Warnings and debug lines are part of the tested
 * behaviour, so a LogCapture has to exist before the call whose output it counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "resource/resource_gl_test.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

using TextureArrayTest = ResourceGlTest;
using Rgba = glm::u8vec4;

ResourceManager& registry() { return ResourceManager::instance(); }

// Storage is created first, with the same size and format as the upload, because uploading other
// parameters makes the texture recreate itself with a warning. The texels must be tightly packed:
// a 3 x 5 RG8 texture takes 30 bytes.
std::shared_ptr<Texture> make_texture(uint32_t width, uint32_t height, TextureFormat format,
                                      const std::vector<uint8_t>& texels) {
    auto texture = std::make_shared<Texture>();
    texture->create(width, height, format);
    texture->upload(texels.data(), width, height, format);
    return texture;
}

// With one colour everywhere, the expected result depends neither on row order nor on how texels
// are filtered. A 2 x 3 texture gets 6 texels, 24 bytes.
std::shared_ptr<Texture> solid(uint32_t width, uint32_t height, Rgba colour) {
    std::vector<uint8_t> texels;
    for (uint32_t i = 0; i < width * height; ++i) {
        texels.insert(texels.end(), {colour.r, colour.g, colour.b, colour.a});
    }
    return make_texture(width, height, TextureFormat::RGBA8, texels);
}

// The 1 x 1 size is deliberately unlike most sources used here: the tests expect the array's size
// to come from the textures, so a 3 x 5 source must win over it.
TextureArrayDescription describe(std::vector<std::shared_ptr<Texture>> textures) {
    TextureArrayDescription desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = TextureFormat::RGBA8;
    desc.filter = TextureFilter::Linear;
    desc.wrap = TextureWrap::Repeat;
    desc.textures = std::move(textures);
    return desc;
}

// Texels of one layer of a 2D array, bottom row first.
std::vector<Rgba> layer(uint32_t array, uint32_t index) {
    // The read-back covers the whole array with the layers one after another, so a layer is a
    // contiguous slice. In a 3 x 5 array each layer has 15 texels, and layer 2 is the range from
    // 30 up to, but not including, 45. The index must be below the layer count.
    const std::vector<Rgba> all = read_texture_rgba8(array, GL_TEXTURE_2D_ARRAY);
    const glm::ivec3 size = texture_size(array, GL_TEXTURE_2D_ARRAY);
    const size_t count = static_cast<size_t>(size.x) * size.y;
    return {all.begin() + static_cast<std::ptrdiff_t>(count * index),
            all.begin() + static_cast<std::ptrdiff_t>(count * (index + 1))};
}

// Starts from -1, which is no valid filter or wrap value, so a query that writes nothing cannot
// pass for a result. The array binding of the active unit is left at 0.
GLint array_parameter(uint32_t array, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D_ARRAY, array);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, parameter, &value);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return value;
}

TEST_F(TextureArrayTest, EmptyListWarnsAndCreatesNothing) {
    LogCapture log;
    EXPECT_EQ(registry().create_texture_array(describe({})), 0u);
    // The searched text stops at the colon in front of the line number, so moving code in the
    // manager does not break the test.
    EXPECT_EQ(log.count("[warning] Creating empty texture array "
                        "(resource_manager.cpp-create_texture_array():"),
              1);
}

// 3 x 5 layers: rows of 3, 6 and 9 bytes need pack alignment 1 on read-back.
TEST_F(TextureArrayTest, LayersExpandEveryChannelCountToRgba) {
    const std::vector<uint8_t> grey = {10, 20,  30,  40,  50,  60,  70, 80,
                                       90, 100, 110, 120, 130, 140, 150};
    std::vector<uint8_t> rg;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> rgba;
    // Each channel gets its own value range, so a swapped or misplaced channel is noticed. Texel
    // 14 is (14, 114) in RG, (14, 64, 214) in RGB and (42, 1, 2, 14) in RGBA.
    for (uint8_t i = 0; i < 15; ++i) {
        rg.insert(rg.end(), {i, static_cast<uint8_t>(100 + i)});
        rgb.insert(rgb.end(), {i, static_cast<uint8_t>(50 + i), static_cast<uint8_t>(200 + i)});
        rgba.insert(rgba.end(), {static_cast<uint8_t>(3 * i), 1, 2, static_cast<uint8_t>(i)});
    }
    const DebugLogLevel debug;
    // 8 differs from both the GL default of 4 and the 1 needed for tight rows, so the check below
    // passes only if the caller's own value is put back.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    LogCapture log;
    const uint32_t array = registry().create_texture_array(describe(
        {make_texture(3, 5, TextureFormat::R8, grey), make_texture(3, 5, TextureFormat::RG8, rg),
         make_texture(3, 5, TextureFormat::RGB8, rgb),
         make_texture(3, 5, TextureFormat::RGBA8, rgba)}));
    ASSERT_NE(array, 0u);
    EXPECT_EQ(log.count("[debug] Texture array created: " + std::to_string(array) + " layers: 4"),
              1);
    GLint alignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    EXPECT_EQ(texture_size(array, GL_TEXTURE_2D_ARRAY), glm::ivec3(3, 5, 4));
    const auto* record = registry().find_texture(array);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 3u);
    EXPECT_EQ(record->height, 5u);
    EXPECT_EQ(record->format, TextureFormat::RGBA8);

    // Read once ahead of the loop, since every layer() call fetches the whole array.
    const auto layers = std::vector<std::vector<Rgba>>{layer(array, 0), layer(array, 1),
                                                       layer(array, 2), layer(array, 3)};
    for (size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layers[0][i], Rgba(grey[i], grey[i], grey[i], 255));
        // Two-channel sources repeat red in blue and become opaque: texel 4 is stored as (4, 104)
        // and expected as (4, 104, 4, 255).
        EXPECT_EQ(layers[1][i], Rgba(rg[2 * i], rg[2 * i + 1], rg[2 * i], 255));
        EXPECT_EQ(layers[2][i], Rgba(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255));
        EXPECT_EQ(layers[3][i], Rgba(rgba[4 * i], 1, 2, rgba[4 * i + 3]));
    }
    registry().destroy_texture_array(array);
}

TEST_F(TextureArrayTest, FilterWrapAndMipmapsFollowTheDescription) {
    struct Case {
        const char* name;
        TextureFilter filter;
        TextureWrap wrap;
        GLint gl_filter;
        GLint gl_wrap;
    };
    // Arrays support fewer modes than single textures: a mipmap filter or mirrored wrap ends up as
    // linear and repeat, just like the out-of-range value 42.
    const Case cases[] = {
        {"nearest, clamp", TextureFilter::Nearest, TextureWrap::ClampToEdge, GL_NEAREST,
         GL_CLAMP_TO_EDGE},
        {"linear, repeat", TextureFilter::Linear, TextureWrap::Repeat, GL_LINEAR, GL_REPEAT},
        {"mipmap filter, mirrored", TextureFilter::NearestMipmapNearest,
         TextureWrap::MirroredRepeat, GL_LINEAR, GL_REPEAT},
        {"unknown values", static_cast<TextureFilter>(42), static_cast<TextureWrap>(42), GL_LINEAR,
         GL_REPEAT},
    };
    // A 4 x 4 texture has levels of 4, 2 and 1 texels a side, so level 2 exists only if mipmaps
    // were built. Averaging a single colour leaves it unchanged, which allows an exact comparison
    // at that level.
    const auto source = solid(4, 4, {1, 2, 3, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureArrayDescription desc = describe({source});
        desc.filter = c.filter;
        desc.wrap = c.wrap;
        const uint32_t array = registry().create_texture_array(desc);
        EXPECT_EQ(array_parameter(array, GL_TEXTURE_MIN_FILTER), c.gl_filter);
        EXPECT_EQ(array_parameter(array, GL_TEXTURE_MAG_FILTER), c.gl_filter);
        EXPECT_EQ(array_parameter(array, GL_TEXTURE_WRAP_S), c.gl_wrap);
        EXPECT_EQ(array_parameter(array, GL_TEXTURE_WRAP_T), c.gl_wrap);
        EXPECT_EQ(texture_size(array, GL_TEXTURE_2D_ARRAY, 2), glm::ivec3(1, 1, 1));
        EXPECT_EQ(read_texture_rgba8(array, GL_TEXTURE_2D_ARRAY, 2).front(), Rgba(1, 2, 3, 4));
        registry().destroy_texture_array(array);
    }
}

// Layers of another size than the first are brought to its size, never read
// or written out of bounds.
TEST_F(TextureArrayTest, LayersOfAnotherSizeAreResampledToTheFirst) {
    // 2 x 2 quadrants, bottom row first: red, green / blue, white.
    const std::vector<uint8_t> quadrants = {255, 0, 0,   255, 0,   255, 0,   255,
                                            0,   0, 255, 255, 255, 255, 255, 255};
    const auto small = make_texture(2, 2, TextureFormat::RGBA8, quadrants);
    {
        LogCapture log;
        const uint32_t array =
            registry().create_texture_array(describe({solid(4, 4, {9, 9, 9, 9}), small}));
        EXPECT_EQ(log.count("[warning] Texture array layer 1 resampled from 2x2 to 4x4"), 1);
        const std::vector<Rgba> texels = layer(array, 1);
        const Rgba expected[4] = {
            {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Each source texel must cover a 2 x 2 block: x = 3, y = 1 gives index 0 * 2 + 1 =
                // 1, green. Exact equality requires nearest sampling, as linear would blend
                // colours at the block edges.
                EXPECT_EQ(texels[y * 4 + x], expected[(y / 2) * 2 + x / 2]) << x << "," << y;
            }
        }
        registry().destroy_texture_array(array);
    }
    {
        LogCapture log;
        // The second source is wider but lower than the first, so one axis shrinks while the other
        // grows, and neither by a whole factor.
        const uint32_t array = registry().create_texture_array(
            describe({solid(3, 5, {1, 1, 1, 1}), solid(4, 4, {200, 100, 50, 25})}));
        EXPECT_EQ(log.count("resampled from 4x4 to 3x5"), 1);
        EXPECT_EQ(texture_size(array, GL_TEXTURE_2D_ARRAY), glm::ivec3(3, 5, 2));
        for (const Rgba& texel : layer(array, 1)) {
            EXPECT_EQ(texel, Rgba(200, 100, 50, 25));
        }
        registry().destroy_texture_array(array);
    }
}

TEST_F(TextureArrayTest, EmptySourcesAreSkippedAndTheOthersStillCopied) {
    const auto empty = std::make_shared<Texture>();
    auto depth = std::make_shared<Texture>();
    depth->create(2, 2, TextureFormat::Depth24Stencil8);
    LogCapture log;
    // Skipped entries still take up their layer, so later textures keep their list index: five
    // entries give five layers, and the last texture is found in layer 4. The depth texture does
    // have a GL object, but its format is no colour format.
    const uint32_t array = registry().create_texture_array(
        describe({solid(2, 2, {5, 6, 7, 8}), empty, nullptr, depth, solid(2, 2, {1, 2, 3, 4})}));
    ASSERT_NE(array, 0u);
    EXPECT_EQ(log.count("[warning] Texture array layer 3 skipped"), 1);
    EXPECT_EQ(texture_size(array, GL_TEXTURE_2D_ARRAY), glm::ivec3(2, 2, 5));
    EXPECT_EQ(layer(array, 0).front(), Rgba(5, 6, 7, 8));
    EXPECT_EQ(layer(array, 4).back(), Rgba(1, 2, 3, 4));
    registry().destroy_texture_array(array);
}

TEST_F(TextureArrayTest, SizeComesFromTheFirstTextureThatHasAGlObject) {
    const auto empty = std::make_shared<Texture>();
    {
        LogCapture log;
        // The list is not empty here, yet the result is also 0, with a different warning from that
        // of an empty list.
        EXPECT_EQ(registry().create_texture_array(describe({empty, nullptr})), 0u);
        EXPECT_EQ(log.count("[warning] Texture array has no texture with a GL object"), 1);
    }
    const uint32_t array =
        registry().create_texture_array(describe({empty, solid(2, 3, {1, 2, 3, 4})}));
    // The empty entry sets no size but still counts as layer 0, hence two layers with the solid
    // texture in layer 1.
    EXPECT_EQ(texture_size(array, GL_TEXTURE_2D_ARRAY), glm::ivec3(2, 3, 2));
    EXPECT_EQ(layer(array, 1).front(), Rgba(1, 2, 3, 4));
    registry().destroy_texture_array(array);
}

// A zero-sized first texture makes a zero-sized array: useless, but no fault.
TEST_F(TextureArrayTest, ZeroSizedFirstTextureGivesAnEmptyArrayWithoutErrors) {
    auto zero = std::make_shared<Texture>();
    zero->create(0, 0, TextureFormat::RGBA8);
    const uint32_t array =
        registry().create_texture_array(describe({zero, solid(2, 2, {1, 2, 3, 4})}));
    EXPECT_NE(array, 0u);
    registry().destroy_texture_array(array);
}

TEST_F(TextureArrayTest, ArrayIsAnIndependentCopy) {
    const auto source = solid(2, 2, {10, 20, 30, 40});
    const uint32_t array = registry().create_texture_array(describe({source}));
    const std::vector<uint8_t> other(16, 99);
    // Same size and format, so the new bytes go into the existing GL object. An array sharing that
    // storage would now read 99 instead of the old colour.
    source->upload(other.data(), 2, 2, TextureFormat::RGBA8);
    EXPECT_EQ(layer(array, 0).front(), Rgba(10, 20, 30, 40));
    const GLuint source_id = source->get_id();
    registry().destroy_texture_array(array);
    EXPECT_EQ(glIsTexture(source_id), GL_TRUE);
}

TEST_F(TextureArrayTest, DestroyTextureArrayWorksOnTheSharedTextureTable) {
    const uint32_t texture = registry().create_texture(2, 2, TextureFormat::RGBA8);
    LogCapture log;
    // Arrays and plain textures are destroyed through the same table, so a 2D texture's id is
    // accepted here. The first call removes it; the second finds no entry and gives the one
    // warning.
    registry().destroy_texture_array(texture);
    registry().destroy_texture_array(texture);
    EXPECT_FALSE(registry().is_texture_valid(texture));
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    EXPECT_EQ(
        log.count("[warning] Attempting to destroy unknown texture: " + std::to_string(texture)),
        1);
}

}  // namespace
}  // namespace slv::test
