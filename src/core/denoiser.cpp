/*
 * Runs a compute filter over the traced image and can blend in its previous result. initialize()
 * must succeed first; until then denoise() hands its input back. A temporal call writes
 * output_texture_, then swaps it with history_texture_, so the image it returns is also what the
 * next temporal call reads. Resizing, releasing or reset_history() ends that chain, and the next
 * call starts without history.
 */
#include "core/denoiser.h"

#include <algorithm>
#include <utility>

#include "core/image_store_barriers.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

constexpr GLuint kInputImageUnit = 0;
constexpr GLuint kOutputImageUnit = 1;
constexpr GLuint kHistoryImageUnit = 2;
constexpr uint32_t kWorkGroupSize = 16;

// Rounds up so that a partly filled group still covers the edge: 1080 pixels need 68 groups, not
// 67.
GLuint group_count(uint32_t pixels) { return (pixels + kWorkGroupSize - 1) / kWorkGroupSize; }

}  // namespace

Denoiser::Denoiser(uint32_t width, uint32_t height) : width_(width), height_(height) {}

Denoiser::~Denoiser() {
    release();
    shader_.reset();
}

bool Denoiser::initialize(const std::shared_ptr<Shader>& shader) {
    // A second call keeps the shader it already has; release() has to come first to change it.
    if (initialized_) {
        return true;
    }
    if (!shader || !shader->is_valid()) {
        SLV_ERROR("Invalid denoise shader");
        return false;
    }
    shader_ = shader;
    output_texture_ = create_output_texture_();
    initialized_ = true;
    SLV_INFO("Denoiser initialized");
    return true;
}

TextureHandle Denoiser::create_output_texture_() const {
    TextureDescription desc{};
    desc.width = width_;
    desc.height = height_;
    desc.format = TextureFormat::RGBA32F;
    desc.filter = TextureFilter::Nearest;
    desc.wrap = TextureWrap::ClampToEdge;
    desc.generate_mipmaps = false;
    return TextureHandle(ResourceManager::instance().create_texture(desc));
}

uint32_t Denoiser::denoise(uint32_t input_texture, int radius, float temporal_weight) {
    if (!initialized_) {
        return input_texture;
    }
    const int clamped_radius = std::max(radius, 0);
    const float weight = std::clamp(temporal_weight, 0.0f, 1.0f);
    const bool temporal = weight > 0.0f;
    // The first temporal call has nothing to blend yet, so it passes u_has_history as false
    // despite a positive weight.
    const bool blend_history = has_history_ && temporal;

    shader_->use();
    glBindImageTexture(kInputImageUnit, input_texture, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    glBindImageTexture(kOutputImageUnit, output_texture_.get(), 0, GL_FALSE, 0, GL_WRITE_ONLY,
                       GL_RGBA32F);
    shader_->set_int("u_radius", clamped_radius);
    shader_->set_float("u_temporal_weight", weight);
    shader_->set_bool("u_has_history", blend_history);
    if (blend_history) {
        glBindImageTexture(kHistoryImageUnit, history_texture_.get(), 0, GL_FALSE, 0, GL_READ_ONLY,
                           GL_RGBA32F);
    }
    glDispatchCompute(group_count(width_), group_count(height_), 1);
    glMemoryBarrier(kImageStoreBarriers);

    // A purely spatial call does not swap, so any stored history stays as it was.
    if (!temporal) {
        return output_texture_.get();
    }
    // The texture just written becomes the next call's history and the next
    // call writes into the other one: a ping-pong instead of a copy.
    if (!history_texture_) {
        history_texture_ = create_output_texture_();
    }
    std::swap(output_texture_, history_texture_);
    has_history_ = true;
    return history_texture_.get();
}

void Denoiser::reset_history() { has_history_ = false; }

void Denoiser::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    // Only the size is kept here; initialize() makes the texture from it later.
    if (!initialized_) {
        return;
    }
    destroy_textures_();
    output_texture_ = create_output_texture_();
}

void Denoiser::release() {
    if (!initialized_) {
        return;
    }
    shader_.reset();
    destroy_textures_();
    initialized_ = false;
}

void Denoiser::destroy_textures_() {
    output_texture_.reset();
    history_texture_.reset();
    has_history_ = false;
}

}  // namespace slv
