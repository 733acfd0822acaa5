#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "resource/gpu_handle.h"

namespace slv {

class EnvironmentLight;
class Shader;

// What the ray-tracing shader makes of the environment (u_environment_mode).
enum class EnvironmentMode : uint32_t {
    None = 0,             // no environment: rays that leave the scene find black
    Uniform = 1,          // the radiance alone; light sampling uniform over the sphere
    Image = 2,            // radiance x image; light sampling uniform over the sphere
    ImportanceImage = 3,  // radiance x image; light sampling by the importance table
};

// The GPU side of the scene's environment light: its image as an RGB32F
// texture (read texel by texel, so the radiance is constant over a pixel as
// the sampling table assumes) and the importance table in a storage buffer.
//
// The table picks a pixel in proportion to its luminance times its solid
// angle, which shrinks with sin(theta) towards the poles of the
// equirectangular mapping: first a row by the marginal CDF over the rows
// (height + 1 values from 0 to 1), then a column by that row's conditional
// CDF (width + 1 values). A pixel's probability is the product of its two CDF
// steps, and the shader divides it by the pixel's solid angle for the density
// per direction, on both sides of multiple importance sampling.
class EnvironmentMap {
  public:
    // The importance table of `light`'s image, marginal CDF first, then the
    // rows' conditional CDFs. Empty when the light has no image or no pixel of
    // positive weight. Needs no GL context.
    static std::vector<float> build_sampling_table(const EnvironmentLight& light);

    // Brings the GPU copy up to date with `light` (nullptr: no environment).
    // True when what the shader sees changed, so the accumulated image no
    // longer matches. Per frame this costs one comparison of change stamps.
    bool sync(const EnvironmentLight* light);
    // The image on `texture_unit` (with no sampler object, so the texture's own
    // nearest, level-0 state applies) and the table on storage buffer
    // `table_binding`; 0 on either when there is none.
    void bind(uint32_t texture_unit, uint32_t table_binding) const;
    void set_uniforms(const Shader& shader) const;
    void release();

    EnvironmentMode get_mode() const { return mode_; }
    uint32_t get_image_texture() const { return image_.get(); }
    uint32_t get_table_buffer() const { return table_.get(); }

  private:
    bool upload_image_(const EnvironmentLight& light);
    bool upload_table_(const std::vector<float>& table);

    EnvironmentMode mode_ = EnvironmentMode::None;
    uint64_t change_stamp_ = 0;  // of the light last synced, while mode_ is not None
    glm::vec3 radiance_{0.0f};
    TextureHandle image_;
    BufferHandle table_;
};

}  // namespace slv
