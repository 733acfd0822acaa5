#pragma once

// The scenes the benchmarks render, built with the demo's own setup code.

#include <cstdint>
#include <memory>

#include "core/renderer_config.h"

namespace slv {
class Scene;
}

namespace slv::bench {

// The demo of the engine revision this executable links (gleamroom, or
// brickroom for the earlier engine), as the demo builds it.
std::unique_ptr<Scene> make_demo_scene();

// The same room with a white UV sphere of radius 0.6 and 2 x segments x
// rings triangles standing on the floor in the left back corner.
std::unique_ptr<Scene> make_demo_scene_with_sphere(uint32_t segments, uint32_t rings);

// A square progressive path-tracing frame of `size` pixels and paths of
// `max_depth` bounces, one sample a pixel, BVH on, no denoiser: what the
// tracer and convergence rows render.
RendererConfig path_tracing_config(uint32_t size, uint32_t max_depth);

// Triangles of every mesh of the scene.
uint32_t triangle_count(const Scene& scene);

}  // namespace slv::bench
