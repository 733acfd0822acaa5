#include "scene/environment_light.h"

#include <stb_image.h>

#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "resource/image_file.h"
#include "util/logger.h"

namespace slv {

namespace {

// An environment image is sampled through a table of one entry per pixel;
// 8192 x 4096 is far beyond the detail a path tracer resolves in a sky.
constexpr uint64_t kMaxEnvironmentPixels = 8192ull * 4096ull;

bool all_finite_and_positive(const std::vector<float>& values) {
    for (const float value : values) {
        if (!std::isfinite(value) || value < 0.0f) {
            return false;
        }
    }
    return true;
}

// Frees stb_image's pixels on every path out of load_hdr.
struct DecodedHdr {
    float* pixels = nullptr;
    ~DecodedHdr() { stbi_image_free(pixels); }
};

}  // namespace

// The file obeys the rules of every image file (ImageFile): its header is
// checked before the decoder allocates what it declares.
std::shared_ptr<EnvironmentLight> EnvironmentLight::load_hdr(const std::string& path) {
    try {
        ImageFile file;
        if (!file.open(path, {ImageFormat::RadianceHdr})) {
            SLV_ERROR(file.unreadable() ? "Not a readable Radiance HDR image: " + path
                                        : file.failure());
            return nullptr;
        }
        stbi_set_flip_vertically_on_load(0);  // the first row is the zenith
        int width = 0;
        int height = 0;
        int channels = 0;
        DecodedHdr image;
        image.pixels =
            stbi_loadf_from_memory(file.data(), file.size(), &width, &height, &channels, 3);
        if (image.pixels == nullptr) {
            SLV_ERROR("Failed to decode environment image: " + path);
            return nullptr;
        }
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
        std::vector<float> rgb(image.pixels, image.pixels + count);
        auto light = std::make_shared<EnvironmentLight>();
        if (!light->set_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                              std::move(rgb))) {
            SLV_ERROR("Environment image holds negative or non-finite radiance: " + path);
            return nullptr;
        }
        return light;
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory loading environment image: " + path);
        return nullptr;
    }
}

bool EnvironmentLight::set_image(uint32_t width, uint32_t height, std::vector<float> rgb) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0 || pixels > kMaxEnvironmentPixels || rgb.size() != pixels * 3) {
        SLV_ERROR("Environment image of " + std::to_string(width) + "x" + std::to_string(height) +
                  " needs " + std::to_string(pixels * 3) + " values, got " +
                  std::to_string(rgb.size()));
        return false;
    }
    if (!all_finite_and_positive(rgb)) {
        SLV_ERROR("Environment image values must be finite and not negative");
        return false;
    }
    width_ = width;
    height_ = height;
    pixels_ = std::move(rgb);
    change_stamp_ = next_change_stamp_();
    return true;
}

void EnvironmentLight::clear_image() {
    width_ = 0;
    height_ = 0;
    pixels_.clear();
    change_stamp_ = next_change_stamp_();
}

// Main thread only, like the rest of the scene model.
uint64_t EnvironmentLight::next_change_stamp_() {
    static uint64_t last = 0;
    return ++last;
}

}  // namespace slv
