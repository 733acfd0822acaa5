#pragma once

// Meshes the BVH tests and benchmarks build trees over: random triangle soups
// with the awkward cases mixed in (shared grid coordinates, signed zeros,
// coincident centroids, odd transforms), UV spheres, a noisy terrain grid and
// the gleamroom Cornell box.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <glm/glm.hpp>

#include "scene/mesh.h"
#include "scene/vertex.h"

namespace slv::test {

using MeshList = std::vector<std::shared_ptr<Mesh>>;

inline std::shared_ptr<Mesh> make_mesh(const std::vector<Vertex>& vertices,
                                       const std::vector<uint32_t>& indices, uint32_t material = 0,
                                       const glm::mat4& transform = glm::mat4(1.0f)) {
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_material(material);
    mesh->set_transform(transform);
    return mesh;
}

inline Vertex make_vertex(const glm::vec3& position, const glm::vec3& normal = {0, 0, 1},
                          const glm::vec2& uv = {0, 0}, const glm::vec3& tangent = {1, 0, 0}) {
    return Vertex{position, normal, uv, tangent};
}

// One mesh holding the given triangles (three positions each), unshared vertices.
inline std::shared_ptr<Mesh> triangles_mesh(const std::vector<glm::vec3>& corners,
                                            uint32_t material = 0) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (const glm::vec3& corner : corners) {
        indices.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(make_vertex(corner));
    }
    return make_mesh(vertices, indices, material);
}

// A mesh whose tree has one level per triangle, for testing traversal
// stacks and depth limits (up to about 110 triangles). Every triangle spans
// the same box, so no split beats a leaf and the midpoint split decides; the
// centroids sit at 0 and at r^k on x with r a little above 2, so each
// midpoint cuts off only the farthest one. The box is one unit high, so its
// area stays finite however wide the chain gets.
inline std::shared_ptr<Mesh> deep_chain_mesh(int triangle_count) {
    constexpr float kRatio = 2.0625f;
    std::vector<float> centroids = {0.0f};
    for (float c = 1.0f; static_cast<int>(centroids.size()) < triangle_count; c *= kRatio) {
        centroids.push_back(c);
    }
    int exponent = 0;
    std::frexp(centroids.back(), &exponent);
    const float half_width = std::ldexp(1.0f, exponent + 2);  // beyond every 3 * centroid
    std::vector<glm::vec3> corners;
    for (const float centroid : centroids) {
        corners.insert(
            corners.end(),
            {{-half_width, 0.0f, 0.0f}, {half_width, 0.0f, 0.0f}, {3.0f * centroid, 1.0f, 0.0f}});
    }
    return triangles_mesh(corners);
}

// A random soup of `triangle_count` triangles. The flavour picked from the
// seed decides how nasty it is: free coordinates, coordinates on a coarse grid
// (many centroids exactly on candidate planes and equal Morton codes), signed
// zeros, copies of one triangle, tiny or flat scenes, and a random affine or
// projective transform.
inline std::shared_ptr<Mesh> random_mesh(std::mt19937& rng, uint32_t triangle_count) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> grid(-4, 4);
    const int flavour = std::uniform_int_distribution<int>(0, 7)(rng);
    const float size = std::pow(10.0f, std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng));
    auto coordinate = [&]() -> float {
        switch (flavour) {
            case 1:
                return static_cast<float>(grid(rng)) * 0.25f;
            case 2: {
                const int g = grid(rng) / 3;
                return g == 0 ? (unit(rng) < 0.0f ? -0.0f : 0.0f) : static_cast<float>(g);
            }
            case 7: {
                // Both zeros at the low end of every axis: box corners tie.
                const int g = grid(rng) + 4;
                return g < 4 ? (g % 2 == 0 ? -0.0f : 0.0f) : static_cast<float>(g - 3);
            }
            default:
                return unit(rng) * size;
        }
    };
    std::vector<Vertex> vertices;
    for (uint32_t t = 0; t < triangle_count; ++t) {
        glm::vec3 base(coordinate(), coordinate(), coordinate());
        if (flavour == 5) {
            base.z = 0.0f;  // flat scene: one axis never splits
        }
        for (int k = 0; k < 3; ++k) {
            glm::vec3 p = base + 0.1f * size * glm::vec3(unit(rng), unit(rng), unit(rng));
            if (flavour == 1 || flavour == 2 || flavour == 7) {
                p = glm::vec3(coordinate(), coordinate(), coordinate());
            }
            if (flavour == 3 && t > 0) {
                p = vertices[k].position;  // copies of the first triangle
            }
            if (flavour == 5) {
                p.z = 0.0f;
            }
            const glm::vec3 normal(unit(rng), unit(rng), unit(rng) + 2.0f);
            vertices.push_back(make_vertex(p, normal, {unit(rng), unit(rng)},
                                           glm::vec3(unit(rng) + 2.0f, unit(rng), unit(rng))));
        }
    }
    std::vector<uint32_t> indices(vertices.size());
    for (uint32_t i = 0; i < indices.size(); ++i) {
        indices[i] = i;
    }
    std::shuffle(indices.begin(), indices.end(), rng);

    glm::mat4 transform(1.0f);
    if (flavour == 4 || flavour == 6) {
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 3; ++r) {
                transform[c][r] += 0.5f * unit(rng);
            }
        }
        if (flavour == 6) {
            // Projective: w stays positive over the mesh.
            transform[0][3] = 0.01f * unit(rng) / size;
            transform[1][3] = 0.01f * unit(rng) / size;
            transform[3][3] = 2.0f;
        }
    }
    if (flavour == 7) {
        // Negative-zero off-diagonal terms and translation let the signs of
        // the zero coordinates survive the transform.
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                transform[c][r] = c == r ? 1.0f : -0.0f;
            }
        }
    }
    const uint32_t material = std::uniform_int_distribution<uint32_t>(0, 5)(rng);
    return make_mesh(vertices, indices, material, transform);
}

// One round of a random-mesh corpus: a soup of 1 to max_triangles triangles
// (sizes spread evenly on a log scale) and, when `second` is set, another
// half as large.
inline MeshList random_scene(std::mt19937& rng, float max_triangles, bool second) {
    const auto size = 1 + static_cast<uint32_t>(std::pow(
                              max_triangles, std::uniform_real_distribution<float>(0, 1)(rng)));
    MeshList meshes = {random_mesh(rng, size)};
    if (second) {
        meshes.push_back(random_mesh(rng, size / 2 + 1));
    }
    return meshes;
}

// Two triangles for each cell of a grid of (columns + 1) x (rows + 1)
// vertices stored row by row.
inline std::vector<uint32_t> grid_indices(uint32_t columns, uint32_t rows) {
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            const uint32_t a = r * (columns + 1) + c;
            const uint32_t b = a + columns + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return indices;
}

// `count` different triangles that all have the centroid (1, 1, 1): no plane
// separates them.
inline std::vector<glm::vec3> coincident_centroid_corners(int count) {
    std::vector<glm::vec3> corners;
    for (int i = 0; i < count; ++i) {
        const float s = static_cast<float>(i);
        corners.insert(corners.end(), {{1 - s, 1, 1}, {1 + s, 1 + s, 1}, {1, 1 - s, 1}});
    }
    return corners;
}

// UV sphere: (rings + 1) x (segments + 1) vertices, 2 * rings * segments
// triangles (the pole rows are degenerate, as in the demo shell's sphere).
inline std::shared_ptr<Mesh> uv_sphere(uint32_t segments, uint32_t rings, float radius,
                                       const glm::vec3& center = glm::vec3(0.0f),
                                       uint32_t material = 0) {
    const float pi = 3.14159265358979f;
    std::vector<Vertex> vertices;
    for (uint32_t r = 0; r <= rings; ++r) {
        const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
        for (uint32_t s = 0; s <= segments; ++s) {
            const float phi = 2.0f * pi * static_cast<float>(s) / static_cast<float>(segments);
            const glm::vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta),
                              std::sin(theta) * std::sin(phi));
            vertices.push_back(make_vertex(n * radius, n,
                                           {static_cast<float>(s) / static_cast<float>(segments),
                                            static_cast<float>(r) / static_cast<float>(rings)},
                                           glm::vec3(-std::sin(phi), 0.0f, std::cos(phi))));
        }
    }
    const std::vector<uint32_t> indices = grid_indices(segments, rings);
    glm::mat4 transform(1.0f);
    transform[3] = glm::vec4(center, 1.0f);
    return make_mesh(vertices, indices, material, transform);
}

// A sphere of about `triangles` triangles.
inline std::shared_ptr<Mesh> uv_sphere_of(uint32_t triangles) {
    const auto rings = static_cast<uint32_t>(std::sqrt(static_cast<float>(triangles) / 4.0f));
    return uv_sphere(2 * rings, rings, 1.0f);
}

// Height field of `quads` x `quads` cells (2 triangles each) with noisy heights.
inline std::shared_ptr<Mesh> noisy_terrain(uint32_t quads, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<Vertex> vertices;
    for (uint32_t z = 0; z <= quads; ++z) {
        for (uint32_t x = 0; x <= quads; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(quads);
            const float fz = static_cast<float>(z) / static_cast<float>(quads);
            const float height = 0.2f * std::sin(6.0f * fx) * std::cos(4.0f * fz) + noise(rng);
            vertices.push_back(make_vertex({fx * 10.0f, height, fz * 10.0f}, {0, 1, 0}, {fx, fz}));
        }
    }
    const std::vector<uint32_t> indices = grid_indices(quads, quads);
    return make_mesh(vertices, indices);
}

inline std::shared_ptr<Mesh> quad(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                                  const glm::vec3& p3, const glm::vec3& normal, uint32_t material) {
    return make_mesh({make_vertex(p0, normal, {0, 0}), make_vertex(p1, normal, {1, 0}),
                      make_vertex(p2, normal, {1, 1}), make_vertex(p3, normal, {0, 1})},
                     {0, 1, 2, 0, 2, 3}, material);
}

inline std::shared_ptr<Mesh> box(const glm::vec3& lo, const glm::vec3& hi, uint32_t material) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            glm::vec3 normal(0.0f);
            normal[axis] = side == 0 ? -1.0f : 1.0f;
            const int u = (axis + 1) % 3;
            const int v = (axis + 2) % 3;
            const auto base = static_cast<uint32_t>(vertices.size());
            for (int corner = 0; corner < 4; ++corner) {
                glm::vec3 p = side == 0 ? lo : hi;
                p[u] = (corner == 1 || corner == 2) ? hi[u] : lo[u];
                p[v] = corner >= 2 ? hi[v] : lo[v];
                vertices.push_back(make_vertex(p, normal));
            }
            indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    }
    return make_mesh(vertices, indices, material);
}

// The gleamroom Cornell box: five walls, the light panel, the tall box and the
// metal sphere (32 segments, 16 rings): 1048 triangles.
inline MeshList gleamroom_meshes() {
    return {quad({-2, -2, -2}, {2, -2, -2}, {2, -2, 2}, {-2, -2, 2}, {0, 1, 0}, 0),
            quad({-2, 2, 2}, {2, 2, 2}, {2, 2, -2}, {-2, 2, -2}, {0, -1, 0}, 0),
            quad({-2, -2, -2}, {-2, 2, -2}, {2, 2, -2}, {2, -2, -2}, {0, 0, 1}, 0),
            quad({-2, -2, 2}, {-2, 2, 2}, {-2, 2, -2}, {-2, -2, -2}, {1, 0, 0}, 1),
            quad({2, -2, -2}, {2, 2, -2}, {2, 2, 2}, {2, -2, 2}, {-1, 0, 0}, 2),
            quad({-0.5f, 1.99f, -0.5f}, {0.5f, 1.99f, -0.5f}, {0.5f, 1.99f, 0.5f},
                 {-0.5f, 1.99f, 0.5f}, {0, -1, 0}, 3),
            box({-0.7f, -2.0f, -0.7f}, {-0.2f, 0.6f, -0.2f}, 0),
            uv_sphere(32, 16, 0.5f, {0.55f, -1.5f, 0.35f}, 4)};
}

}  // namespace slv::test
