#include "io/image_decoder.h"

#include <stb_image.h>

#include <climits>
#include <cstring>

#include "resource/jpeg_check.h"
#include "util/gl.h"

namespace slv {

namespace {

// Frees the decoder's pixels on every way out of decode_image.
struct StbPixels {
    stbi_uc* pixels = nullptr;
    ~StbPixels() { stbi_image_free(pixels); }
};

}  // namespace

bool decode_image(const uint8_t* data, size_t size, DecodedImage& image, std::string& problem) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) {
        problem = size == 0 ? "empty image" : "image data too large";
        return false;
    }
    // The decoder overruns its Huffman tables on some malformed JPEGs (its
    // header reader included), so their segments are checked first.
    if (!check_jpeg_segments(data, size, &problem)) {
        problem = "malformed JPEG: " + problem;
        return false;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    const int length = static_cast<int>(size);
    if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
        problem = "not an image the decoder reads";
        return false;
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const uint64_t texels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (width <= 0 || height <= 0 || width > max_size || height > max_size ||
        texels > kMaxImageTexels) {
        problem = "image of " + std::to_string(width) + "x" + std::to_string(height) +
                  " texels is larger than a texture may be";
        return false;
    }
    // Rows stay in file order (top first): the importers place texture
    // coordinates for that.
    stbi_set_flip_vertically_on_load(0);
    StbPixels decoded;
    int decoded_width = 0;
    int decoded_height = 0;
    decoded.pixels =
        stbi_load_from_memory(data, length, &decoded_width, &decoded_height, &channels, 4);
    if (decoded.pixels == nullptr) {
        problem = "image cannot be decoded";
        return false;
    }
    // The buffer below is sized from the header that was checked.
    if (decoded_width != width || decoded_height != height) {
        problem = "image decodes to another size than its header declares";
        return false;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.resize(static_cast<size_t>(texels) * 4);
    std::memcpy(image.rgba.data(), decoded.pixels, image.rgba.size());
    return true;
}

}  // namespace slv
