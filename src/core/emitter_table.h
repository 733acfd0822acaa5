#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/alias_table.h"
#include "core/gpu_material.h"
#include "resource/gpu_handle.h"
#include "util/repeat_filter.h"

namespace slv {

class BVH;
class Shader;

// One slot of the emitter table as the ray-tracing shader reads it from
// storage buffer 6: one 16-byte std430 row. The slot keeps `triangle` with
// probability `threshold`, else it takes `alias_triangle`; both are positions
// in the GPU triangle arrays (leaf order).
struct GPUEmitter {
    uint32_t triangle = 0;
    float threshold = 1.0f;
    uint32_t alias_triangle = 0;
    uint32_t pad = 0;
};

static_assert(std::is_standard_layout_v<GPUEmitter>, "GPUEmitter is shared with GLSL");
static_assert(sizeof(GPUEmitter) == 16, "GPUEmitter must be 16 bytes");
static_assert(offsetof(GPUEmitter, threshold) == 4);
static_assert(offsetof(GPUEmitter, alias_triangle) == 8);

// Emissive triangles as lights: every triangle of kind Emissive whose emission
// has a positive luminance, picked in proportion to its power (area x
// luminance of the material's emission) through an alias table. The shader
// finds the same triangles by the same rule when scattering hits one, and
// both sides of multiple importance sampling take the density from the
// emission: power share / area = luminance / total power.
//
// Built on the CPU after each BVH build and material change (build() needs no
// GL context); upload() sends the slots to their storage buffer when they
// changed.
class EmitterTable {
  public:
    // Rebuilds from the hierarchy's triangles in the order of the GPU triangle
    // records and the material records the shader reads. Triangles whose
    // material index lies outside the records (negative ones read as 0, as in
    // the shader) are not emitters.
    void build(const BVH& bvh, const std::vector<GPUMaterial>& materials);
    void clear();

    // Emitters in the table (u_emitter_count); 0 when there is none.
    uint32_t get_count() const { return static_cast<uint32_t>(slots_.size()); }
    const std::vector<GPUEmitter>& get_slots() const { return slots_; }
    // 1 / total power (u_emitter_inv_power); 0 when the table is empty.
    float get_inverse_power() const { return inverse_power_; }
    // The picking odds, by table entry (for tests and tools).
    const AliasTable& get_alias_table() const { return alias_; }
    // Whether triangles of this material record are emitters of the table:
    // kind Emissive, luminance of the emission positive and finite.
    static bool is_emitter(const GPUMaterial& material);

    // Sends the slots to the GPU when they differ from the last upload. A
    // failed upload empties the table, so that the shader is told of none.
    void upload();
    // Binds the slots to storage buffer `binding` and their texel view (one
    // 16-byte texel a slot, which the shader reads) to texture unit
    // `texel_unit`; nothing when empty.
    void bind(uint32_t binding, uint32_t texel_unit) const;
    // Clears the texture unit bind() put the texel view on.
    static void unbind_texels(uint32_t texel_unit);
    void set_uniforms(const Shader& shader, bool enabled) const;
    void release();

  private:
    std::vector<GPUEmitter> slots_;
    std::vector<GPUEmitter> uploaded_;
    AliasTable alias_;
    float inverse_power_ = 0.0f;
    BufferHandle buffer_;
    TextureHandle texels_;   // made again with every upload, as the buffer may be
    RepeatFilter warnings_;  // one round a build
};

}  // namespace slv
