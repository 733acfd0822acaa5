#pragma once

#include <cstdint>

namespace slv {

// What a program asks of the renderer. Callers fill every field; the values
// both demos use are 800 x 800, 1 sample, depth 4, accumulation and BVH on,
// denoiser off.
struct RendererConfig {
    uint32_t width = 800;
    uint32_t height = 800;
    uint32_t samples_per_pixel = 1;   // handed to the ray tracer
    uint32_t max_depth = 4;           // handed to the ray tracer
    bool enable_accumulation = true;  // handed to the ray tracer
    bool use_bvh = true;              // handed to the ray tracer
    bool enable_denoiser = false;
    // Handed to the ray tracer (see RayTracerConfig): caustics of point and
    // spot lights by light tracing, on unless a program turns them off, and
    // its photons per light, frame and pixel.
    bool enable_caustics = true;
    float caustic_photons_per_pixel = 0.25f;
    // Handed to the ray tracer: sub-pixel jitter of the primary hits
    // (antialiasing); off, so that every pixel samples its centre.
    bool enable_jitter = false;
};

// Figures of one rendered frame; all zero when the frame was not rendered.
// Times are CPU wall-clock milliseconds spent issuing the passes (the GPU is
// never waited for), so they measure submission, not GPU work.
struct RenderStats {
    float total_time_ms = 0.0f;
    uint32_t triangle_count = 0;  // sum over meshes of index count / 3
    uint32_t ray_count = 0;       // width * height * spp * depth, wraps at 32 bits
    float gbuffer_time_ms = 0.0f;
    float raytracing_time_ms = 0.0f;
};

}  // namespace slv
