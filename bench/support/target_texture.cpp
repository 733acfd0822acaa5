/*
 * Owns one registry texture from construction to destruction and remembers its size, because
 * reading the pixels back needs the dimensions as well as the name.
 */
#include "target_texture.h"

#include "gl_images.h"
#include "resource/resource_manager.h"

namespace slv::bench {

TargetTexture::TargetTexture(uint32_t width, uint32_t height)
    : width_(width),
      height_(height),
      name_(ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F)) {}

TargetTexture::~TargetTexture() {
    if (name_ != 0) {
        ResourceManager::instance().destroy_texture(name_);
    }
}

std::vector<float> TargetTexture::read() const {
    return read_texture_rgba32f(name_, width_, height_);
}

}  // namespace slv::bench
