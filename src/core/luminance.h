#pragma once

#include <glm/glm.hpp>

namespace slv {

// Luminance of linear RGB (Rec. 709 weights): what lights are weighed by when
// they are sampled. The ray-tracing shader uses the same weights
// (kLuminanceWeights in shaders/raytracing/emitters.glsl), written out
// term by term in the same order so both round alike.
inline float luminance(const glm::vec3& rgb) {
    return 0.2126f * rgb.r + 0.7152f * rgb.g + 0.0722f * rgb.b;
}

}  // namespace slv
