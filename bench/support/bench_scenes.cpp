/*
 * Builds the scenes and renderer settings for benchmarks: the demo shell's scene, taken over from
 * its global, optionally with one more sphere whose tessellation the caller picks.
 */
#include "bench_scenes.h"

#include <glm/glm.hpp>

#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "shell/procedural_meshes.h"

namespace slv::bench {

std::unique_ptr<Scene> make_demo_scene() {
    setup_cornell_box();
    // The move hands ownership to the caller and empties the global, so each call runs the setup
    // again first.
    return std::move(g_scene);
}

std::unique_ptr<Scene> make_demo_scene_with_sphere(uint32_t segments, uint32_t rings) {
    auto scene = make_demo_scene();
    auto white = std::make_shared<Material>();
    white->set_albedo(glm::vec3(0.8f));
    // The sphere is built with this index, so the material has to be added before it.
    const uint32_t material = scene->add_material(white);
    auto sphere = create_sphere(0.6f, segments, rings, material);
    sphere->set_position(glm::vec3(-0.8f, -1.0f, -0.6f));
    sphere->upload_to_gpu();
    scene->add_mesh(sphere);
    return scene;
}

uint32_t triangle_count(const Scene& scene) {
    uint32_t count = 0;
    for (const auto& mesh : scene.get_meshes()) {
        // Three indices make one triangle, so a mesh with 36 indices adds 12.
        count += static_cast<uint32_t>(mesh->get_indices().size() / 3);
    }
    return count;
}

RendererConfig path_tracing_config(uint32_t size, uint32_t max_depth) {
    RendererConfig config;
    config.width = size;
    config.height = size;
    config.samples_per_pixel = 1;
    config.max_depth = max_depth;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_denoiser = false;
    return config;
}

}  // namespace slv::bench
