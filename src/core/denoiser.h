#pragma once

#include <cstdint>
#include <memory>

#include "resource/gpu_handle.h"

namespace slv {

class Shader;

// Optional temporal filter of the traced image. Two output textures take
// turns (ping-pong): one holds the previous result that the program blends in
// while the other receives the new one, so no copy is ever made.
class Denoiser {
  public:
    Denoiser(uint32_t width, uint32_t height);
    ~Denoiser();
    Denoiser(const Denoiser&) = delete;
    Denoiser& operator=(const Denoiser&) = delete;

    bool initialize(const std::shared_ptr<Shader>& shader);
    // Returns the texture that holds the denoised image (the input itself when
    // not initialised). A negative radius counts as 0; the temporal weight is
    // clamped to [0, 1], and 0 means a purely spatial filter.
    uint32_t denoise(uint32_t input_texture, int radius, float temporal_weight);
    void reset_history();
    void resize(uint32_t width, uint32_t height);
    void release();

    bool is_initialized() const { return initialized_; }
    bool has_history() const { return has_history_; }
    // The texture the next call writes into, and the one holding the last
    // temporal result (0 before the first temporal call).
    uint32_t get_output_texture() const { return output_texture_.get(); }
    uint32_t get_history_texture() const { return history_texture_.get(); }

  private:
    TextureHandle create_output_texture_() const;
    void destroy_textures_();

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::shared_ptr<Shader> shader_;
    TextureHandle output_texture_;
    TextureHandle history_texture_;
    bool has_history_ = false;
    bool initialized_ = false;
};

}  // namespace slv
