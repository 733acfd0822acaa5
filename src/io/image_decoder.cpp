#include "io/image_decoder.h"

#include <stb_image.h>

#include <cstring>
#include <utility>

#include "io/import_report.h"
#include "resource/image_file.h"
#include "util/gl.h"

namespace slv {

namespace {

// Frees the decoder's pixels on every way out of decode_image.
struct StbPixels {
    stbi_uc* pixels = nullptr;
    ~StbPixels() { stbi_image_free(pixels); }
};

// Decodes an image that passed the rules: false, with `problem` set, when it
// is larger than a GL texture may be or does not decode.
bool decode_image(const ImageFile& file, DecodedImage& image, std::string& problem) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (file.width() > max_size || file.height() > max_size) {
        problem = "image of " + std::to_string(file.width()) + "x" + std::to_string(file.height()) +
                  " texels is larger than a texture may be";
        return false;
    }
    // Rows stay in file order (top first): the importers place texture
    // coordinates for that.
    stbi_set_flip_vertically_on_load(0);
    StbPixels decoded;
    int width = 0;
    int height = 0;
    int channels = 0;
    decoded.pixels = stbi_load_from_memory(file.data(), file.size(), &width, &height, &channels, 4);
    if (decoded.pixels == nullptr) {
        problem = "image cannot be decoded";
        return false;
    }
    // The buffer below is sized from the header that was checked.
    if (width != file.width() || height != file.height()) {
        problem = "image decodes to another size than its header declares";
        return false;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    std::memcpy(image.rgba.data(), decoded.pixels, image.rgba.size());
    return true;
}

}  // namespace

bool open_map_image(const std::string& path, ImageFile& file) {
    return file.open(path, {ImageFormat::Png, ImageFormat::Jpeg});
}

bool take_map_image(std::string bytes, const std::string& name, ImageFile& file) {
    return file.take(std::move(bytes), name, {ImageFormat::Png, ImageFormat::Jpeg});
}

void report_refused_map_image(const std::string& what, const std::string& path,
                              const ImageFile& file, ImportReport& report) {
    if (file.unreadable()) {
        report.error("image:" + path, what + " names " + path + ", which cannot be read (" +
                                          file.failure() + "); left out");
    } else {
        report.leave_out("image-file", what + ": " + file.failure() + "; left out");
    }
}

std::unique_ptr<DecodedImage> decode_map_image(const ImageFile& file, const std::string& what,
                                               ImportReport& report) {
    auto image = std::make_unique<DecodedImage>();
    std::string problem;
    if (!decode_image(file, *image, problem)) {
        report.leave_out("image-decode", what + ": " + problem + "; left out");
        return nullptr;
    }
    return image;
}

}  // namespace slv
