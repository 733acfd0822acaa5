// Every case of the texture class: its format, filter and wrap tables, moves,
// uploads and image loading; over 400 lines because they are one class's
// contract.
#include "resource/texture.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <fstream>
#include <type_traits>
#include <vector>

#include "resource/resource_gl_test.h"
#include "support/gl_readback.h"
#include "util/gl.h"

namespace slv::test {
namespace {

// A copy would leave two objects owning one GL name, and the first to be destroyed would delete
// the texture under the other.
static_assert(!std::is_copy_constructible_v<Texture> && !std::is_copy_assignable_v<Texture>);
// For a move-only type, std::vector can keep its contents intact when a reallocation fails only if
// moving cannot throw.
static_assert(std::is_nothrow_move_constructible_v<Texture> &&
              std::is_nothrow_move_assignable_v<Texture>);

using TextureTest = ResourceGlTest;

// Reads state that belongs to a single mipmap level; a level that was never defined reports width
// 0, which the mipmap tests rely on. Afterwards nothing is bound to GL_TEXTURE_2D on the active
// unit.
GLint level_parameter(const Texture& texture, GLint level, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture.get_id());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Reads state that belongs to the whole texture object, such as filters and wrap modes. The -1
// start value matches no such enum, so a failed query cannot look like a correct one.
GLint texture_parameter(const Texture& texture, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, texture.get_id());
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Distinct bytes per channel and texel, so a wrong row stride shows up.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint32_t channels) {
    std::vector<uint8_t> bytes(size_t{width} * height * channels);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast wraps modulo 256: the bytes run 17, 30, 43 and so on, and byte 19 is 264 - 256
        // = 8. As 13 is odd, a value returns only after 256 bytes, so the 60 bytes of a 3 x 5 RGBA
        // picture are all different.
        bytes[i] = static_cast<uint8_t>(17 + i * 13);
    }
    return bytes;
}

// The picture as OpenGL stores it after a vertical flip: the file's first
// (top) row becomes the last texel row.
std::vector<uint8_t> flipped(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                             uint32_t channels) {
    // Bytes per tightly packed row. For 5 x 3 RGB it is 15, so file row 0 is copied to offset 30,
    // row 1 stays at 15 and row 2 goes to 0. The input must hold height full rows.
    const size_t row = size_t{width} * channels;
    std::vector<uint8_t> out(rows.size());
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(&rows[y * row], row, &out[(height - 1 - y) * row]);
    }
    return out;
}

// Binary mode keeps newline bytes in image data from being translated on platforms that do so. An
// empty vector still creates the file, with length zero.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators deliver raw bytes, whitespace included. A file that cannot be opened
// gives an empty vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A plain TEST without the GL fixture: constructing and destroying an empty texture has to work
// without any set-up.
TEST(TextureNoContextTest, DefaultTextureIsEmptyRgba8) {
    const Texture texture;
    EXPECT_EQ(texture.get_id(), 0u);
    EXPECT_EQ(texture.get_width(), 0u);
    EXPECT_EQ(texture.get_height(), 0u);
    EXPECT_EQ(texture.get_format(), TextureFormat::RGBA8);
    EXPECT_FALSE(texture.has_mipmaps());
}

TEST_F(TextureTest, OperationsOnAnEmptyTextureLogAndDoNothing) {
    Texture texture;
    LogCapture log;
    texture.bind(0);
    EXPECT_FALSE(texture.upload(nullptr, 1, 1, TextureFormat::RGBA8));
    texture.set_filter(TextureFilter::Nearest, TextureFilter::Nearest);
    texture.set_wrap(TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    texture.generate_mipmaps();
    // Releasing an empty texture is legal and silent. It is the sixth call on the object, while
    // the total below allows just five lines.
    texture.release();
    EXPECT_EQ(log.count("[warning] Attempting to bind invalid texture (texture.cpp-bind():"), 1);
    EXPECT_EQ(log.count("[error] Cannot upload to invalid texture (texture.cpp-upload():"), 1);
    EXPECT_EQ(log.count("[error] Cannot set filter on invalid texture (texture.cpp-set_filter():"),
              1);
    EXPECT_EQ(log.count("[error] Cannot set wrap mode on invalid texture (texture.cpp-set_wrap():"),
              1);
    EXPECT_EQ(log.count("[error] Cannot generate mipmaps for invalid texture "
                        "(texture.cpp-generate_mipmaps():"),
              1);
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_FALSE(texture.has_mipmaps());
    EXPECT_EQ(texture.get_format(), TextureFormat::RGBA8);
}

TEST_F(TextureTest, CreateAllocatesWithDefaultsAndRecreatesOnSecondCall) {
    Texture texture;
    ASSERT_TRUE(texture.create(8, 4, TextureFormat::RGBA32F));
    EXPECT_EQ(texture_size(texture.get_id()), glm::ivec3(8, 4, 1));
    EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_T), GL_REPEAT);
    // Creating a texture must not leave it bound on the active unit. The start value of -1 keeps a
    // failed query from passing as 0.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);

    // Sets the mipmap flag, so that the check after the second create() can see it being cleared.
    texture.generate_mipmaps();
    LogCapture log;
    // Both size and format change, so any value kept over from the first creation fails a check
    // below.
    ASSERT_TRUE(texture.create(3, 5, TextureFormat::R8));
    EXPECT_EQ(log.count("[warning] Texture already created, releasing old texture"), 1);
    EXPECT_EQ(texture.get_width(), 3u);
    EXPECT_EQ(texture.get_height(), 5u);
    EXPECT_EQ(texture.get_format(), TextureFormat::R8);
    EXPECT_FALSE(texture.has_mipmaps());
    EXPECT_EQ(texture_size(texture.get_id()), glm::ivec3(3, 5, 1));
}

TEST_F(TextureTest, EveryFormatAllocatesItsInternalFormat) {
    struct Case {
        const char* name;
        TextureFormat format;
        GLint internal_format;
    };
    // The last entry lies outside the enum's named values and has to fall back to RGBA8 rather
    // than fail.
    const Case cases[] = {
        {"R8", TextureFormat::R8, GL_R8},
        {"RG8", TextureFormat::RG8, GL_RG8},
        {"RGB8", TextureFormat::RGB8, GL_RGB8},
        {"RGBA8", TextureFormat::RGBA8, GL_RGBA8},
        {"R16F", TextureFormat::R16F, GL_R16F},
        {"RG16F", TextureFormat::RG16F, GL_RG16F},
        {"RGB16F", TextureFormat::RGB16F, GL_RGB16F},
        {"RGBA16F", TextureFormat::RGBA16F, GL_RGBA16F},
        {"R32F", TextureFormat::R32F, GL_R32F},
        {"RG32F", TextureFormat::RG32F, GL_RG32F},
        {"RGB32F", TextureFormat::RGB32F, GL_RGB32F},
        {"RGBA32F", TextureFormat::RGBA32F, GL_RGBA32F},
        {"Depth24Stencil8", TextureFormat::Depth24Stencil8, GL_DEPTH24_STENCIL8},
        {"value 20 is RGBA8", static_cast<TextureFormat>(20), GL_RGBA8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each format, since a second create() on the same one would go through
        // the release path.
        Texture texture;
        texture.create(2, 2, c.format);
        EXPECT_EQ(level_parameter(texture, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internal_format);
    }
}

TEST_F(TextureTest, FilterAndWrapValuesMapToTheirGlEnums) {
    Texture texture;
    texture.create(2, 2, TextureFormat::RGBA8);
    const std::pair<TextureFilter, GLint> filters[] = {
        {TextureFilter::Nearest, GL_NEAREST},
        {TextureFilter::Linear, GL_LINEAR},
        {TextureFilter::NearestMipmapNearest, GL_NEAREST_MIPMAP_NEAREST},
        {TextureFilter::LinearMipmapNearest, GL_LINEAR_MIPMAP_NEAREST},
        {TextureFilter::NearestMipmapLinear, GL_NEAREST_MIPMAP_LINEAR},
        {TextureFilter::LinearMipmapLinear, GL_LINEAR_MIPMAP_LINEAR},
        {static_cast<TextureFilter>(9), GL_LINEAR},
    };
    for (const auto& [filter, expected] : filters) {
        SCOPED_TRACE(expected);
        // The magnification filter stays at Nearest while the minification filter varies, so
        // exchanging the two arguments shows up. The value 9 is no named filter and falls back to
        // linear.
        texture.set_filter(filter, TextureFilter::Nearest);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MIN_FILTER), expected);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    }
    // The fallback is tested for the magnification filter as well. The loop left it at Nearest, so
    // reading linear proves that this call changed it.
    texture.set_filter(TextureFilter::Nearest, static_cast<TextureFilter>(9));
    EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);

    const std::pair<TextureWrap, GLint> wraps[] = {
        {TextureWrap::Repeat, GL_REPEAT},
        {TextureWrap::MirroredRepeat, GL_MIRRORED_REPEAT},
        {TextureWrap::ClampToEdge, GL_CLAMP_TO_EDGE},
        {TextureWrap::ClampToBorder, GL_CLAMP_TO_BORDER},
        {static_cast<TextureWrap>(4), GL_REPEAT},
    };
    for (const auto& [wrap, expected] : wraps) {
        SCOPED_TRACE(expected);
        // T stays clamped to the edge while S takes each mode in turn, which shows that the axes
        // are set separately and in the right order. The value 4 is outside the named modes and
        // becomes repeat.
        texture.set_wrap(wrap, TextureWrap::ClampToEdge);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_S), expected);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    }
}

// Rows of 3 texels of 1, 2 or 3 bytes are not a multiple of four bytes: with
// the default unpack alignment they would be read skewed (or past the data).
TEST_F(TextureTest, UploadsTightlyPackedRowsAndRestoresTheUnpackAlignment) {
    struct Case {
        const char* name;
        TextureFormat format;
        GLenum pixel_format;
        uint32_t channels;
    };
    const Case cases[] = {
        {"R8", TextureFormat::R8, GL_RED, 1},
        {"RG8", TextureFormat::RG8, GL_RG, 2},
        {"RGB8", TextureFormat::RGB8, GL_RGB, 3},
        {"RGBA8", TextureFormat::RGBA8, GL_RGBA, 4},
    };
    // With alignment 8 even the RGBA8 case needs care: its rows are 12 bytes and would be read as
    // 16. The unusual value also shows whether upload() puts back what it found instead of
    // assuming the default of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> texels = pattern(3, 5, c.channels);
        Texture texture;
        texture.create(3, 5, c.format);
        const GLuint id = texture.get_id();
        // Starts after create(), so it sees the upload alone. A matching size and format must
        // neither log anything nor replace the GL object, hence the empty log and the unchanged
        // id.
        LogCapture log;
        ASSERT_TRUE(texture.upload(texels.data(), 3, 5, c.format));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(texture.get_id(), id);
        // Read back in the texture's own channel layout, so no conversion can hide a wrong byte. A
        // single shifted row makes the vectors differ.
        EXPECT_EQ(read_texture_bytes(id, c.pixel_format, GL_UNSIGNED_BYTE), texels);
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 8);
    }
    // Back to the GL default, as pixel store state belongs to the context and outlives the
    // textures.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(TextureTest, UploadOfAnotherSizeRecreatesTheTexture) {
    Texture texture;
    texture.create(2, 2, TextureFormat::RGBA8);
    // Gives the first texture mipmaps, so that the flag has something to lose when the upload
    // recreates it.
    texture.generate_mipmaps();
    const GLuint first = texture.get_id();
    const std::vector<uint8_t> texels = pattern(4, 2, 4);
    LogCapture log;
    ASSERT_TRUE(texture.upload(texels.data(), 4, 2, TextureFormat::RGBA8));
    // Two warnings are expected: one for the mismatch found by the upload, and one for the old
    // texture being released on recreation.
    EXPECT_EQ(log.count("[warning] Upload parameters differ from texture creation, recreating "
                        "texture"),
              1);
    EXPECT_EQ(log.count("[warning] Texture already created, releasing old texture"), 1);
    // GL may hand out a deleted name again, so an equal id is allowed. Only when the ids differ
    // can the old name be tested for deletion.
    if (texture.get_id() != first) {
        EXPECT_EQ(glIsTexture(first), GL_FALSE);
    }
    EXPECT_FALSE(texture.has_mipmaps());
    EXPECT_EQ(texture.get_width(), 4u);
    EXPECT_EQ(read_texture_bytes(texture.get_id(), GL_RGBA, GL_UNSIGNED_BYTE), texels);
}

TEST_F(TextureTest, BindSelectsTheUnitAndUnbindClearsIt) {
    Texture texture;
    texture.create(1, 1, TextureFormat::RGBA8);
    texture.bind(5);
    GLint unit = 0;
    GLint bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(unit, GL_TEXTURE0 + 5);
    EXPECT_EQ(bound, static_cast<GLint>(texture.get_id()));
    // Unit 5 is still the active one, so the query that follows reads the unit that was just
    // cleared.
    texture.unbind();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    // The active unit is context state, so it is returned to unit 0 for the code that runs next.
    glActiveTexture(GL_TEXTURE0);
}

// Passes bind a texture, make another unit active for work of their own, and
// unbind: the texture leaves the unit it was bound to, the texture on the
// active unit stays, and so does the active unit.
TEST_F(TextureTest, UnbindClearsTheUnitOfTheBindNotTheActiveOne) {
    Texture texture;
    Texture other;
    texture.create(1, 1, TextureFormat::RGBA8);
    other.create(1, 1, TextureFormat::RGBA8);
    texture.bind(3);
    other.bind(6);
    // Unit 6 is active at this point. An unbind that worked on the active unit would clear the
    // other texture and leave this one on unit 3.
    texture.unbind();
    EXPECT_EQ(binding_on_unit(3, GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(binding_on_unit(6, GL_TEXTURE_BINDING_2D), static_cast<GLint>(other.get_id()));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0 + 6);

    // A moved texture keeps its binding and unbinds where it was bound.
    Texture moved = std::move(other);
    // With unit 0 active, the only way to clear unit 6 is for the remembered unit to have
    // travelled along with the move.
    glActiveTexture(GL_TEXTURE0);
    moved.unbind();
    EXPECT_EQ(binding_on_unit(6, GL_TEXTURE_BINDING_2D), 0);
}

TEST_F(TextureTest, ReleaseKeepsTheFormatAndMovesLeaveTheSourceEmpty) {
    Texture texture;
    // RG32F differs from the RGBA8 of a default texture, so a format that is kept can be told from
    // one that is reset.
    texture.create(4, 4, TextureFormat::RG32F);
    texture.generate_mipmaps();
    const GLuint id = texture.get_id();

    Texture moved(std::move(texture));
    EXPECT_EQ(moved.get_id(), id);
    EXPECT_TRUE(moved.has_mipmaps());
    // Reading the moved-from object is intended: it gives up the GL object, size and mipmap flag
    // but keeps its format.
    EXPECT_EQ(texture.get_id(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(texture.get_width(), 0u);
    EXPECT_FALSE(texture.has_mipmaps());
    EXPECT_EQ(texture.get_format(), TextureFormat::RG32F);

    Texture target;
    // The target owns an object of its own, which the move assignment has to delete or it would
    // leak.
    target.create(1, 1, TextureFormat::RGBA8);
    const GLuint replaced = target.get_id();
    target = std::move(moved);
    EXPECT_EQ(target.get_id(), id);
    EXPECT_EQ(glIsTexture(replaced), GL_FALSE);
    // Going through a reference avoids the compiler's warning about self-moves. An assignment that
    // released its target before taking the source would delete the only object here.
    Texture& self = target;
    target = std::move(self);
    EXPECT_EQ(glIsTexture(id), GL_TRUE);

    target.release();
    EXPECT_EQ(glIsTexture(id), GL_FALSE);
    EXPECT_EQ(target.get_id(), 0u);
    EXPECT_EQ(target.get_width(), 0u);
    EXPECT_EQ(target.get_height(), 0u);
    EXPECT_FALSE(target.has_mipmaps());
    EXPECT_EQ(target.get_format(), TextureFormat::RG32F);
}

TEST_F(TextureTest, ReleaseOwnershipHandsTheObjectOverWithoutDeletingIt) {
    GLuint id = 0;
    {
        // The inner scope makes the destructor run before the name is checked, proving that it no
        // longer deletes the object.
        Texture texture;
        texture.create(2, 2, TextureFormat::RGBA8);
        id = texture.release_ownership();
        EXPECT_EQ(texture.get_id(), 0u);
        EXPECT_EQ(texture.get_width(), 0u);
    }
    EXPECT_EQ(glIsTexture(id), GL_TRUE);
    // After release_ownership() the caller owns the name and has to delete it itself.
    glDeleteTextures(1, &id);
}

// ---------------------------------------------------------------- image files

class TextureFileTest : public TextureTest {
  protected:
    // googletest constructs a new fixture object for every test, so each test works with its own
    // TempDir object.
    TempDir dir_{"slv_texture_test"};
};

TEST_F(TextureFileTest, PngChannelCountsChooseTheFormatAndTheTopRowLandsLast) {
    struct Case {
        const char* name;
        uint32_t channels;
        TextureFormat format;
        GLenum pixel_format;
    };
    const Case cases[] = {
        {"grey", 1, TextureFormat::R8, GL_RED},
        {"grey+alpha", 2, TextureFormat::RG8, GL_RG},
        {"rgb", 3, TextureFormat::RGB8, GL_RGB},
        {"rgba", 4, TextureFormat::RGBA8, GL_RGBA},
    };
    // Five texels a row make rows of 5, 10, 15 and 20 bytes, and just the last is a multiple of
    // four. An uneven row length exposes a loader that uploads with the default unpack alignment.
    const uint32_t width = 5;
    const uint32_t height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string(c.name) + ".png");
        const std::vector<uint8_t> rows = pattern(width, height, c.channels);
        // The last argument is the row stride in bytes, 15 for rgb. The writer returns 0 on
        // failure, and the test stops there because loading would fail for the wrong reason.
        ASSERT_NE(stbi_write_png(path.c_str(), width, height, static_cast<int>(c.channels),
                                 rows.data(), static_cast<int>(width * c.channels)),
                  0);
        Texture texture;
        LogCapture log;
        ASSERT_TRUE(texture.load_from_file(path, false));
        EXPECT_EQ(log.count("[info] Texture loaded successfully: " + path), 1);
        EXPECT_EQ(texture.get_format(), c.format);
        EXPECT_EQ(texture.get_width(), width);
        EXPECT_EQ(texture.get_height(), height);
        EXPECT_EQ(read_texture_bytes(texture.get_id(), c.pixel_format, GL_UNSIGNED_BYTE),
                  flipped(rows, width, height, c.channels));
    }
}

TEST_F(TextureFileTest, JpegLoadsAsRgb8WithItsTopHalfInTheUpperRows) {
    // Red top half, blue bottom half: flat blocks survive the lossy coding.
    const uint32_t size = 16;
    std::vector<uint8_t> rows(size * size * 3, 0);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // The added offset picks the channel: 0, red, for rows 0 to 7 and 2, blue, for rows 8
            // to 15. The change at row 8 lies on an edge of JPEG's 8 x 8 blocks.
            rows[(y * size + x) * 3 + (y < size / 2 ? 0 : 2)] = 255;
        }
    }
    const std::string path = dir_.file("halves.jpg");
    ASSERT_NE(stbi_write_jpg(path.c_str(), size, size, 3, rows.data(), 95), 0);

    Texture texture;
    ASSERT_TRUE(texture.load_from_file(path, false));
    EXPECT_EQ(texture.get_format(), TextureFormat::RGB8);
    const std::vector<uint8_t> texels =
        read_texture_bytes(texture.get_id(), GL_RGB, GL_UNSIGNED_BYTE);
    // A fatal check, because the lambda below indexes the vector without testing bounds.
    ASSERT_EQ(texels.size(), rows.size());
    // Here y counts from the bottom, as GL stores it, so the file's top row is y = 15. The pointer
    // leads to the three bytes of one RGB texel.
    const auto texel = [&](uint32_t x, uint32_t y) { return &texels[(y * size + x) * 3]; };
    // JPEG does not return exact values, so the test asks for clearly red or clearly blue instead
    // of 255 and 0.
    EXPECT_GT(texel(0, size - 1)[0], 200);  // the file's top-left pixel, red
    EXPECT_LT(texel(0, size - 1)[2], 60);
    EXPECT_GT(texel(size - 1, 0)[2], 200);  // the file's bottom-right pixel, blue
    EXPECT_LT(texel(size - 1, 0)[0], 60);
}

TEST_F(TextureFileTest, MipmapFlagBuildsTheChain) {
    const std::vector<uint8_t> rows = pattern(8, 8, 4);
    const std::string path = dir_.file("mips.png");
    ASSERT_NE(stbi_write_png(path.c_str(), 8, 8, 4, rows.data(), 32), 0);

    Texture with;
    ASSERT_TRUE(with.load_from_file(path, true));
    EXPECT_TRUE(with.has_mipmaps());
    // From 8 texels the levels are 8, 4, 2 and 1 wide, so level 3 is the end of a complete chain.
    EXPECT_EQ(level_parameter(with, 3, GL_TEXTURE_WIDTH), 1);
    // Building mipmaps leaves the minification filter at linear, which samples level 0 only; using
    // the chain takes a separate set_filter() call.
    EXPECT_EQ(texture_parameter(with, GL_TEXTURE_MIN_FILTER), GL_LINEAR);

    Texture without;
    ASSERT_TRUE(without.load_from_file(path, false));
    EXPECT_FALSE(without.has_mipmaps());
    // GL reports width 0 for a level that was never defined, so no level 1 was allocated.
    EXPECT_EQ(level_parameter(without, 1, GL_TEXTURE_WIDTH), 0);
}

// Every unreadable file gives one error line and leaves a loaded texture as it was.
TEST_F(TextureFileTest, BadFilesFailWithOneLineAndLeaveTheTextureUntouched) {
    const std::vector<uint8_t> good_rows = pattern(4, 4, 3);
    const std::string good = dir_.file("good.png");
    ASSERT_NE(stbi_write_png(good.c_str(), 4, 4, 3, good_rows.data(), 12), 0);
    const std::string jpeg = dir_.file("good.jpg");
    ASSERT_NE(stbi_write_jpg(jpeg.c_str(), 16, 16, 3, pattern(16, 16, 3).data(), 90), 0);

    const std::vector<uint8_t> png_bytes = read_bytes(good);
    std::vector<uint8_t> jpeg_bytes = read_bytes(jpeg);
    write_bytes(dir_.file("empty.png"), {});
    // The first half keeps a valid PNG signature, so the failure comes from decoding and not from
    // recognising the file type.
    write_bytes(dir_.file("truncated.png"),
                std::vector<uint8_t>(png_bytes.begin(), png_bytes.begin() + png_bytes.size() / 2));
    write_bytes(dir_.file("text.png"),
                {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // A hundred bytes end within the JPEG's header tables, before any picture data.
    write_bytes(dir_.file("truncated.jpg"),
                std::vector<uint8_t>(jpeg_bytes.begin(), jpeg_bytes.begin() + 100));
    // Overwrite everything after the start-of-scan header with noise.
    for (size_t i = 0; i + 1 < jpeg_bytes.size(); ++i) {
        // 0xFF 0xDA is the JPEG marker for start of scan. The loop condition keeps the look at the
        // second byte inside the vector.
        if (jpeg_bytes[i] == 0xFF && jpeg_bytes[i + 1] == 0xDA) {
            // Skips 14 bytes: the 2-byte marker and the 12-byte scan header of a three-component
            // picture, made up of 2 for the length, 1 for the count, 6 for the components and 3
            // for the spectral values. The last two bytes, the end marker, are also kept, so that
            // the damage is confined to the coded data.
            for (size_t k = i + 14; k + 2 < jpeg_bytes.size(); ++k) {
                jpeg_bytes[k] = static_cast<uint8_t>(k * 31);
            }
            break;
        }
    }
    write_bytes(dir_.file("corrupt.jpg"), jpeg_bytes);

    Texture texture;
    // Loaded with mipmaps so that the id, size, format and mipmap flag all hold non-default values
    // that a failed load could disturb.
    ASSERT_TRUE(texture.load_from_file(good, true));
    const GLuint id = texture.get_id();
    // The first name is never written to disk, which covers a file that does not exist.
    for (const char* name : {"missing.png", "empty.png", "truncated.png", "text.png",
                             "truncated.jpg", "corrupt.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        LogCapture log;
        EXPECT_FALSE(texture.load_from_file(path, true));
        const auto lines = log.lines();
        // Exactly one line also rules out the release warning that recreating the texture would
        // add. The check is fatal because the first line is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[error] Failed to load texture: " + path +
                                " (texture.cpp-load_from_file():"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(texture.get_id(), id);
        EXPECT_EQ(texture.get_width(), 4u);
        EXPECT_EQ(texture.get_format(), TextureFormat::RGB8);
        EXPECT_TRUE(texture.has_mipmaps());
    }
    // The texels are compared once, after all the failed loads, so damage done by any of them
    // would show here. The expected rows are flipped because the good file was stored that way.
    EXPECT_EQ(read_texture_bytes(id, GL_RGB, GL_UNSIGNED_BYTE), flipped(good_rows, 4, 4, 3));
}

TEST_F(TextureFileTest, ImageAboveTheDriverLimitIsRefused) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // One pixel high and one channel deep keeps the oversized picture small: a limit of 16384
    // needs just 16385 bytes.
    const std::vector<uint8_t> row(static_cast<size_t>(max_size) + 1, 128);
    const std::string path = dir_.file("wide.png");
    ASSERT_NE(stbi_write_png(path.c_str(), max_size + 1, 1, 1, row.data(), max_size + 1), 0);
    Texture texture;
    LogCapture log;
    EXPECT_FALSE(texture.load_from_file(path, true));
    EXPECT_EQ(log.count("[error] Image too large for a texture: " + std::to_string(max_size + 1) +
                        "x1 (at most " + std::to_string(max_size) + "): " + path),
              1);
    // The refusal comes before anything is allocated, so the texture is still empty.
    EXPECT_EQ(texture.get_id(), 0u);
}

TEST_F(TextureFileTest, LoadingIntoAnAllocatedTextureReplacesIt) {
    const std::vector<uint8_t> rows = pattern(2, 2, 1);
    const std::string path = dir_.file("grey.png");
    ASSERT_NE(stbi_write_png(path.c_str(), 2, 2, 1, rows.data(), 2), 0);
    Texture texture;
    // Size and format both differ from the file's, so the checks below pass only if the old
    // storage was really replaced: 8 x 8 RGBA32F becomes 2 x 2 R8.
    texture.create(8, 8, TextureFormat::RGBA32F);
    LogCapture log;
    ASSERT_TRUE(texture.load_from_file(path, false));
    EXPECT_EQ(log.count("Texture already created, releasing old texture"), 1);
    EXPECT_EQ(texture.get_format(), TextureFormat::R8);
    EXPECT_EQ(texture_size(texture.get_id()), glm::ivec3(2, 2, 1));
}

}  // namespace
}  // namespace slv::test
