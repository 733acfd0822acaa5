#pragma once

#include <cstdint>
#include <memory>

#include "resource/gpu_handle.h"

namespace slv {

class Shader;

// Draws one 2D texture over a viewport rectangle of the current draw
// framebuffer with a fullscreen quad; the last step of a frame. Any tone
// mapping is the screen-blit shader's business.
class ScreenBlit {
  public:
    ScreenBlit() = default;
    ~ScreenBlit();
    ScreenBlit(const ScreenBlit&) = delete;
    ScreenBlit& operator=(const ScreenBlit&) = delete;

    bool initialize(const std::shared_ptr<Shader>& shader);
    // Texture row 0 lands at the bottom of the rectangle. Depth testing is
    // enabled afterwards whatever it was before.
    void blit(uint32_t texture, int x, int y, uint32_t width, uint32_t height);
    void blit_fullscreen(uint32_t texture);
    void release();

    // Scale of the radiance before the shader's display transform, set as
    // u_exposure on every blit; 1 shows the image as traced.
    void set_exposure(float exposure) { exposure_ = exposure; }
    float get_exposure() const { return exposure_; }

    bool is_initialized() const { return initialized_; }

  private:
    void create_quad_();

    std::shared_ptr<Shader> shader_;
    VertexArrayHandle vao_;
    BufferHandle vbo_;
    float exposure_ = 1.0f;
    bool initialized_ = false;
};

}  // namespace slv
