#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slv {

// An image decoded to 8-bit RGBA, rows top first as the file stores them.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// The most texels an imported image may have: 8192 x 8192, 256 MiB once
// decoded. The decoder allocates whatever a header declares, so the header
// is checked against this (and the GL texture size limit) first.
inline constexpr uint64_t kMaxImageTexels = 8192ull * 8192ull;

// Decodes an image file held in memory, in any format the decoder reads
// (PNG, JPEG, ...). False, with `problem` set to a short reason, when the
// bytes are no decodable image or declare more texels than a texture may
// have. Needs a current GL context (for the texture size limit).
bool decode_image(const uint8_t* data, size_t size, DecodedImage& image, std::string& problem);

}  // namespace slv
