/*
 * Checks that check_jpeg_segments() accepts sound JPEGs and data in other formats, and that it
 * names the problem in a malformed Huffman table or scan header. The inputs are byte vectors: one
 * encoded by stb_image_write, one assembled segment by segment, and one fixed array. The malformed
 * cases damage a copy of the encoded file at offsets found by find_segment(), and problem_with()
 * turns the outcome into a string to compare. The last test writes files to disk and goes through
 * Texture::load_from_file(), to show that a refusal leaves the earlier texture in place.
 */
#include "resource/jpeg_check.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "resource/resource_gl_test.h"
#include "resource/texture.h"
#include "support/gl_readback.h"

namespace slv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A fuzzer's find: a DHT segment after the frame header whose code counts sum
// far above 256, which overran the decoder's Huffman tables.
const Bytes kHuffmanOverrun = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03,
    0x02, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x04, 0x06, 0x04, 0x04, 0x04, 0x04, 0x04, 0x08, 0x06,
    0x06, 0x05, 0x06, 0x09, 0x08, 0x0a, 0x0a, 0x09, 0x08, 0x09, 0x09, 0x0a, 0x0c, 0x0f, 0x0c, 0x0a,
    0x0b, 0x0e, 0x0b, 0x09, 0x09, 0x0d, 0x11, 0x0d, 0x0e, 0x0f, 0x10, 0x10, 0x11, 0x10, 0x0a, 0x0c,
    0x12, 0x13, 0x12, 0x10, 0x13, 0x0f, 0x10, 0x10, 0x10, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x03, 0x03,
    0x03, 0x04, 0x03, 0x04, 0x08, 0x04, 0x04, 0x08, 0x10, 0x0b, 0x09, 0x0b, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x08, 0xff, 0xc4, 0x00, 0x17, 0x10, 0x00, 0x03,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x15, 0x52, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x08, 0xff, 0xc4, 0x00, 0x18, 0x12, 0xc8, 0x58,
    0xd0, 0xfc, 0x7f, 0x00, 0x00, 0x11, 0x00, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0xa1, 0x17, 0x18, 0xff, 0xda, 0x00, 0x0c, 0x03,
    0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xcb, 0x17, 0x56, 0xc5, 0xd5, 0xb2, 0x79,
    0x75, 0x6c, 0x5d, 0x5b, 0x1c, 0x79, 0xd5, 0x50, 0xa3, 0xb7, 0x86, 0xd3, 0xff, 0xd9,
};

// Encodes a 16x16 RGB image, 768 bytes of a ramp that wraps at 256, at quality 90. The malformed
// cases depend on the encoder's layout: three components, and a first Huffman table of 12 codes.
Bytes stb_written_jpeg() {
    Bytes rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes jpeg;
    // The encoder delivers its output in pieces, so the callback appends to the vector it gets as
    // context. It captures nothing because it has to convert to a plain function pointer.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes,
                                                 bytes + size);
        },
        &jpeg, 16, 16, 3, rgb.data(), 90);
    return jpeg;
}

// Builds marker, length and payload. The length field is big-endian and counts its own two bytes
// but not the marker: an 18-byte payload gives length 20 (0x00, 0x14) and 22 bytes in total. A
// payload above 65533 bytes would not fit the field.
Bytes segment(uint8_t marker, const Bytes& payload) {
    const size_t length = payload.size() + 2;
    Bytes bytes(2 + length);
    bytes[0] = 0xFF;
    bytes[1] = marker;
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

// A Huffman table with a single one-bit code for `symbol`.
Bytes one_code_table(uint8_t class_and_id, uint8_t symbol) {
    // One byte of class and id, sixteen counts for code lengths 1 to 16, then one symbol: 1 + 16 +
    // 1 = 18. The class is the high half of the first byte and the id the low half, so 0x10 is AC
    // table 0.
    Bytes payload(18, 0);
    payload[0] = class_and_id;
    payload[1] = 1;
    payload[17] = symbol;
    return segment(0xC4, payload);
}

// An 8x8 grey progressive JPEG made by hand: a DC first pass, a DC refinement
// (raw bits, no Huffman table: it names table 3, which no DHT defines) and a
// full AC pass of one end-of-band code. Every coefficient is zero, so it
// decodes to flat 128. Each scan's data is the one-bit code "0" padded with ones.
Bytes progressive_grey(bool with_ac_table) {
    Bytes jpeg = {0xFF, 0xD8};
    auto append = [&jpeg](const Bytes& bytes) {
        jpeg.insert(jpeg.end(), bytes.begin(), bytes.end());
    };
    // One id byte and 64 divisors of 1; the zero written next selects 8-bit entries and table 0.
    Bytes quantisation(65, 1);
    quantisation[0] = 0;
    append(segment(0xDB, quantisation));
    // Progressive frame header: 8 bits a sample, height 8, width 8, then one component with id 1,
    // 1x1 sampling and quantisation table 0.
    append(segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}));
    append(one_code_table(0x00, 0));
    // A scan payload is the component count, an id and table byte for each component, the first
    // and last coefficient, and the bit positions. Here 0x01 means a first pass that leaves out
    // the lowest bit; the 0x10 of the next scan adds that bit.
    append(segment(0xDA, {1, 1, 0x00, 0, 0, 0x01}));
    append({0x7F});
    append(segment(0xDA, {1, 1, 0x30, 0, 0, 0x10}));
    append({0x7F});
    // The AC table sits between two scans, so a check that stopped at the first scan would not see
    // it. Without it the last scan names an AC table that no segment has defined.
    if (with_ac_table) {
        append(one_code_table(0x10, 0x00));
    }
    append(segment(0xDA, {1, 1, 0x00, 1, 63, 0x00}));
    append({0x7F, 0xFF, 0xD9});
    return jpeg;
}

// Offset of the 0xFF of the first segment with `marker` before the scan data.
size_t find_segment(const Bytes& jpeg, uint8_t marker) {
    // Starts behind the two-byte start marker, which has no length. The loop needs four readable
    // bytes, marker and length, before it looks at a segment.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker) {
            return at;
        }
        // Steps over the marker and the counted length: a segment at 2 with length 16 leads to 2 +
        // 2 + 16 = 20.
        at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    }
    // Records a failure without ending the test, since a function that returns a value cannot use
    // a fatal assertion. The caller goes on with offset 0.
    ADD_FAILURE() << "no segment with marker " << int{marker};
    return 0;
}

// Returns the reported problem, or an empty string when the check accepts the bytes. A refusal
// must come with a text, otherwise the two results would look the same to the caller.
std::string problem_with(const Bytes& bytes) {
    std::string problem;
    if (check_jpeg_segments(bytes.data(), bytes.size(), &problem)) {
        return "";
    }
    EXPECT_FALSE(problem.empty());
    return problem;
}

TEST(JpegCheckTest, WellFormedFilesAndOtherFormatsPass) {
    const Bytes baseline = stb_written_jpeg();
    const Bytes progressive = progressive_grey(true);
    // The decoder agrees that they are images.
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(
        progressive.data(), static_cast<int>(progressive.size()), &width, &height, &channels, 0);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(pixels[0], 128);
    stbi_image_free(pixels);

    const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // Cut inside the quantisation tables: no table the check guards follows,
    // so the decoder is left to refuse it.
    const Bytes cut_in_tables(baseline.begin(), baseline.begin() + 100);
    for (const Bytes* bytes : {&baseline, &progressive, &text, &cut_in_tables}) {
        EXPECT_EQ(problem_with(*bytes), "");
    }
    // Empty input passes too, and with nothing to report the problem pointer may be null.
    EXPECT_TRUE(check_jpeg_segments(nullptr, 0, nullptr));
}

// One way to damage a valid file. `corrupt` gets a fresh copy with the offsets of its DHT and SOS
// markers, and `problem` is the exact text expected.
struct MalformedCase {
    const char* name;
    std::function<void(Bytes&, size_t dht, size_t sos)> corrupt;
    const char* problem;
};

TEST(JpegCheckTest, MalformedSegmentsAreRefusedWithTheirProblem) {
    // Offsets from a DHT marker: +2 length, +4 class and id, +5 to +20 the code counts. Raising
    // the last count from 0 to 255 gives 12 + 255 = 267 codes. From an SOS marker: +4 component
    // count, +5 the first component's id, +6 its tables with DC in the high half, so 0x04 is DC
    // table 0 and AC table 4. Two components would need a length of 6 + 2 * 2 = 10, while the file
    // says 12.
    const MalformedCase cases[] = {
        {"code counts above 256", [](Bytes& j, size_t dht, size_t) { j[dht + 20] = 255; },
         "Huffman table has 267 codes (at most 256)"},
        {"table class 2", [](Bytes& j, size_t dht, size_t) { j[dht + 4] = 0x20; },
         "Huffman table class 2 (0 or 1)"},
        {"table id 4", [](Bytes& j, size_t dht, size_t) { j[dht + 4] = 0x04; },
         "Huffman table id 4 (at most 3)"},
        {"symbols past the segment",
         [](Bytes& j, size_t dht, size_t) {
             j[dht + 2] = 0;
             j[dht + 3] = 2 + 17 + 5;
         },
         "Huffman table symbols run past their DHT segment"},
        {"table header past the segment",
         [](Bytes& j, size_t dht, size_t) {
             j[dht + 2] = 0;
             j[dht + 3] = 2 + 10;
         },
         "Huffman table header runs past its DHT segment"},
        {"tables cut off by the end of the file",
         [](Bytes& j, size_t dht, size_t) { j.resize(dht + 30); },
         "DHT segment runs past the end of the file"},
        // The tables become a comment, so the scan has none.
        {"no DHT before the scan", [](Bytes& j, size_t dht, size_t) { j[dht + 1] = 0xFE; },
         "scan uses DC Huffman table 0, which no earlier DHT segment defines"},
        {"scan table never defined", [](Bytes& j, size_t, size_t sos) { j[sos + 6] = 0x22; },
         "scan uses DC Huffman table 2, which no earlier DHT segment defines"},
        {"scan table id 4", [](Bytes& j, size_t, size_t sos) { j[sos + 6] = 0x04; },
         "scan uses AC Huffman table id 4 (at most 3)"},
        {"component not in the frame", [](Bytes& j, size_t, size_t sos) { j[sos + 5] = 9; },
         "scan names component 9, which the frame does not have"},
        {"more components than the frame", [](Bytes& j, size_t, size_t sos) { j[sos + 4] = 4; },
         "scan names 4 components (frame has 3)"},
        {"no components", [](Bytes& j, size_t, size_t sos) { j[sos + 4] = 0; },
         "scan names 0 components (frame has 3)"},
        {"scan header length", [](Bytes& j, size_t, size_t sos) { j[sos + 4] = 2; },
         "SOS segment length does not match its 2 components"},
    };
    const Bytes valid = stb_written_jpeg();
    const size_t dht = find_segment(valid, 0xC4);
    const size_t sos = find_segment(valid, 0xDA);
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = valid;
        c.corrupt(jpeg, dht, sos);
        EXPECT_EQ(problem_with(jpeg), c.problem);
    }
}

TEST(JpegCheckTest, SegmentsAfterTheFrameAndBetweenScansAreChecked) {
    // The first two scans have to pass for this message to appear: the refinement's undefined
    // table 3 is not reported, and the walk gets beyond the data of both scans.
    EXPECT_EQ(problem_with(progressive_grey(false)),
              "scan uses AC Huffman table 0, which no earlier DHT segment defines");
    EXPECT_EQ(problem_with(kHuffmanOverrun), "Huffman table has 897 codes (at most 256)");
}

class JpegCheckLoadTest : public ResourceGlTest {
  protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_.file(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    TempDir dir_{"slv_jpeg_check_test"};
};

// The loader refuses the file with one line and keeps the texture it had.
TEST_F(JpegCheckLoadTest, MalformedJpegLeavesTheLoadedTextureUntouched) {
    Texture texture;
    // This load passes true and the refused one false, so has_mipmaps() at the end would reveal a
    // setting changed by the failed load.
    ASSERT_TRUE(texture.load_from_file(write("grey.jpg", progressive_grey(true)), true));
    EXPECT_EQ(texture.get_width(), 8u);
    EXPECT_EQ(texture.get_format(), TextureFormat::R8);
    EXPECT_EQ(read_texture_bytes(texture.get_id(), GL_RED, GL_UNSIGNED_BYTE), Bytes(64, 128));
    const GLuint id = texture.get_id();

    const std::string path = write("overrun.jpg", kHuffmanOverrun);
    // Opened after the good load, so the single expected line can come only from the refused one.
    LogCapture log;
    EXPECT_FALSE(texture.load_from_file(path, false));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[error] Malformed JPEG: Huffman table has 897 codes (at most 256): " +
                            path + " (texture.cpp-load_from_file():"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(texture.get_id(), id);
    EXPECT_EQ(texture.get_width(), 8u);
    EXPECT_TRUE(texture.has_mipmaps());
}

}  // namespace
}  // namespace slv::test
