#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "resource/gpu_handle.h"
#include "resource/shader.h"

namespace slv {

class Material;
class Scene;

// What a frame of light tracing shares with the ray tracer's frame: the
// values of the uniforms both programs read, and the camera the G-buffer
// drew with. The scene data, BVH, G-buffer images and texture arrays are the
// ones the ray tracer bound for its own dispatch.
struct CausticFrame {
    uint32_t width = 0;  // of the image, in pixels
    uint32_t height = 0;
    bool bvh_on = false;
    uint32_t bvh_node_count = 0;
    bool textures_on = false;
    uint32_t max_depth = 0;
    uint32_t frame_count = 0;
    float photons_per_pixel = 0.0f;
    glm::mat4 view = glm::mat4(1.0f);
    glm::mat4 projection = glm::mat4(1.0f);
};

// The light tracer for caustics (shaders/raytracing/caustics.comp; the
// paths it covers are described in caustic_paths.glsl). Once per frame,
// before the path tracer, it sends photons from every point and spot light
// towards the scene's near-specular surfaces (the casters), follows them
// through those and splats them into the pixels whose primary hit they then
// land on. The splats are 64-bit fixed-point sums, added by integer atomics
// (so the same frame splats the same image whatever the order) into an
// R32F texture read as r32ui, six 32-bit words a pixel in bands of the image
// height; the path tracer adds them to its frame and clears them.
//
// The pass owns its program and the splat texture. A light tracer that
// cannot start (its program missing, an image too tall for the splat bands)
// leaves the ray tracer tracing without caustics, which is the same image
// with more noise.
class CausticPass {
  public:
    // The splat image's unit in both programs.
    static constexpr uint32_t kSplatImageUnit = 9;
    static constexpr uint32_t kWorkGroupSize = 64;
    // Bounding spheres the program takes (kMaxCasters in caustics.comp);
    // beyond that one sphere holds them all.
    static constexpr uint32_t kMaxCasters = 16;
    static constexpr uint32_t kSplatWords = 6;
    // Lobes of this roughness or smoother count as near-specular; the
    // shaders' kNearSpecularAlpha is its square (a test holds the two equal).
    static constexpr float kNearSpecularRoughness = 0.2f;
    static constexpr const char* kProgramPath = "shaders/raytracing/caustics.comp";

    CausticPass() = default;
    CausticPass(const CausticPass&) = delete;
    CausticPass& operator=(const CausticPass&) = delete;

    // Frees the program and the splat image; the next trace loads and makes
    // them again.
    void release();
    // Finds the casters again; call after the scene's meshes or materials
    // changed.
    void update_casters(const Scene& scene);

    // Traces this frame's photons when there are any to trace (a point or
    // spot light, a caster and a depth of at least one bounce), and leaves
    // the splat image bound to kSplatImageUnit for the path tracer: true
    // then. The first such frame loads the program and makes the splat image
    // (again after a resize); a light tracer that cannot start logs one
    // warning and is not tried again until release().
    bool trace(const Scene& scene, const CausticFrame& frame);
    bool is_ready() const { return program_.is_valid() && static_cast<bool>(splats_); }

    uint32_t get_splat_texture() const { return splats_.get(); }
    const std::vector<glm::vec4>& get_casters() const { return casters_; }

    // Whether surfaces of this material can be near-specular anywhere (maps
    // included): metal of metallic 1 (or a metallic map) and dielectrics,
    // below kNearSpecularRoughness (or with a roughness map).
    static bool can_be_near_specular(const Material& material);
    // Bounding spheres (centre, radius) in world space of the meshes whose
    // material can be near-specular; at most kMaxCasters (more are merged
    // into one).
    static std::vector<glm::vec4> find_casters(const Scene& scene);
    // Photons each point or spot light sends in a frame of width x height
    // pixels and `lights` lights: photons_per_pixel a pixel, at least one,
    // and no more than one dispatch can take.
    static uint32_t photons_per_light(float photons_per_pixel, uint32_t width, uint32_t height,
                                      uint32_t lights);

  private:
    bool prepare_(uint32_t width, uint32_t height);
    bool create_splats_(uint32_t width, uint32_t height);
    void release_splats_();
    void set_uniforms_(const Scene& scene, const CausticFrame& frame, uint32_t photons) const;

    Shader program_;
    // Made as a Texture and handed to the registry, which owns it from then on.
    TextureHandle splats_;
    uint32_t splat_width_ = 0;
    uint32_t splat_height_ = 0;  // in texels: kSplatWords rows a pixel row
    std::vector<glm::vec4> casters_;
    bool failed_ = false;  // the light tracer could not start; not retried until release()
};

}  // namespace slv
