#pragma once

#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "resource/gpu_handle.h"
#include "util/repeat_filter.h"

namespace slv {

class Material;
class Scene;
class Shader;

// The raster half of the frame: draws every uploaded mesh with the G-buffer
// program into seven colour attachments and a depth-stencil attachment of the
// render size. What each attachment holds is the G-buffer program's choice;
// the ray tracer reads six of them as images (attachment 2 is not read).
//
//   attachment  format   filter   ray tracer image unit
//   0           RGBA32F  nearest  0
//   1           RG32F    nearest  1
//   2           RGBA8    nearest  -
//   3           RGBA32F  nearest  5
//   4           R32F     linear   6, read as R32UI
//   5           RGBA32F  nearest  2 (7 in the earlier revision)
//   6           RGBA32F  nearest  7 (8 in the earlier revision)
class GBuffer {
  public:
    static constexpr int kColorAttachmentCount = 7;

    GBuffer(uint32_t width, uint32_t height);
    ~GBuffer();
    GBuffer(const GBuffer&) = delete;
    GBuffer& operator=(const GBuffer&) = delete;

    bool initialize();
    // Leaves the default framebuffer bound, the viewport at the render size,
    // depth testing on and `shader` in use.
    void render(const Scene& scene, const Shader& shader);
    // Draws with the camera's projection shifted by this many pixels (see
    // PixelJitter) from the next render on; (0, 0), the start, samples
    // pixel centres.
    void set_jitter(const glm::vec2& offset) { jitter_ = offset; }
    const glm::vec2& get_jitter() const { return jitter_; }

    // GL name of colour attachment `index` (0 to 6); 0 and an error otherwise.
    uint32_t get_texture(int index) const;
    uint32_t get_depth_texture() const { return depth_texture_; }
    uint32_t get_framebuffer() const { return framebuffer_.get(); }
    void get_dimensions(uint32_t& width, uint32_t& height) const;
    bool is_initialized() const { return initialized_; }

    void resize(uint32_t width, uint32_t height);
    void release();

  private:
    void draw_meshes_(const Scene& scene, const Shader& shader);
    static void set_material_uniforms_(const Shader& shader, const Material& material,
                                       uint32_t material_index);
    void release_objects_();

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // The framebuffer owns its attachments in the registry; the names below
    // are views of them, for the passes that read the attachments.
    FramebufferHandle framebuffer_;
    std::array<uint32_t, kColorAttachmentCount> textures_{};
    uint32_t depth_texture_ = 0;
    bool initialized_ = false;
    glm::vec2 jitter_{0.0f};
    RepeatFilter warnings_;  // a round per frame
};

}  // namespace slv
