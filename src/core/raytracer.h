#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/caustic_pass.h"
#include "core/emitter_table.h"
#include "core/environment_map.h"
#include "core/material_texture_arrays.h"
#include "core/pixel_queue.h"
#include "core/scene_data_sync.h"
#include "resource/gpu_handle.h"
#include "scene/material.h"
#include "util/repeat_filter.h"

namespace slv {

class BVH;
class GBuffer;
class Scene;
class Shader;
class TracingProgramVariants;

// How the ray tracer traces; the renderer copies these fields from its own
// configuration.
struct RayTracerConfig {
    uint32_t samples_per_pixel = 1;   // u_samples_per_pixel
    uint32_t max_depth = 4;           // u_max_depth
    bool enable_accumulation = true;  // u_enable_accumulation; advances the frame counter
    bool use_bvh = true;              // build, upload and bind the BVH
    // Caustics of point and spot lights through near-specular surfaces by
    // light tracing (CausticPass), which the path tracer then leaves out:
    // the same converged image, without its fireflies.
    bool enable_caustics = true;
    float caustic_photons_per_pixel = 0.25f;  // photons per point or spot light and frame
    // Sub-pixel jitter of the primary hits (PixelJitter): antialiased,
    // area-averaged pixels instead of pixel centres.
    bool enable_jitter = false;
};

// The compute-shader ray-tracing pass. Each trace brings the GPU copy of the
// scene up to date (BVH, material texture arrays, material and light records,
// each only when it changed), binds what the ray-tracing program reads and
// dispatches it over the image. The texture arrays (MaterialTextureArrays)
// and the record sync (SceneDataSync) are parts of their own; this class
// holds the BVH and its buffers, the accumulation texture and the dispatch. The program accumulates
// into a texture the ray tracer owns; the frame counter tells it how many frames are in there and
// restarts whenever the picture would change.
//
// Bindings of the current engine: images 0, 1, 2, 5, 6, 7 G-buffer attachments
// 0, 1, 5, 3, 4 (as r32ui), 6; image 3 the output, image 4 the accumulation;
// texture units 7 and 8 texel views of the BVH's node and triangle buffers,
// 9 the environment image, 10-15 the material arrays, 16-19 texel views of
// the attribute, material, light and emitter buffers; storage
// buffers 0 materials, 1 lights, 2 BVH nodes, 3 compact triangles, 4 triangle
// attributes, 6 the emitter table, 7 the environment's importance table. The
// shaders read every record through its texel view (llvmpipe reads a storage
// buffer word by word); the storage buffers give the record counts. The
// earlier engine binds attachments 5 and 6 to images 7 and 8 and its two BVH
// buffers (nodes, full triangles) to storage buffers 2 and 3, and has no
// attribute buffer (its triangle view holds the attributes too).
class RayTracer {
  public:
    // The program's work-group size is kWorkGroupSize x kWorkGroupSize x 1.
    static constexpr uint32_t kWorkGroupSize = 16;
    // Material texture array of slot s sits on texture unit kFirstTextureArrayUnit + s.
    static constexpr uint32_t kFirstTextureArrayUnit = MaterialTextureArrays::kFirstUnit;
    static constexpr uint32_t kEnvironmentImageUnit = 9;
    // The BVH's node and triangle buffers, also read as texels
    // (ResourceManager::create_buffer_texture) by the traversal.
    static constexpr uint32_t kBvhNodeTexelUnit = 7;
    static constexpr uint32_t kBvhTriangleTexelUnit = 8;
    static constexpr uint32_t kBvhAttributeTexelUnit = 16;
    static constexpr uint32_t kEmitterTableBinding = 6;
    static constexpr uint32_t kEmitterTexelUnit = 19;
    static constexpr uint32_t kEnvironmentTableBinding = 7;
    // Entries of the traversal stack in shaders/raytracing/traversal.glsl
    // (kTraversalStackSize there; a test holds the two equal). The traversal
    // keeps at most one subtree per level it descends (only where both
    // children are interior), so it walks trees of up to
    // kTraversalStackSize + 2 levels; rebuild_bvh refuses trees of more than
    // kTraversalStackSize + 1, a level of margin.
    static constexpr uint32_t kTraversalStackSize = 80;

    // Stores the size and configuration; creates no GPU object.
    RayTracer(uint32_t width, uint32_t height, const RayTracerConfig& config);
    ~RayTracer();

    RayTracer(const RayTracer&) = delete;
    RayTracer& operator=(const RayTracer&) = delete;

    // Creates the accumulation texture, the two scene-data buffers and (with
    // use_bvh) an empty BVH. Needs a current GL context.
    bool initialize(const std::shared_ptr<Shader>& shader);
    // Variants of the program initialize() was given without the code of
    // what a scene lacks (texture maps, an environment, dielectrics), to
    // trace the frames of such scenes: their images are the same, and a CPU
    // driver such as llvmpipe pays for the code a program does not take.
    // Without them every frame takes the full program. Kept until release().
    void set_program_variants(std::shared_ptr<TracingProgramVariants> variants);
    // The program the last trace dispatched (none before the first).
    const Shader* get_traced_program() const { return traced_program_; }
    // Frees every GPU object; the tracer can be initialised again.
    void release();

    // Builds the BVH over the scene's meshes and uploads it. A failure leaves
    // no BVH bound (the next trace tries again); so does a tree deeper than
    // the traversal stack walks, which is refused before the upload.
    bool rebuild_bvh(const Scene& scene);
    void resize(uint32_t width, uint32_t height);
    void reset_accumulation();
    // Always restarts the accumulation, even with unchanged values.
    void set_config(const RayTracerConfig& config);

    // Brings the GPU copy of the scene up to date (the BVH when it is due,
    // texture arrays, material and light records, emitters, environment),
    // which restarts the accumulation when the picture changed. trace does it
    // itself unless this ran since the last trace. A caller that draws the
    // G-buffer with get_jitter syncs first: a restart inside trace would
    // come after the G-buffer drew with the old frame's offset.
    void sync_scene(const Scene& scene);
    // Traces one frame of `scene` into `output_texture` (an RGBA32F texture of
    // the tracer's size). The camera rays take the G-buffer's jitter, so that
    // they meet its primary hits.
    void trace(const Scene& scene, const GBuffer& gbuffer, uint32_t output_texture);

    bool is_initialized() const { return initialized_; }
    bool is_bvh_ready() const { return bvh_ready_; }
    const RayTracerConfig& get_config() const { return config_; }
    uint32_t get_frame_count() const { return frame_count_; }
    // The sub-pixel offset, in pixels, the G-buffer should draw the next
    // frame with: PixelJitter's offset of the frame about to be accumulated
    // with enable_jitter, (0, 0) without.
    glm::vec2 get_jitter() const;
    uint32_t get_width() const { return width_; }
    uint32_t get_height() const { return height_; }
    uint32_t get_accumulation_texture() const { return accumulation_texture_.get(); }
    uint32_t get_material_buffer() const { return scene_data_.get_material_buffer(); }
    uint32_t get_light_buffer() const { return scene_data_.get_light_buffer(); }
    // GL name and layer count of a slot's material texture array (0 when none).
    uint32_t get_texture_array(TextureSlot slot) const { return texture_arrays_.get_array(slot); }
    uint32_t get_texture_layer_count(TextureSlot slot) const {
        return texture_arrays_.get_layer_count(slot);
    }
    // The layer value the material records carry for `material` in `slot`
    // (1-based layer of its texture in that slot's array, 0 when none).
    int32_t get_texture_layer(const Material& material, TextureSlot slot) const {
        return texture_arrays_.get_layer_map().layer_of(slot, material.get_texture(slot));
    }
    // The hierarchy (empty pointer while use_bvh is off).
    const BVH* get_bvh() const { return bvh_.get(); }
    // The lights the shader samples besides the analytic ones.
    const EmitterTable& get_emitter_table() const { return emitter_table_; }
    const EnvironmentMap& get_environment_map() const { return environment_map_; }
    const CausticPass& get_caustic_pass() const { return caustics_; }
    // The queue the program takes its pixels from; a dispatch of the program
    // outside trace restarts it first.
    const PixelQueue& get_pixel_queue() const { return pixel_queue_; }

  private:
    void bind_gbuffer_(const GBuffer& gbuffer) const;
    void upload_scene_data_(const Scene& scene);
    void build_texture_arrays_(const Scene& scene);

    // Helpers of the steps above.
    bool upload_bvh_();
    void release_bvh_buffers_();
    void bind_bvh_() const;
    void unbind_bvh_texels_() const;
    void sync_scene_(const Scene& scene);
    void sync_sampled_lights_(const Scene& scene);
    void bind_sampled_lights_() const;
    const Shader& frame_program_(bool textures_on);
    void set_uniforms_(const Shader& program, const Scene& scene, bool bvh_on,
                       bool textures_on) const;
    bool trace_caustics_(const Scene& scene, bool bvh_on, bool textures_on);
    glm::mat4 jittered_projection_(const Scene& scene) const;

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    RayTracerConfig config_;

    SceneDataSync scene_data_;
    MaterialTextureArrays texture_arrays_;

    std::shared_ptr<Shader> shader_;
    std::shared_ptr<TracingProgramVariants> program_variants_;  // see set_program_variants
    const Shader* traced_program_ = nullptr;                    // shader_ or one of its variants
    TextureHandle accumulation_texture_;
    PixelQueue pixel_queue_;

    std::unique_ptr<BVH> bvh_;
    BufferHandle bvh_node_buffer_;
    BufferHandle bvh_triangle_buffer_;
    BufferHandle bvh_attribute_buffer_;  // stays empty in the earlier engine
    TextureHandle bvh_node_texels_;
    TextureHandle bvh_triangle_texels_;
    TextureHandle bvh_attribute_texels_;  // stays empty in the earlier engine
    bool bvh_ready_ = false;
    // Whether a material record is a dielectric's, as last uploaded.
    bool dielectrics_present_ = false;
    RepeatFilter build_log_;  // a round per trace

    // Lights sampled by the shader: emissive triangles (rebuilt after a BVH
    // upload or a material change) and the environment.
    EmitterTable emitter_table_;
    bool emitter_table_stale_ = true;
    EnvironmentMap environment_map_;
    CausticPass caustics_;

    uint32_t frame_count_ = 0;
    bool scene_synced_ = false;     // by sync_scene since the last trace
    bool textures_on_ = false;      // the synced scene has material textures
    glm::vec2 frame_jitter_{0.0f};  // the G-buffer's, during a trace
    bool initialized_ = false;
};

}  // namespace slv
