#pragma once

#include <cstddef>

#include <glm/glm.hpp>

namespace slv {

// The one vertex record of the engine. The vertex buffer is a tightly packed
// array of these, read by the G-buffer vertex shader at attribute locations
// 0 (position), 1 (normal), 2 (tex_coord) and 3 (tangent) with a stride of 44
// bytes, so the layout below is a binary format shared with GLSL. There is no
// bitangent: shaders derive it from normal and tangent.
struct Vertex {
    glm::vec3 position{0.0f};   // object space
    glm::vec3 normal{0.0f};     // unit length, object space
    glm::vec2 tex_coord{0.0f};  // (u, v)
    glm::vec3 tangent{0.0f};    // unit length, along increasing u, object space
};

static_assert(sizeof(Vertex) == 44, "Vertex is read by the vertex shader with a stride of 44");
static_assert(offsetof(Vertex, position) == 0, "attribute 0 reads offset 0");
static_assert(offsetof(Vertex, normal) == 12, "attribute 1 reads offset 12");
static_assert(offsetof(Vertex, tex_coord) == 24, "attribute 2 reads offset 24");
static_assert(offsetof(Vertex, tangent) == 32, "attribute 3 reads offset 32");

}  // namespace slv
