#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

#include "core/bvh/triangle.h"

namespace slv {

// The earlier engine's single triangle record: positions and shading data in
// one 160-byte struct of ten 16-byte std430 rows, read by its ray tracer from
// one storage buffer. The material index travels as raw int32 bits. The third
// tangent is not uploaded. Padding is always zero.
struct GPUTriangle {
    glm::vec3 pos0{0.0f};
    int32_t material_index = 0;
    glm::vec3 pos1{0.0f};
    uint32_t pad0 = 0;
    glm::vec3 pos2{0.0f};
    uint32_t pad1 = 0;
    glm::vec3 normal0{0.0f};
    uint32_t pad2 = 0;
    glm::vec3 normal1{0.0f};
    uint32_t pad3 = 0;
    glm::vec3 normal2{0.0f};
    uint32_t pad4 = 0;
    glm::vec2 uv0{0.0f};
    glm::vec2 uv1{0.0f};
    glm::vec2 uv2{0.0f};
    uint32_t pad5[2] = {0, 0};
    glm::vec3 tangent0{0.0f};
    uint32_t pad6 = 0;
    glm::vec3 tangent1{0.0f};
    uint32_t pad7 = 0;
};

static_assert(std::is_standard_layout_v<GPUTriangle>, "GPUTriangle is shared with GLSL");
static_assert(sizeof(GPUTriangle) == 160, "GPUTriangle must be 160 bytes");
static_assert(offsetof(GPUTriangle, pos0) == 0);
static_assert(offsetof(GPUTriangle, material_index) == 12);
static_assert(offsetof(GPUTriangle, pos1) == 16);
static_assert(offsetof(GPUTriangle, pad0) == 28);
static_assert(offsetof(GPUTriangle, pos2) == 32);
static_assert(offsetof(GPUTriangle, pad1) == 44);
static_assert(offsetof(GPUTriangle, normal0) == 48);
static_assert(offsetof(GPUTriangle, normal1) == 64);
static_assert(offsetof(GPUTriangle, normal2) == 80);
static_assert(offsetof(GPUTriangle, pad4) == 92);
static_assert(offsetof(GPUTriangle, uv0) == 96);
static_assert(offsetof(GPUTriangle, uv1) == 104);
static_assert(offsetof(GPUTriangle, uv2) == 112);
static_assert(offsetof(GPUTriangle, pad5) == 120);
static_assert(offsetof(GPUTriangle, tangent0) == 128);
static_assert(offsetof(GPUTriangle, pad6) == 140);
static_assert(offsetof(GPUTriangle, tangent1) == 144);
static_assert(offsetof(GPUTriangle, pad7) == 156);

inline GPUTriangle make_gpu_triangle(const Triangle& triangle) {
    GPUTriangle record{};
    record.pos0 = triangle.pos0;
    record.material_index = triangle.material_index;
    record.pos1 = triangle.pos1;
    record.pos2 = triangle.pos2;
    record.normal0 = triangle.normal0;
    record.normal1 = triangle.normal1;
    record.normal2 = triangle.normal2;
    record.uv0 = triangle.uv0;
    record.uv1 = triangle.uv1;
    record.uv2 = triangle.uv2;
    record.tangent0 = triangle.tangent0;
    record.tangent1 = triangle.tangent1;
    return record;
}

}  // namespace slv
