#pragma once

// The scenes the benchmarks render, built with the demo's own setup code.

#include <cstdint>
#include <memory>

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

// Triangles of every mesh of the scene.
uint32_t triangle_count(const Scene& scene);

}  // namespace slv::bench
