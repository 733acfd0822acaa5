// The frame orchestrator: the passes' bring-up and shutdown, the frame, the
// resize and configuration paths, and the reduced-resolution preview and
// repaint paths interactive viewers use. Over 400 lines because all of them
// drive the same passes and the same state; the passes have files of their
// own.
#include "core/renderer.h"

#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "core/denoiser.h"
#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "core/screen_blit.h"
#include "core/shader_manager.h"
#include "core/tracing_program_variants.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/process_exit.h"

namespace slv {

namespace {

// The renderer runs the denoiser with a 3 x 3 neighbourhood and lets each
// frame contribute 90 % of the shown image.
constexpr int kDenoiseRadius = 1;
constexpr float kDenoiseTemporalWeight = 0.1f;

// Monotonic, so that a clock adjustment during a frame never yields a
// negative or huge time.
using Clock = std::chrono::steady_clock;

float milliseconds_since(Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    return static_cast<float>(elapsed.count()) / 1000000.0f;
}

RayTracerConfig ray_tracer_config(const RendererConfig& config) {
    RayTracerConfig rt{};
    rt.samples_per_pixel = config.samples_per_pixel;
    rt.max_depth = config.max_depth;
    rt.enable_accumulation = config.enable_accumulation;
    rt.use_bvh = config.use_bvh;
    rt.enable_caustics = config.enable_caustics;
    rt.caustic_photons_per_pixel = config.caustic_photons_per_pixel;
    rt.enable_jitter = config.enable_jitter;
    return rt;
}

TextureHandle create_output_texture(uint32_t width, uint32_t height) {
    return TextureHandle(
        ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F));
}

// The window shows the image over the viewport its program set (OpenGL
// starts it at the window's framebuffer, which is larger than the window on
// a scaled display); the passes change the viewport, so it is read first.
std::array<GLint, 4> current_viewport() {
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    return viewport;
}

uint32_t count_triangles(const Scene& scene) {
    uint32_t triangles = 0;
    for (const auto& mesh : scene.get_meshes()) {
        if (mesh) {
            triangles += static_cast<uint32_t>(mesh->get_indices().size() / 3);
        }
    }
    return triangles;
}

// Side of a preview image: the output side divided by the divisor, rounded
// up so that no output pixel is left without a preview pixel.
uint32_t preview_extent(uint32_t output_extent, uint32_t divisor) {
    return (output_extent + divisor - 1) / divisor;
}

// A zero-sized renderer has no framebuffer, image or dispatch that could be
// valid, so such a size is refused wherever one comes in.
bool is_valid_size(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        SLV_ERROR("Invalid renderer size " + std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    return true;
}

}  // namespace

Renderer::Renderer(const RendererConfig& config) : config_(config) {}

Renderer::~Renderer() {
    shutdown();
    release_preview_passes_();
    // Passes a failed initialize left behind go in reverse declaration order.
    denoiser_.reset();
    screen_blit_.reset();
    shader_manager_.reset();
    ray_tracer_.reset();
    gbuffer_.reset();
}

bool Renderer::initialize() {
    if (initialized_) {
        SLV_WARN("Renderer already initialized");
        return true;
    }
    SLV_INFO("Initializing Solvane Rendering Engine...");
    if (!is_valid_size(config_.width, config_.height)) {
        return false;
    }
    shader_manager_ = std::make_unique<ShaderManager>();
    if (!shader_manager_->initialize()) {
        SLV_ERROR("Failed to initialize shader manager");
        return false;
    }
    gbuffer_ = std::make_unique<GBuffer>(config_.width, config_.height);
    if (!gbuffer_->initialize()) {
        SLV_ERROR("Failed to initialize G-Buffer");
        return false;
    }
    ray_tracer_ =
        std::make_unique<RayTracer>(config_.width, config_.height, ray_tracer_config(config_));
    if (!ray_tracer_->initialize(shader_manager_->get_raytracing_shader())) {
        SLV_ERROR("Failed to initialize ray tracer");
        return false;
    }
    program_variants_ =
        std::make_shared<TracingProgramVariants>(ShaderManager::kRayTracingProgramPath);
    ray_tracer_->set_program_variants(program_variants_);
    screen_blit_ = std::make_unique<ScreenBlit>();
    if (!screen_blit_->initialize(shader_manager_->get_screen_blit_shader())) {
        SLV_ERROR("Failed to initialize screen blit");
        return false;
    }
    screen_blit_->set_exposure(exposure_);
    denoiser_ = std::make_unique<Denoiser>(config_.width, config_.height);
    if (!denoiser_->initialize(shader_manager_->get_denoise_shader())) {
        SLV_ERROR("Failed to initialize denoiser");
        return false;
    }
    output_texture_ = create_output_texture(config_.width, config_.height);
    initialized_ = true;
    SLV_INFO("Solvane Rendering Engine initialized successfully");
    return true;
}

void Renderer::shutdown() {
    if (!initialized_) {
        return;
    }
    SLV_INFO("Shutting down Solvane Rendering Engine...");
    // A deleted program lives on while it is current; the frame leaves the
    // blit (or the G-buffer) program current, so let go of it first (unless
    // the process is exiting, when no GL call is made at all).
    if (!ProcessExit::started()) {
        glUseProgram(0);
    }
    release_preview_passes_();
    output_texture_.reset();
    shown_texture_ = 0;
    screen_blit_.reset();
    ray_tracer_.reset();
    program_variants_.reset();
    gbuffer_.reset();
    shader_manager_.reset();
    denoiser_.reset();
    initialized_ = false;
    SLV_INFO("Solvane Rendering Engine shut down");
}

RenderStats Renderer::render(const Scene& scene, uint32_t target_texture) {
    RenderStats stats{};
    if (!initialized_) {
        SLV_ERROR("Renderer not initialized");
        return stats;
    }
    const auto frame_start = Clock::now();
    const auto& gbuffer_shader = shader_manager_->get_gbuffer_shader();
    if (!gbuffer_shader || !gbuffer_shader->is_valid()) {
        SLV_ERROR("G-Buffer shader is invalid");
        return stats;
    }
    // Every pass views the scene through its camera; without one there is
    // nothing to draw, and the window keeps its last frame.
    if (!scene.get_camera()) {
        SLV_ERROR("Scene has no camera");
        return stats;
    }

    const std::array<GLint, 4> window = current_viewport();
    const bool preview = target_texture == 0 && preview_divisor_ > 1 && prepare_preview_passes_();
    GBuffer& gbuffer = preview ? *preview_gbuffer_ : *gbuffer_;
    RayTracer& ray_tracer = preview ? *preview_ray_tracer_ : *ray_tracer_;

    // The sync may restart the accumulation, and with it the jitter sequence.
    ray_tracer.sync_scene(scene);
    auto pass_start = Clock::now();
    gbuffer.set_jitter(ray_tracer.get_jitter());
    gbuffer.render(scene, *gbuffer_shader);
    stats.gbuffer_time_ms = milliseconds_since(pass_start);

    const uint32_t full_size_destination =
        target_texture != 0 ? target_texture : output_texture_.get();
    const uint32_t destination = preview ? preview_output_texture_.get() : full_size_destination;
    pass_start = Clock::now();
    ray_tracer.trace(scene, gbuffer, destination);
    stats.raytracing_time_ms = milliseconds_since(pass_start);

    if (preview) {
        show_(destination, false, true, window);
    } else {
        finish_full_size_frame_(destination, target_texture, window);
    }
    stats.total_time_ms = milliseconds_since(frame_start);

    stats.triangle_count = count_triangles(scene);
    // The record's field is 32-bit; a frame of more rays wraps around.
    const uint32_t traced_pixels =
        preview ? ray_tracer.get_width() * ray_tracer.get_height() : config_.width * config_.height;
    stats.ray_count = traced_pixels * config_.samples_per_pixel * config_.max_depth;
    return stats;
}

// Denoises the traced image if asked to, then shows it in the window (target
// 0) or hands it to the caller's target.
void Renderer::finish_full_size_frame_(uint32_t traced_texture, uint32_t target_texture,
                                       const std::array<GLint, 4>& window) {
    const uint32_t shown = denoise_(traced_texture);
    if (target_texture == 0) {
        show_(shown, shown != traced_texture, false, window);
    } else if (shown != target_texture) {
        copy_to_target_(shown, target_texture);
    }
}

uint32_t Renderer::denoise_(uint32_t traced_texture) {
    if (!config_.enable_denoiser || !denoiser_) {
        return traced_texture;
    }
    return denoiser_->denoise(traced_texture, kDenoiseRadius, kDenoiseTemporalWeight);
}

// A caller that renders into its own texture gets what the window would have
// shown: the denoiser writes into its own ping-pong textures, so its result is
// copied over the traced image in the caller's target. A target of another
// size than the renderer's cannot take the copy and keeps the traced image.
void Renderer::copy_to_target_(uint32_t source, uint32_t target_texture) const {
    const TextureExtent target = query_texture_extent(target_texture);
    if (target.width != config_.width || target.height != config_.height) {
        SLV_ERROR("Target texture is " + std::to_string(target.width) + "x" +
                  std::to_string(target.height) + ", renderer is " + std::to_string(config_.width) +
                  "x" + std::to_string(config_.height) + ": denoised image not copied");
        return;
    }
    // The denoiser's dispatch already issued the barrier that lets transfers
    // see its image (OpenGL names no bit for glCopyImageSubData; it issues
    // both the texture-update and the framebuffer bit).
    glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, target_texture, GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height), 1);
}

void Renderer::resize(uint32_t width, uint32_t height) {
    if (width == config_.width && height == config_.height) {
        return;
    }
    if (!is_valid_size(width, height)) {
        return;
    }
    config_.width = width;
    config_.height = height;
    if (initialized_) {
        resize_gpu_(width, height);
    }
}

void Renderer::resize_gpu_(uint32_t width, uint32_t height) {
    shown_texture_ = 0;  // the shown image goes with the old textures
    output_texture_.reset();
    output_texture_ = create_output_texture(width, height);
    gbuffer_->resize(width, height);
    ray_tracer_->resize(width, height);
    denoiser_->resize(width, height);
    SLV_INFO("Renderer resized to " + std::to_string(width) + "x" + std::to_string(height));
}

void Renderer::set_config(const RendererConfig& config) {
    if (!is_valid_size(config.width, config.height)) {
        return;
    }
    const bool size_changed = config.width != config_.width || config.height != config_.height;
    if (initialized_ && size_changed) {
        resize_gpu_(config.width, config.height);
    }
    config_ = config;
    if (initialized_) {
        ray_tracer_->set_config(ray_tracer_config(config_));
    }
    if (preview_ray_tracer_) {
        preview_ray_tracer_->set_config(ray_tracer_config(config_));
    }
}

void Renderer::notify_scene_changed(const Scene& scene) {
    if (!initialized_) {
        SLV_ERROR("Renderer not initialized");
        return;
    }
    if (!scene.get_camera()) {
        SLV_ERROR("Scene has no camera");
        return;
    }
    ray_tracer_->reset_accumulation();
    if (config_.use_bvh) {
        ray_tracer_->rebuild_bvh(scene);
    }
    if (denoiser_) {
        denoiser_->reset_history();
    }
    if (preview_ray_tracer_) {
        preview_ray_tracer_->reset_accumulation();
        if (config_.use_bvh) {
            preview_ray_tracer_->rebuild_bvh(scene);
        }
    }
}

void Renderer::notify_camera_changed() {
    if (!initialized_) {
        SLV_ERROR("Renderer not initialized");
        return;
    }
    ray_tracer_->reset_accumulation();
    if (preview_ray_tracer_) {
        preview_ray_tracer_->reset_accumulation();
    }
    denoiser_->reset_history();
}

void Renderer::set_preview_divisor(uint32_t divisor) {
    if (divisor == 0) {
        SLV_ERROR("Invalid preview divisor 0");
        return;
    }
    preview_divisor_ = divisor;
}

// The passes are created by the first preview frame and then follow the
// output size; a failure falls back to full-size frames for good.
bool Renderer::prepare_preview_passes_() {
    const uint32_t width = preview_extent(config_.width, preview_divisor_);
    const uint32_t height = preview_extent(config_.height, preview_divisor_);
    if (preview_ray_tracer_ && preview_ray_tracer_->get_width() == width &&
        preview_ray_tracer_->get_height() == height) {
        return true;
    }
    if (!preview_ray_tracer_) {
        preview_gbuffer_ = std::make_unique<GBuffer>(width, height);
        preview_ray_tracer_ =
            std::make_unique<RayTracer>(width, height, ray_tracer_config(config_));
        if (!preview_gbuffer_->initialize() ||
            !preview_ray_tracer_->initialize(shader_manager_->get_raytracing_shader())) {
            SLV_ERROR("Failed to initialize the preview passes; tracing at full size");
            release_preview_passes_();
            preview_divisor_ = 1;
            return false;
        }
        preview_ray_tracer_->set_program_variants(program_variants_);
    } else {
        preview_gbuffer_->resize(width, height);
        preview_ray_tracer_->resize(width, height);
        preview_output_texture_.reset();
        if (shown_preview_) {
            shown_texture_ = 0;
        }
    }
    preview_output_texture_ = create_output_texture(width, height);
    return true;
}

void Renderer::release_preview_passes_() {
    preview_output_texture_.reset();
    preview_ray_tracer_.reset();
    preview_gbuffer_.reset();
}

void Renderer::set_denoiser_enabled(bool enabled) {
    if (enabled && !config_.enable_denoiser && denoiser_) {
        // Its history is an older state of the image; start from this one.
        denoiser_->reset_history();
    }
    config_.enable_denoiser = enabled;
}

void Renderer::set_exposure(float exposure) {
    if (!std::isfinite(exposure) || exposure <= 0.0f) {
        SLV_ERROR("Invalid exposure " + std::to_string(exposure));
        return;
    }
    exposure_ = exposure;
    if (screen_blit_) {
        screen_blit_->set_exposure(exposure);
    }
}

void Renderer::present() {
    if (!initialized_) {
        SLV_ERROR("Renderer not initialized");
        return;
    }
    if (shown_texture_ == 0) {
        return;  // no frame has been shown yet
    }
    const std::array<GLint, 4> window = current_viewport();
    if (shown_preview_ || shown_denoised_ == config_.enable_denoiser) {
        show_(shown_texture_, shown_denoised_, shown_preview_, window);
        return;
    }
    // The denoiser was switched since the last frame: show the same traced
    // image with (or without) it.
    const uint32_t shown = denoise_(output_texture_.get());
    show_(shown, shown != output_texture_.get(), false, window);
}

// The viewport may be anything here (the G-buffer pass left it at the render
// size, a preview's at the preview size), so the window's rectangle is given.
void Renderer::show_(uint32_t texture, bool denoised, bool preview,
                     const std::array<GLint, 4>& window) {
    shown_texture_ = texture;
    shown_denoised_ = denoised;
    shown_preview_ = preview;
    screen_blit_->blit(texture, window[0], window[1], static_cast<uint32_t>(window[2]),
                       static_cast<uint32_t>(window[3]));
}

}  // namespace slv
