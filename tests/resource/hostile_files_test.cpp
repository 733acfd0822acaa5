// Small hostile files, made here, must be refused quickly with one line and
// cheaply: none may block the loader, cost much memory or take long. Each
// load runs in a child process, so that a hang ends at the watchdog and its
// peak memory is measured apart from this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "resource/image_file.h"
#include "resource/resource_gl_test.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "support/child_process.h"
#include "support/gl_readback.h"

namespace slv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Far above what any refusal needs (milliseconds), even on a loaded machine
// under the sanitizers; only a load that hangs reaches it.
constexpr int kWatchdogSeconds = 60;
// Each refused file may raise the peak resident memory by this much at most:
// generous for the file reader's buffers, and far below what decoding any of
// these files would cost (gigabytes for most of them).
constexpr long kMaxPeakAboveBaselineMb = 200;

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void put_be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put_le16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_le32(Bytes& out, uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

void put_png_chunk(Bytes& png, const char* type, const Bytes& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put_be32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An 8-bit grey PNG header for width x height followed by `image_data`.
Bytes grey_png(uint32_t width, uint32_t height, const Bytes& image_data) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // depth, grey, deflate, filter, no interlace
    put_png_chunk(png, "IHDR", header);
    put_png_chunk(png, "IDAT", image_data);
    put_png_chunk(png, "IEND", {});
    return png;
}

// A zlib stream that inflates to `mebibytes` MiB of zeros in a few hundred
// bytes per MiB: one MiB compressed once, its blocks repeated (each repeat
// continues from the zeros before it), then a final empty block.
Bytes zlib_zeros(int mebibytes) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    Bytes zeros(1 << 20, 0);
    Bytes out(zeros.size());
    const auto run = [&](int flush, size_t input) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(input);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        return Bytes(out.begin(), out.end() - stream.avail_out);
    };
    const Bytes first = run(Z_SYNC_FLUSH, zeros.size());
    const Bytes last = run(Z_FINISH, 0);
    deflateEnd(&stream);
    Bytes result(first.begin(), first.begin() + 2);  // the zlib header
    for (int i = 0; i < mebibytes; ++i) {
        result.insert(result.end(), first.begin() + 2, first.end());
    }
    result.insert(result.end(), last.begin(), last.end());
    return result;
}

// A real JPEG whose frame header is patched to declare width x height.
Bytes jpeg_declaring(uint32_t width, uint32_t height) {
    Bytes rgb(16 * 16 * 3, 128);
    Bytes jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<Bytes*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data),
                        static_cast<uint8_t*>(data) + size);
        },
        &jpeg, 16, 16, 3, rgb.data(), 90);
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame header
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// 240 bytes: file header, info header of a 24-bit image, some pixel bytes.
Bytes bmp_declaring(uint32_t width, uint32_t height) {
    Bytes bmp = {'B', 'M'};
    put_le32(bmp, 240);
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, width);
    put_le32(bmp, height);
    put_le16(bmp, 1);
    put_le16(bmp, 24);
    put_le32(bmp, 0);
    for (int i = 0; i < 5; ++i) {
        put_le32(bmp, 0);
    }
    bmp.resize(240, 0x7F);
    return bmp;
}

// Screen and image descriptor of a width x height GIF with one LZW byte.
Bytes gif_declaring(uint32_t width, uint32_t height) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    put_le16(gif, width);
    put_le16(gif, height);
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ','});
    put_le16(gif, 0);
    put_le16(gif, 0);
    put_le16(gif, width);
    put_le16(gif, height);
    gif.insert(gif.end(), {0, 2, 1, 0x44, 0, ';'});
    return gif;
}

// A file of `size` bytes that takes no disk space, starting with `head`.
void write_sparse(const std::string& path, const Bytes& head, off_t size) {
    write_bytes(path, head);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

struct HostileCase {
    const char* name;
    std::string path;
    std::string expected;  // the one error line, without the call-site suffix
};

// Runs `load` on each case's path in a child and checks what it did.
void expect_each_refused(const std::vector<HostileCase>& cases, const std::string& call_site,
                         const std::function<bool(const std::string&)>& load) {
    ASSERT_FALSE(cases.empty());
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = run_in_child([&] { return load(c.path) ? 1 : 0; }, kWatchdogSeconds);
        ASSERT_TRUE(run.finished) << "the load did not end (watchdog) or crashed:\n" << run.output;
        EXPECT_EQ(run.exit_code, 0) << "the load did not fail as it must";
        EXPECT_LE(run.peak_above_baseline_mb(), kMaxPeakAboveBaselineMb);
        const std::string line = "[error] " + c.expected + " (" + call_site;
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(line), run.output.rfind(line)) << "logged twice";
    }
}

class HostileFileTest : public ResourceGlTest {
  protected:
    std::string file(const std::string& name) const { return dir_.file(name); }

    std::string fifo(const std::string& name) const {
        const std::string path = dir_.file(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    // What no loader may read: a FIFO (blocks), an endless device, a
    // directory, and a sparse file of `size` bytes (beginning with `head`)
    // over the loader's cap of `max_bytes`.
    std::vector<HostileCase> no_file_cases(const std::string& extension, const Bytes& head,
                                           off_t size, uint64_t max_bytes) const {
        const std::string pipe = fifo("pipe" + extension);
        const std::string sparse = dir_.file("sparse" + extension);
        write_sparse(sparse, head, size);
        const std::string dir = dir_.path().string();
        return {
            {"FIFO", pipe, "Not a regular file (FIFO): " + pipe},
            {"endless device", "/dev/zero", "Not a regular file (character device): /dev/zero"},
            {"directory", dir, "Not a regular file (directory): " + dir},
            {"sparse file", sparse,
             "File too large: " + std::to_string(size) + " bytes (at most " +
                 std::to_string(max_bytes) + "): " + sparse},
        };
    }

    TempDir dir_{"slv_hostile_test"};
};

TEST_F(HostileFileTest, TexturesRefuseEachWithOneLine) {
    const std::string jpeg = file("huge.jpg");
    write_bytes(jpeg, jpeg_declaring(26000, 26000));
    const std::string bmp = file("huge.bmp");
    write_bytes(bmp, bmp_declaring(196620, 2304));
    const std::string gif = file("huge.gif");
    write_bytes(gif, gif_declaring(18000, 15000));
    const std::string over_budget = file("over_budget.png");
    write_bytes(over_budget, grey_png(4097, 4096, {}));
    // One pixel whose data inflates to 512 MiB.
    const std::string bomb = file("bomb.png");
    write_bytes(bomb, grey_png(1, 1, zlib_zeros(512)));
    const std::string hdr = file("sky.hdr");
    write_text(hdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n");

    const std::string png_jpeg = " (accepted: PNG, JPEG): ";
    std::vector<HostileCase> cases = {
        {"JPEG header declaring 26000 x 26000", jpeg,
         "Image too large: 26000x26000 pixels (at most 16777216): " + jpeg},
        {"BMP header declaring 196620 x 2304", bmp,
         "Unsupported image format BMP" + png_jpeg + bmp},
        {"GIF header declaring 18000 x 15000", gif,
         "Unsupported image format GIF" + png_jpeg + gif},
        {"PNG one pixel over the budget", over_budget,
         "Image too large: 4097x4096 pixels (at most 16777216): " + over_budget},
        {"PNG whose data inflates past its size", bomb,
         "Malformed PNG: image data inflates to more than 65540 bytes, which its declared size "
         "does not need: " +
             bomb},
        {"Radiance HDR", hdr, "Unsupported image format Radiance HDR" + png_jpeg + hdr},
    };
    for (HostileCase& c : no_file_cases(".png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                                        off_t{64} << 30, ImageFile::kMaxFileBytes)) {
        cases.push_back(std::move(c));
    }
    expect_each_refused(cases, "texture.cpp-load_from_file():", [](const std::string& path) {
        Texture texture;
        return texture.load_from_file(path, true) || texture.get_id() != 0;
    });
}

// Both ends of what a texture file may be still load: one pixel, and the
// budget exactly.
TEST_F(HostileFileTest, TexturesFromOnePixelToTheBudgetLoad) {
    const struct {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{1, 1}, {4096, 4096}};
    static_assert(uint64_t{4096} * 4096 == ImageFile::kMaxPixels);
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        std::vector<uint8_t> rows(size_t{size.width} * size.height);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i] = static_cast<uint8_t>(i / size.width + i % 7);
        }
        const std::string path = file("fits.png");
        ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(size.width),
                                 static_cast<int>(size.height), 1, rows.data(),
                                 static_cast<int>(size.width)),
                  0);
        Texture texture;
        ASSERT_TRUE(texture.load_from_file(path, false));
        EXPECT_EQ(texture_size(texture.get_id()),
                  glm::ivec3(static_cast<int>(size.width), static_cast<int>(size.height), 1));
        // The file's first row is the texture's last.
        const std::vector<uint8_t> texels =
            read_texture_bytes(texture.get_id(), GL_RED, GL_UNSIGNED_BYTE);
        ASSERT_EQ(texels.size(), rows.size());
        const size_t last_row = rows.size() - size.width;
        EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + size.width, texels.begin() + last_row));
    }
}

TEST_F(HostileFileTest, ShadersRefuseEachWithOneLine) {
    // Each file includes the next one twice: 2^24 copies of the last.
    for (int i = 1; i <= 24; ++i) {
        const std::string next = "f" + std::to_string(i + 1) + ".glsl";
        std::string text = i < 24 ? "#include \"" + next + "\"\n#include \"" + next + "\"\n" : "";
        text += "//" + std::string(48 - 3 - text.size(), '.') + "\n";
        ASSERT_EQ(text.size(), 48u);
        write_text(file("f" + std::to_string(i) + ".glsl"), text);
    }
    const std::string bomb = file("bomb.comp");
    write_text(bomb,
               "#version 430 core\nlayout(local_size_x = 1) in;\n#include \"f1.glsl\"\n"
               "void main() {}\n");
    // Under the per-file cap, but five copies are over the expansion's.
    write_text(file("big.glsl"), std::string(900 * 1024, '\n'));
    std::string five_includes = "#version 430 core\n";
    for (int i = 0; i < 5; ++i) {
        five_includes += "#include \"big.glsl\"\n";
    }
    const std::string wide = file("wide.comp");
    write_text(wide, five_includes);

    const std::vector<HostileCase> cases =
        no_file_cases(".comp", {'/', '/'}, off_t{1} << 30, Shader::kMaxFileBytes);
    expect_each_refused(cases, "shader.cpp-read_file_():", [](const std::string& path) {
        Shader shader;
        return shader.load_compute(path) || shader.is_valid();
    });

    const std::vector<HostileCase> expansions = {
        {"24 files, each including the next twice", bomb,
         "Too many includes: more than 1024 expanding " + bomb},
        {"five includes of 900 KiB", wide,
         "Expanded shader too large: more than 4194304 bytes from " + wide},
    };
    expect_each_refused(expansions, "shader.cpp-process_includes_():", [](const std::string& path) {
        Shader shader;
        return shader.load_compute(path) || shader.is_valid();
    });
}

// An include that is no regular file is one more unreadable include: its
// line and the include warning, and the expansion goes on.
TEST_F(HostileFileTest, IncludesThatAreNoFilesAreDropped) {
    const std::string pipe = fifo("pipe.glsl");
    ASSERT_EQ(symlink("/dev/zero", file("zero.glsl").c_str()), 0);
    const std::string root = file("root.glsl");
    write_text(root, "a\n#include \"pipe.glsl\"\n#include \"zero.glsl\"\nb\n");
    const ChildRun run = run_in_child(
        [&] {
            Shader shader;
            std::string expanded;
            return shader.preprocess_file(root, expanded) && expanded == "a\nb\n" ? 0 : 1;
        },
        kWatchdogSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[error] Not a regular file (FIFO): " + pipe), std::string::npos);
    EXPECT_NE(run.output.find("[warning] Include file not found or empty: " + pipe),
              std::string::npos);
    EXPECT_NE(
        run.output.find("[error] Not a regular file (character device): " + file("zero.glsl")),
        std::string::npos);
}

}  // namespace
}  // namespace slv::test
