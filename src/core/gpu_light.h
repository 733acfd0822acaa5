/*
 * Copies a scene light into a fixed 64-byte record for the ray-tracing shader, with compile-time
 * checks that hold every field at the offset the shader expects.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

#include "scene/light.h"

namespace slv {

// One light as the ray-tracing shader reads it from storage buffer 1: four
// 16-byte std430 rows. Padding fields are always zero.
struct GPULight {
    // A vec3 takes 12 bytes but aligns to 16 in std430, so the scalar declared after it fills
    // bytes 12 to 15. Moving either field would shift the row.
    glm::vec3 position{0.0f};
    int32_t type = 0;  // LightType value
    glm::vec3 direction{0.0f};
    float intensity = 0.0f;
    glm::vec3 color{0.0f};
    float range = 0.0f;
    // Four scalars complete the last row, 48 + 16 = 64, so records in an array follow each other
    // without a gap.
    float inner_angle = 0.0f;  // radians
    float outer_angle = 0.0f;  // radians
    float pad0 = 0.0f;
    float pad1 = 0.0f;
};

// A change to the fields has to be made in the GLSL declaration too, since these checks see only
// the C++ side.
static_assert(std::is_standard_layout_v<GPULight>, "GPULight is shared with GLSL");
static_assert(sizeof(GPULight) == 64, "GPULight must be 64 bytes");
static_assert(offsetof(GPULight, position) == 0);
static_assert(offsetof(GPULight, type) == 12);
static_assert(offsetof(GPULight, direction) == 16);
static_assert(offsetof(GPULight, intensity) == 28);
static_assert(offsetof(GPULight, color) == 32);
static_assert(offsetof(GPULight, range) == 44);
static_assert(offsetof(GPULight, inner_angle) == 48);
static_assert(offsetof(GPULight, outer_angle) == 52);
static_assert(offsetof(GPULight, pad0) == 56);
static_assert(offsetof(GPULight, pad1) == 60);

// The packed form of `light`.
inline GPULight pack_gpu_light(const Light& light) {
    // Value initialisation zeroes the padding fields, which are not assigned below, so equal
    // lights pack to equal bytes.
    GPULight record{};
    record.position = light.get_position();
    record.type = static_cast<int32_t>(light.get_type());
    record.direction = light.get_direction();
    record.intensity = light.get_intensity();
    record.color = light.get_color();
    record.range = light.get_range();
    record.inner_angle = light.get_inner_angle();
    record.outer_angle = light.get_outer_angle();
    return record;
}

}  // namespace slv
