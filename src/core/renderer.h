#pragma once

#include <cstdint>
#include <memory>

#include "core/renderer_config.h"

namespace slv {

class Denoiser;
class GBuffer;
class RayTracer;
class Scene;
class ScreenBlit;
class ShaderManager;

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
    // default framebuffer, over the viewport the caller had set when it
    // called render (the whole window unless it set another), whatever the
    // render size; otherwise target_texture names an RGBA32F texture of the
    // configured size that receives the final image (denoised when the
    // denoiser is on) and nothing is drawn on screen.
    RenderStats render(const Scene& scene, uint32_t target_texture);

    void resize(uint32_t width, uint32_t height);
    void set_config(const RendererConfig& config);
    // The scene or its camera changed: restart accumulation, rebuild the BVH
    // and forget the denoiser's history.
    void notify_scene_changed(const Scene& scene);

    const RendererConfig& get_config() const { return config_; }
    bool is_initialized() const { return initialized_; }
    uint32_t get_output_texture() const { return output_texture_; }

    // Read access to the passes for tools and tests; empty before initialize.
    const ShaderManager* get_shader_manager() const { return shader_manager_.get(); }
    const GBuffer* get_gbuffer() const { return gbuffer_.get(); }
    const RayTracer* get_ray_tracer() const { return ray_tracer_.get(); }
    const Denoiser* get_denoiser() const { return denoiser_.get(); }

  private:
    void resize_gpu_(uint32_t width, uint32_t height);
    uint32_t denoise_(uint32_t traced_texture);
    void copy_to_target_(uint32_t source, uint32_t target_texture) const;

    RendererConfig config_;
    std::unique_ptr<GBuffer> gbuffer_;
    std::unique_ptr<RayTracer> ray_tracer_;
    std::unique_ptr<ShaderManager> shader_manager_;
    std::unique_ptr<ScreenBlit> screen_blit_;
    std::unique_ptr<Denoiser> denoiser_;
    uint32_t output_texture_ = 0;
    bool initialized_ = false;
};

}  // namespace slv
