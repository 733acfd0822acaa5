#pragma once

#include <cstdint>
#include <vector>

#include "core/gpu_light.h"
#include "core/gpu_material.h"
#include "resource/gpu_handle.h"

namespace slv {

class Scene;
class TextureLayerMap;

// The scene's materials and lights as the GPU records the ray-tracing
// program reads from storage buffers 0 and 1, and through texel views of
// those buffers on texture units 17 and 18 (a CPU driver such as llvmpipe
// fetches a 16-byte texel in one go, where it reads a storage buffer's
// fields word by word for every invocation). Each frame both lists are
// packed (the materials with the layer values of the texture arrays) and
// compared with what was uploaded last; only a list that changed is written,
// and the caller restarts the accumulation then.
class SceneDataSync {
  public:
    static constexpr uint32_t kMaterialBinding = 0;
    static constexpr uint32_t kLightBinding = 1;
    static constexpr uint32_t kMaterialTexelUnit = 17;
    static constexpr uint32_t kLightTexelUnit = 18;

    struct Changes {
        bool materials = false;
        bool lights = false;
    };

    // Creates both buffers with a one-byte placeholder store; the first sync
    // gives them their real size. False when the registry gave no buffer.
    bool create();
    bool is_created() const { return material_buffer_ && light_buffer_; }
    // Uploads what changed and binds both buffers, also an empty list's (the
    // shader then reads no records).
    Changes sync(const Scene& scene, const TextureLayerMap& layers);
    // Binds the texel views to their units (no view where a list is empty),
    // and clears those units again.
    void bind_texels() const;
    static void unbind_texels();
    // Frees both buffers and forgets what was uploaded.
    void release();

    uint32_t get_material_buffer() const { return material_buffer_.get(); }
    uint32_t get_light_buffer() const { return light_buffer_.get(); }
    // The material records as the shader reads them now.
    const std::vector<GPUMaterial>& get_uploaded_materials() const { return uploaded_materials_; }

  private:
    // The hash is the fast path; the bytes of the last upload decide when the
    // hashes match, so a collision cannot hide a change.
    BufferHandle material_buffer_;
    BufferHandle light_buffer_;
    // Made again after every write: a buffer that was made anew may reuse
    // the old one's name, and a view keeps the buffer it was made on.
    TextureHandle material_texels_;
    TextureHandle light_texels_;
    uint32_t material_hash_ = 0;
    uint32_t light_hash_ = 0;
    std::vector<GPUMaterial> uploaded_materials_;
    std::vector<GPULight> uploaded_lights_;
};

}  // namespace slv
