#include "scene/light.h"

#include <cmath>

#include "util/logger.h"

namespace slv {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRadiansPerDegree = kPi / 180.0f;

}  // namespace

Light::Light() : inner_angle_(kPi / 6.0f), outer_angle_(kPi / 4.0f) {}

void Light::set_direction(const glm::vec3& direction) {
    const float length = std::sqrt(glm::dot(direction, direction));
    // A zero or non-finite vector has no direction; keeping the previous one
    // keeps NaN out of the light record the shaders read.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        SLV_ERROR("Cannot set light direction: vector has no direction");
        return;
    }
    direction_ = direction * (1.0f / length);
}

void Light::set_spot_angles(float inner_degrees, float outer_degrees) {
    inner_angle_ = inner_degrees * kRadiansPerDegree;
    outer_angle_ = outer_degrees * kRadiansPerDegree;
}

}  // namespace slv
