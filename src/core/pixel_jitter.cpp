#include "core/pixel_jitter.h"

#include <cmath>

namespace slv {
namespace {

// 1 / phi and 1 / phi^2 of the plastic number phi, the R2 sequence's steps.
constexpr double kStepX = 0.7548776662466927;
constexpr double kStepY = 0.5698402909980532;

// The fractional part of 0.5 + n * step, in double so that late frames keep
// their precision.
float sequence(uint32_t frame, double step) {
    const double value = 0.5 + static_cast<double>(frame) * step;
    return static_cast<float>(value - std::floor(value));
}

}  // namespace

glm::vec2 PixelJitter::offset(uint32_t frame) {
    return glm::vec2(sequence(frame, kStepX), sequence(frame, kStepY)) - 0.5f;
}

glm::mat4 PixelJitter::shift(const glm::mat4& projection, const glm::vec2& offset, uint32_t width,
                             uint32_t height) {
    // A translation in normalised device coordinates (2 / size per pixel),
    // applied after the projection: x_clip += dx * w_clip, likewise y.
    glm::mat4 translation(1.0f);
    translation[3][0] = 2.0f * offset.x / static_cast<float>(width);
    translation[3][1] = 2.0f * offset.y / static_cast<float>(height);
    return translation * projection;
}

}  // namespace slv
