#include "shell/procedural_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace slv {

namespace {

constexpr float kPi = 3.14159265358979323846f;

struct BoxFace {
    std::array<glm::vec3, 4> corners;
    glm::vec3 normal;
    glm::vec3 tangent;  // direction of increasing u on the face
};

// Faces in vertex order. Seen from the side the normal points to, corners
// 0-1-2-3 run counter-clockwise and u grows from corner 0 to corner 1.
std::array<BoxFace, 6> box_faces(const glm::vec3& a, const glm::vec3& b) {
    return {{
        {{{{a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}}},
         {0, 0, 1},
         {1, 0, 0}},
        {{{{b.x, a.y, a.z}, {a.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z}}},
         {0, 0, -1},
         {-1, 0, 0}},
        {{{{a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}}},
         {0, 1, 0},
         {1, 0, 0}},
        {{{{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}}},
         {0, -1, 0},
         {1, 0, 0}},
        {{{{b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}}},
         {1, 0, 0},
         {0, 0, -1}},
        {{{{a.x, a.y, a.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}, {a.x, b.y, a.z}}},
         {-1, 0, 0},
         {0, 0, 1}},
    }};
}

// Texture coordinates of corners 0 to 3 of every quad and box face.
constexpr std::array<glm::vec2, 4> kQuadTexCoords = {glm::vec2(0, 0), glm::vec2(1, 0),
                                                     glm::vec2(1, 1), glm::vec2(0, 1)};

void append_quad_indices(std::vector<uint32_t>& indices, uint32_t first) {
    const uint32_t quad[] = {0, 1, 2, 0, 2, 3};
    for (const uint32_t corner : quad) {
        indices.push_back(first + corner);
    }
}

std::shared_ptr<Mesh> make_mesh(const std::vector<Vertex>& vertices,
                                const std::vector<uint32_t>& indices, uint32_t material) {
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_material(material);
    return mesh;
}

// Sine and cosine in double precision, rounded to single, so the sphere's
// vertices do not depend on the float math library.
float sin_rounded(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
float cos_rounded(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

}  // namespace

std::shared_ptr<Mesh> create_box(const glm::vec3& a, const glm::vec3& b, uint32_t material) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    vertices.reserve(24);
    indices.reserve(36);
    for (const BoxFace& face : box_faces(a, b)) {
        append_quad_indices(indices, static_cast<uint32_t>(vertices.size()));
        for (size_t corner = 0; corner < 4; ++corner) {
            vertices.push_back(
                {face.corners[corner], face.normal, kQuadTexCoords[corner], face.tangent});
        }
    }
    return make_mesh(vertices, indices, material);
}

std::shared_ptr<Mesh> create_quad(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                                  const glm::vec3& p3, const glm::vec3& normal, uint32_t material) {
    const glm::vec3 corners[] = {p0, p1, p2, p3};
    const glm::vec3 tangent(1.0f, 0.0f, 0.0f);
    std::vector<Vertex> vertices;
    for (size_t corner = 0; corner < 4; ++corner) {
        vertices.push_back({corners[corner], normal, kQuadTexCoords[corner], tangent});
    }
    std::vector<uint32_t> indices;
    append_quad_indices(indices, 0);
    return make_mesh(vertices, indices, material);
}

std::shared_ptr<Mesh> create_sphere(float radius, uint32_t segments, uint32_t rings,
                                    uint32_t material) {
    // With 0 segments or 0 rings the angle steps would divide by zero; dividing
    // by 1 instead keeps the (triangle-free) vertices finite.
    const float ring_divisor = static_cast<float>(std::max(rings, 1u));
    const float segment_divisor = static_cast<float>(std::max(segments, 1u));

    std::vector<Vertex> vertices;
    vertices.reserve(static_cast<size_t>(rings + 1) * (segments + 1));
    for (uint32_t i = 0; i <= rings; ++i) {
        const float theta = kPi * static_cast<float>(i) / ring_divisor;
        const float sin_theta = sin_rounded(theta);
        const float cos_theta = cos_rounded(theta);
        for (uint32_t j = 0; j <= segments; ++j) {
            const float phi = 2.0f * kPi * static_cast<float>(j) / segment_divisor;
            Vertex vertex;
            vertex.normal =
                glm::vec3(sin_theta * cos_rounded(phi), cos_theta, sin_theta * sin_rounded(phi));
            vertex.position = radius * vertex.normal;
            vertex.tex_coord = glm::vec2(static_cast<float>(j) / segment_divisor,
                                         static_cast<float>(i) / ring_divisor);
            vertices.push_back(vertex);
        }
    }

    // Two triangles per ring band and segment; those touching a pole have two
    // coincident corners and are kept all the same.
    std::vector<uint32_t> indices;
    indices.reserve(static_cast<size_t>(6) * rings * segments);
    for (uint32_t i = 0; i < rings; ++i) {
        for (uint32_t j = 0; j < segments; ++j) {
            const uint32_t current = i * (segments + 1) + j;
            const uint32_t next = current + segments + 1;
            indices.insert(indices.end(),
                           {current, next, current + 1, current + 1, next, next + 1});
        }
    }

    auto mesh = make_mesh(vertices, indices, material);
    mesh->compute_tangents();
    return mesh;
}

}  // namespace slv
