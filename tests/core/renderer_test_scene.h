#pragma once

// A small closed box scene for renderer tests of both engine revisions: five
// white walls, a red and a green side, an emissive ceiling panel and a point
// light, seen from the open front.

#include <cmath>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/renderer_config.h"
#include "scene/scene.h"

namespace slv::test {

// What renderer tests draw with: one sample a pixel and frame, four bounces,
// accumulation and BVH on, denoiser off.
inline RendererConfig small_renderer_config(uint32_t width, uint32_t height) {
    RendererConfig config;
    config.width = width;
    config.height = height;
    config.samples_per_pixel = 1;
    config.max_depth = 4;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_denoiser = false;
    return config;
}

// Quad p0 p1 p2 p3 (counter-clockwise seen from the side `normal` points to).
inline std::shared_ptr<Mesh> make_quad(const glm::vec3& p0, const glm::vec3& p1,
                                       const glm::vec3& p2, const glm::vec3& p3,
                                       uint32_t material) {
    const glm::vec3 normal = glm::normalize(glm::cross(p1 - p0, p3 - p0));
    const glm::vec3 corners[4] = {p0, p1, p2, p3};
    const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vertex> vertices(4);
    for (int i = 0; i < 4; ++i) {
        vertices[i].position = corners[i];
        vertices[i].normal = normal;
        vertices[i].tex_coord = uvs[i];
        vertices[i].tangent = glm::normalize(p1 - p0);
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices({0, 1, 2, 0, 2, 3});
    mesh->set_material(material);
    return mesh;
}

inline std::shared_ptr<Material> make_diffuse(const glm::vec3& albedo) {
    auto material = std::make_shared<Material>();
    material->set_albedo(albedo);
    material->set_type(MaterialType::Diffuse);
    material->set_roughness(1.0f);
    return material;
}

inline void point_camera_into_box(Scene& scene) {
    auto camera = std::make_shared<Camera>();
    camera->set_perspective(45.0f, 1.0f, 0.1f, 100.0f);
    camera->set_position({0.0f, 1.0f, 3.4f});
    camera->set_target({0.0f, 1.0f, 0.0f});
    scene.set_camera(camera);
}

// Fills `scene` with the box; meshes are uploaded (needs the GL context).
inline void build_test_box(Scene& scene) {
    const uint32_t white = scene.add_material(make_diffuse({0.8f, 0.8f, 0.8f}));
    const uint32_t red = scene.add_material(make_diffuse({0.8f, 0.1f, 0.1f}));
    const uint32_t green = scene.add_material(make_diffuse({0.1f, 0.8f, 0.1f}));
    auto glow = std::make_shared<Material>();
    glow->set_type(MaterialType::Emissive);
    glow->set_emission({8.0f, 8.0f, 8.0f});
    const uint32_t emissive = scene.add_material(glow);

    const float s = 1.0f;
    const float h = 2.0f;
    const std::shared_ptr<Mesh> meshes[] = {
        make_quad({-s, 0, s}, {s, 0, s}, {s, 0, -s}, {-s, 0, -s}, white),    // floor
        make_quad({-s, h, -s}, {s, h, -s}, {s, h, s}, {-s, h, s}, white),    // ceiling
        make_quad({-s, 0, -s}, {s, 0, -s}, {s, h, -s}, {-s, h, -s}, white),  // back
        make_quad({-s, 0, s}, {-s, 0, -s}, {-s, h, -s}, {-s, h, s}, red),    // left
        make_quad({s, 0, -s}, {s, 0, s}, {s, h, s}, {s, h, -s}, green),      // right
        make_quad({-0.3f, h - 0.01f, -0.3f}, {0.3f, h - 0.01f, -0.3f}, {0.3f, h - 0.01f, 0.3f},
                  {-0.3f, h - 0.01f, 0.3f}, emissive),  // light panel
    };
    for (const auto& mesh : meshes) {
        mesh->upload_to_gpu();
        scene.add_mesh(mesh);
    }
    auto light = std::make_shared<Light>();
    light->set_position({0.0f, 1.8f, 0.0f});
    light->set_intensity(4.0f);
    light->set_range(10.0f);
    scene.add_light(light);
    point_camera_into_box(scene);
}

// A perfect mirror standing in the box, for the light tracer to send the
// point light's caustic from (uploaded; needs the GL context).
inline void add_mirror(Scene& scene) {
    auto metal = std::make_shared<Material>();
    metal->set_type(MaterialType::Metal);
    metal->set_albedo({0.9f, 0.9f, 0.9f});
    metal->set_metallic(1.0f);
    metal->set_roughness(0.0f);
    const uint32_t material = scene.add_material(metal);
    auto mesh = make_quad({-0.6f, 0.2f, -0.5f}, {0.2f, 0.2f, -0.9f}, {0.2f, 1.2f, -0.9f},
                          {-0.6f, 1.2f, -0.5f}, material);
    mesh->upload_to_gpu();
    scene.add_mesh(mesh);
}

}  // namespace slv::test
