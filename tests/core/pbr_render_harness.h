#pragma once

// A small harness for image tests of the shaders: scenes of flat quads, a
// camera, and frames rendered through the real Renderer into an RGBA32F
// target that is read back as linear radiance.

#include <glad/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "support/gl_readback.h"

namespace slv::test {

// An RGBA32F texture the renderer writes into; deleted with the object.
class TargetTexture {
  public:
    TargetTexture(int width, int height) : width_(width), height_(height) {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, width, height);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~TargetTexture() { glDeleteTextures(1, &name_); }
    TargetTexture(const TargetTexture&) = delete;
    TargetTexture& operator=(const TargetTexture&) = delete;

    GLuint name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    GLuint name_ = 0;
    int width_;
    int height_;
};

// The same scene at other scales and far from the origin: ray offsets must
// hold for millimetres as for kilometres. Intensities scale with the square
// of the size, so every pixel keeps its radiance.
struct Placement {
    const char* name;
    glm::mat4 world;
    float scale;
};
inline std::vector<Placement> placements() {
    auto place = [](float scale, const glm::vec3& offset) {
        glm::mat4 world(scale);
        world[3] = glm::vec4(offset, 1.0f);
        return world;
    };
    return {
        {"unit scale", glm::mat4(1.0f), 1.0f},
        {"1/1000 scale", place(1e-3f, {2e-3f, -1e-3f, 5e-4f}), 1e-3f},
        {"1000 scale", place(1e3f, {-2e3f, 1e3f, 3e3f}), 1e3f},
        {"far from the origin", place(1.0f, {700.0f, -300.0f, 500.0f}), 1.0f},
    };
}

inline RendererConfig test_config(uint32_t size, uint32_t max_depth, uint32_t samples = 1) {
    RendererConfig config;
    config.width = size;
    config.height = size;
    config.samples_per_pixel = samples;
    config.max_depth = max_depth;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_denoiser = false;
    return config;
}

// A mesh of these triangles, uploaded.
inline std::shared_ptr<Mesh> uploaded_mesh(const std::vector<Vertex>& vertices,
                                           const std::vector<uint32_t>& indices,
                                           uint32_t material) {
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_material(material);
    mesh->upload_to_gpu();
    return mesh;
}

// A quad from four corners in order (triangles 0,1,2 and 0,2,3) with one
// normal, uploaded.
inline std::shared_ptr<Mesh> make_quad(const glm::vec3& p0, const glm::vec3& p1,
                                       const glm::vec3& p2, const glm::vec3& p3,
                                       const glm::vec3& normal, uint32_t material) {
    const glm::vec3 tangent = glm::normalize(p1 - p0);
    std::vector<Vertex> vertices = {
        {p0, normal, {0.0f, 0.0f}, tangent},
        {p1, normal, {1.0f, 0.0f}, tangent},
        {p2, normal, {1.0f, 1.0f}, tangent},
        {p3, normal, {0.0f, 1.0f}, tangent},
    };
    return uploaded_mesh(vertices, {0, 1, 2, 0, 2, 3}, material);
}

// The same, placed by `world`.
inline std::shared_ptr<Mesh> make_quad(const glm::vec3& p0, const glm::vec3& p1,
                                       const glm::vec3& p2, const glm::vec3& p3,
                                       const glm::vec3& normal, uint32_t material,
                                       const glm::mat4& world) {
    auto mesh = make_quad(p0, p1, p2, p3, normal, material);
    mesh->set_transform(world);
    return mesh;
}

// The six faces of the box [lo, hi], normals pointing inwards (a room seen
// from inside).
inline void add_inward_box(Scene& scene, const glm::vec3& lo, const glm::vec3& hi,
                           uint32_t material, const glm::mat4& world = glm::mat4(1.0f)) {
    const glm::vec3 a = lo;
    const glm::vec3 b = hi;
    scene.add_mesh(make_quad({a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z},
                             {0, 1, 0}, material, world));  // floor
    scene.add_mesh(make_quad({a.x, b.y, a.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z},
                             {0, -1, 0}, material, world));  // ceiling
    scene.add_mesh(make_quad({a.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z},
                             {0, 0, 1}, material, world));  // back
    scene.add_mesh(make_quad({a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z},
                             {0, 0, -1}, material, world));  // front
    scene.add_mesh(make_quad({a.x, a.y, a.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}, {a.x, b.y, a.z},
                             {1, 0, 0}, material, world));  // left
    scene.add_mesh(make_quad({b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z},
                             {-1, 0, 0}, material, world));  // right
}

// A UV sphere of `radius` at the origin whose normals point inwards (a room
// seen from inside), uploaded: segments around, rings from pole to pole.
inline std::shared_ptr<Mesh> make_inward_sphere(float radius, uint32_t segments, uint32_t rings,
                                                uint32_t material) {
    constexpr float kPi = 3.14159265358979f;
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (uint32_t ring = 0; ring <= rings; ++ring) {
        const float theta = kPi * static_cast<float>(ring) / static_cast<float>(rings);
        for (uint32_t segment = 0; segment <= segments; ++segment) {
            const float phi =
                2.0f * kPi * static_cast<float>(segment) / static_cast<float>(segments);
            const glm::vec3 outward(std::sin(theta) * std::cos(phi), std::cos(theta),
                                    std::sin(theta) * std::sin(phi));
            const glm::vec3 tangent(-std::sin(phi), 0.0f, std::cos(phi));
            vertices.push_back(Vertex{radius * outward,
                                      -outward,
                                      {static_cast<float>(segment) / static_cast<float>(segments),
                                       static_cast<float>(ring) / static_cast<float>(rings)},
                                      tangent});
        }
    }
    for (uint32_t ring = 0; ring < rings; ++ring) {
        for (uint32_t segment = 0; segment < segments; ++segment) {
            const uint32_t a = ring * (segments + 1) + segment;
            const uint32_t b = a + segments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return uploaded_mesh(vertices, indices, material);
}

inline std::shared_ptr<Material> make_material(MaterialType type, const glm::vec3& albedo,
                                               const glm::vec3& emission = glm::vec3(0.0f),
                                               float roughness = 0.5f, float metallic = 0.0f) {
    auto material = std::make_shared<Material>();
    material->set_type(type);
    material->set_albedo(albedo);
    material->set_emission(emission);
    material->set_roughness(roughness);
    material->set_metallic(metallic);
    return material;
}

// A perspective camera; `world` places it like the meshes of a scene that was
// moved or scaled as a whole (near and far scale along).
inline std::shared_ptr<Camera> make_camera(const glm::vec3& position, const glm::vec3& target,
                                           float fov_degrees = 60.0f,
                                           const glm::mat4& world = glm::mat4(1.0f)) {
    const float scale = glm::length(glm::vec3(world[0]));
    auto camera = std::make_shared<Camera>();
    camera->set_position(glm::vec3(world * glm::vec4(position, 1.0f)));
    camera->set_target(glm::vec3(world * glm::vec4(target, 1.0f)));
    camera->set_up({0.0f, 1.0f, 0.0f});
    camera->set_perspective(fov_degrees, 1.0f, 0.1f * scale, 100.0f * scale);
    return camera;
}

inline std::shared_ptr<Light> make_point_light(const glm::vec3& position, float intensity,
                                               const glm::vec3& color = glm::vec3(1.0f)) {
    auto light = std::make_shared<Light>();
    light->set_type(LightType::Point);
    light->set_position(position);
    light->set_intensity(intensity);
    light->set_color(color);
    light->set_range(1e9f);  // out of the way at every scale
    return light;
}

// The world-space ray through the centre of pixel (x, y) of a size x size
// image (row 0 at the bottom), as the tracer forms it. Computed in double
// from the camera's matrices so that the expectation is not limited by float
// inverses (which matters far from the origin). With `world`, the ray is
// given in the scene's own space before the move.
struct PixelRay {
    glm::vec3 origin;
    glm::vec3 direction;
};
inline PixelRay pixel_ray(const Camera& camera, int x, int y, int width, int height,
                          const glm::mat4& world = glm::mat4(1.0f)) {
    const glm::dmat4 inverse = glm::inverse(glm::dmat4(world)) *
                               glm::inverse(glm::dmat4(camera.get_view_matrix())) *
                               glm::inverse(glm::dmat4(camera.get_projection_matrix()));
    const glm::dvec2 ndc = (glm::dvec2(x, y) + 0.5) / glm::dvec2(width, height) * 2.0 - 1.0;
    const glm::dvec4 near_point = inverse * glm::dvec4(ndc, -1.0, 1.0);
    const glm::dvec4 far_point = inverse * glm::dvec4(ndc, 1.0, 1.0);
    const glm::dvec3 a = glm::dvec3(near_point) / near_point.w;
    const glm::dvec3 b = glm::dvec3(far_point) / far_point.w;
    return {glm::vec3(a), glm::vec3(glm::normalize(b - a))};
}
inline PixelRay pixel_ray(const Camera& camera, int x, int y, int size,
                          const glm::mat4& world = glm::mat4(1.0f)) {
    return pixel_ray(camera, x, y, size, size, world);
}

// Renders `frames` frames of a static scene into `target` and returns the
// image, bottom row first.
inline std::vector<glm::vec4> render_frames(Renderer& renderer, const Scene& scene,
                                            const TargetTexture& target, int frames) {
    for (int i = 0; i < frames; ++i) {
        renderer.render(scene, target.name());
    }
    return read_texture_rgba32f(target.name());
}

inline bool is_finite(const glm::vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

}  // namespace slv::test
