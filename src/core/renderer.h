#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/renderer_config.h"
#include "resource/gpu_handle.h"

namespace slv {

class Denoiser;
class GBuffer;
class RayTracer;
class Scene;
class ScreenBlit;
class ShaderManager;
class TracingProgramVariants;

// The frame orchestrator, and the one engine object a program creates. It owns
// every pass and brings them up in the order shader manager, G-buffer, ray
// tracer, screen blit, denoiser, then its own RGBA32F output texture. A frame
// is: G-buffer pass, ray tracing, optional denoise, blit into the window.
class Renderer {
  public:
    explicit Renderer(const RendererConfig& config);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    Renderer(Renderer&&) = delete;
    Renderer& operator=(Renderer&&) = delete;

    bool initialize();
    void shutdown();

    // Renders one frame. With target_texture 0 the result is shown in the
    // default framebuffer, over the viewport set when render is called (which
    // OpenGL starts at the window's framebuffer; a program whose window
    // changes size sets it anew), whatever the render size; otherwise
    // target_texture names an RGBA32F texture of the configured size that
    // receives the final image (denoised when the denoiser is on) and nothing
    // is drawn on screen.
    RenderStats render(const Scene& scene, uint32_t target_texture);

    void resize(uint32_t width, uint32_t height);
    void set_config(const RendererConfig& config);
    // The scene or its camera changed: restart accumulation, rebuild the BVH
    // and forget the denoiser's history.
    void notify_scene_changed(const Scene& scene);
    // Only the camera moved: restart accumulation and forget the denoiser's
    // history. The BVH is kept, since it holds the triangles in world space.
    void notify_camera_changed();

    // Reduced-resolution preview for interactive viewers. With a divisor
    // d > 1, frames shown in the window are traced at ceil(width / d) x
    // ceil(height / d) pixels by a G-buffer and ray tracer of that size and
    // scaled up (linearly filtered) over the window; d = 1, the default,
    // traces at full size. The preview passes are created by the first preview
    // frame and kept, so a viewer switching between preview and full size on
    // every camera move allocates nothing. Frames into a caller's target are
    // always traced at full size. Preview frames are shown undenoised: the
    // denoiser's history belongs to the full-size image.
    void set_preview_divisor(uint32_t divisor);
    uint32_t get_preview_divisor() const { return preview_divisor_; }

    // Turns the denoiser on or off from the next frame on without restarting
    // the accumulation (set_config always restarts it).
    void set_denoiser_enabled(bool enabled);
    // Scale of the linear radiance before the display transform of the blit
    // (1, the default, leaves it as it is). The traced image is not touched.
    void set_exposure(float exposure);
    float get_exposure() const { return exposure_; }
    // Blits the last frame shown in the window again without tracing (after
    // an exposure or denoiser change, or when the window needs repainting),
    // over the current viewport.
    void present();

    const RendererConfig& get_config() const { return config_; }
    bool is_initialized() const { return initialized_; }
    uint32_t get_output_texture() const { return output_texture_.get(); }

    // Read access to the passes for tools and tests; empty before initialize.
    const ShaderManager* get_shader_manager() const { return shader_manager_.get(); }
    const GBuffer* get_gbuffer() const { return gbuffer_.get(); }
    const RayTracer* get_ray_tracer() const { return ray_tracer_.get(); }
    const Denoiser* get_denoiser() const { return denoiser_.get(); }
    // The preview's ray tracer (empty until the first preview frame).
    const RayTracer* get_preview_ray_tracer() const { return preview_ray_tracer_.get(); }

  private:
    void resize_gpu_(uint32_t width, uint32_t height);
    void finish_full_size_frame_(uint32_t traced_texture, uint32_t target_texture,
                                 const std::array<int32_t, 4>& window);
    uint32_t denoise_(uint32_t traced_texture);
    void copy_to_target_(uint32_t source, uint32_t target_texture) const;
    bool prepare_preview_passes_();
    void release_preview_passes_();
    void show_(uint32_t texture, bool denoised, bool preview, const std::array<int32_t, 4>& window);

    RendererConfig config_;
    std::unique_ptr<GBuffer> gbuffer_;
    std::unique_ptr<RayTracer> ray_tracer_;
    std::unique_ptr<ShaderManager> shader_manager_;
    // The ray-tracing program's variants for scenes that lack some of what it
    // shades, shared by both ray tracers (RayTracer::set_program_variants).
    std::shared_ptr<TracingProgramVariants> program_variants_;
    std::unique_ptr<ScreenBlit> screen_blit_;
    std::unique_ptr<Denoiser> denoiser_;
    TextureHandle output_texture_;
    bool initialized_ = false;

    // Reduced-resolution preview (see set_preview_divisor).
    uint32_t preview_divisor_ = 1;
    std::unique_ptr<GBuffer> preview_gbuffer_;
    std::unique_ptr<RayTracer> preview_ray_tracer_;
    TextureHandle preview_output_texture_;

    // What the window shows, for present().
    float exposure_ = 1.0f;
    uint32_t shown_texture_ = 0;
    bool shown_denoised_ = false;
    bool shown_preview_ = false;
};

}  // namespace slv
