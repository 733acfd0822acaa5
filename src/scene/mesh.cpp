#include "scene/mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "resource/resource_manager.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

// Texture-space determinants smaller than this count as degenerate (collinear
// texture coordinates); the triangle then uses the factor 1.
constexpr float kMinTangentDeterminant = 1e-6f;

// A triangle that is flat only up to the rounding of its coordinates has no
// tangent of its own. The pole triangles of a UV sphere are meant to have two
// coincident corners, but sin(pi) rounded to single precision leaves them
// about one unit in the last place of the radius apart; their normalised
// rounding noise would tilt the tangents of the ring next to the pole. Such a
// triangle is told by its smallest height (twice its area over its longest
// edge): within kDegenerateHeightUlps units in the last place of its largest
// coordinate, the height is rounding, not shape. Genuine needles stay far
// above: a height of 1e-4 on unit coordinates is some 800 units, the thinnest
// triangles at the pole of a 2048-segment sphere about 80.
constexpr float kDegenerateHeightUlps = 16.0f;

struct VertexAttribute {
    GLuint location;
    GLint components;
    size_t offset;
};

constexpr VertexAttribute kVertexAttributes[] = {
    {0, 3, offsetof(Vertex, position)},
    {1, 3, offsetof(Vertex, normal)},
    {2, 2, offsetof(Vertex, tex_coord)},
    {3, 3, offsetof(Vertex, tangent)},
};

// v at unit length, or false when v has no usable length (zero, denormal
// enough to overflow the reciprocal, or not finite).
bool try_normalize(const glm::vec3& v, glm::vec3& out) {
    const float length = std::sqrt(glm::dot(v, v));
    if (!(length > 0.0f)) {
        return false;
    }
    const glm::vec3 unit = v * (1.0f / length);
    if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) {
        return false;
    }
    out = unit;
    return true;
}

// A unit vector orthogonal to `normal`, for vertices whose triangles give no
// tangent (pole vertices of a sphere, vertices no triangle uses). The X axis is
// projected into the tangent plane unless the normal lies close to it.
glm::vec3 fallback_tangent(const glm::vec3& normal) {
    glm::vec3 n;
    if (!try_normalize(normal, n)) {
        return glm::vec3(1.0f, 0.0f, 0.0f);
    }
    const glm::vec3 axis = std::abs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    glm::vec3 tangent;
    if (!try_normalize(axis - n * glm::dot(n, axis), tangent)) {
        return glm::vec3(1.0f, 0.0f, 0.0f);
    }
    return tangent;
}

float largest_magnitude(const glm::vec3& v) {
    return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}

bool flat_up_to_rounding(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const float longest_edge = std::max({glm::length(e1), glm::length(e2), glm::length(c - b)});
    const float scale =
        std::max({largest_magnitude(a), largest_magnitude(b), largest_magnitude(c)});
    const float ulp = std::numeric_limits<float>::epsilon() * scale;
    return glm::length(glm::cross(e1, e2)) <= kDegenerateHeightUlps * ulp * longest_edge;
}

// Unit tangent of one triangle, orthogonalised against the normal of its first
// corner; false when the triangle is flat up to rounding or its tangent
// vanishes (for instance two corners at the same position and the same v, as
// at the poles of a UV sphere).
bool triangle_tangent(const Vertex& a, const Vertex& b, const Vertex& c, glm::vec3& out) {
    if (flat_up_to_rounding(a.position, b.position, c.position)) {
        return false;
    }
    const glm::vec3 e1 = b.position - a.position;
    const glm::vec3 e2 = c.position - a.position;
    const glm::vec2 d1 = b.tex_coord - a.tex_coord;
    const glm::vec2 d2 = c.tex_coord - a.tex_coord;
    const float det = d1.x * d2.y - d2.x * d1.y;
    const float r = std::abs(det) < kMinTangentDeterminant ? 1.0f : 1.0f / det;
    glm::vec3 tangent = r * (d2.y * e1 - d1.y * e2);
    tangent = tangent - a.normal * glm::dot(a.normal, tangent);
    return try_normalize(tangent, out);
}

}  // namespace

Mesh::~Mesh() { destroy_gpu_objects_(); }

void Mesh::set_vertices(std::vector<Vertex> vertices) {
    vertices_ = std::move(vertices);
    release_gpu_resources();
}

void Mesh::set_indices(std::vector<uint32_t> indices) {
    indices_ = std::move(indices);
    release_gpu_resources();
}

const char* Mesh::find_index_fault() const {
    if (indices_.size() % 3 != 0) {
        return "index count is not a multiple of three";
    }
    for (const uint32_t index : indices_) {
        if (index >= vertices_.size()) {
            return "index out of range";
        }
    }
    return nullptr;
}

bool Mesh::upload_to_gpu() {
    if (uploaded_) {
        SLV_WARN("Mesh already uploaded to GPU");
        return true;
    }
    if (vertices_.empty()) {
        SLV_ERROR("Cannot upload mesh: no vertices");
        return false;
    }
    if (indices_.empty()) {
        SLV_ERROR("Cannot upload mesh: no indices");
        return false;
    }
    if (const char* fault = find_index_fault()) {
        SLV_ERROR(std::string("Cannot upload mesh: ") + fault);
        return false;
    }

    ResourceManager& resources = ResourceManager::instance();
    vao_ = VertexArrayHandle(resources.create_vertex_array());
    glBindVertexArray(vao_.get());

    BufferDescription vertex_description{};
    vertex_description.type = BufferType::Vertex;
    vertex_description.usage = BufferUsage::Static;
    vertex_description.size = sizeof(Vertex) * vertices_.size();
    vertex_description.data = vertices_.data();
    vbo_ = BufferHandle(resources.create_buffer(vertex_description));
    glBindBuffer(GL_ARRAY_BUFFER, vbo_.get());

    BufferDescription index_description{};
    index_description.type = BufferType::Index;
    index_description.usage = BufferUsage::Static;
    index_description.size = sizeof(uint32_t) * indices_.size();
    index_description.data = indices_.data();
    ebo_ = BufferHandle(resources.create_buffer(index_description));
    // create_buffer leaves its target unbound; binding the index buffer again
    // while the vertex array is bound is what records it in the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_.get());

    for (const VertexAttribute& attribute : kVertexAttributes) {
        glEnableVertexAttribArray(attribute.location);
        glVertexAttribPointer(attribute.location, attribute.components, GL_FLOAT, GL_FALSE,
                              sizeof(Vertex), reinterpret_cast<const void*>(attribute.offset));
    }

    // Unbind the vertex array first: unbinding the index buffer while it is
    // bound would detach the index buffer from it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    uploaded_ = true;
    SLV_INFO("Mesh uploaded to GPU successfully");
    return true;
}

void Mesh::release_gpu_resources() { destroy_gpu_objects_(); }

// The vertex array goes first, then the buffers it refers to.
void Mesh::destroy_gpu_objects_() {
    vao_.reset();
    vbo_.reset();
    ebo_.reset();
    uploaded_ = false;
}

void Mesh::compute_tangents() {
    if (vertices_.empty() || indices_.empty()) {
        SLV_WARN("Cannot compute tangents: mesh is empty");
        return;
    }
    if (const char* fault = find_index_fault()) {
        SLV_ERROR(std::string("Cannot compute tangents: ") + fault);
        return;
    }

    for (Vertex& vertex : vertices_) {
        vertex.tangent = glm::vec3(0.0f);
    }
    // Every triangle adds its unit tangent to its three corners, unweighted; a
    // triangle whose tangent vanishes adds nothing.
    for (size_t i = 0; i < indices_.size(); i += 3) {
        Vertex& a = vertices_[indices_[i]];
        Vertex& b = vertices_[indices_[i + 1]];
        Vertex& c = vertices_[indices_[i + 2]];
        glm::vec3 tangent;
        if (triangle_tangent(a, b, c, tangent)) {
            a.tangent += tangent;
            b.tangent += tangent;
            c.tangent += tangent;
        }
    }
    for (Vertex& vertex : vertices_) {
        if (!try_normalize(vertex.tangent, vertex.tangent)) {
            vertex.tangent = fallback_tangent(vertex.normal);
        }
    }
    SLV_INFO("Computed tangents for mesh");
}

}  // namespace slv
