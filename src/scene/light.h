#pragma once

#include <cstdint>

#include <glm/glm.hpp>

namespace slv {

// Kind of an analytic light, passed to the shaders unchanged. Both demos use
// Point; Directional and Spot are the usual other kinds (the record carries a
// direction and two cone angles for them).
enum class LightType : uint32_t {
    Directional = 0,
    Point = 1,
    Spot = 2,
};

// One analytic light. Plain CPU data, no GPU objects; the ray tracer packs it
// into its light buffer. Angles are given in degrees and kept in radians.
class Light {
  public:
    Light();

    void set_type(LightType type) { type_ = type; }
    void set_position(const glm::vec3& position) { position_ = position; }
    // Stored at unit length. A zero or non-finite vector keeps the previous
    // direction (and logs an error), so no NaN reaches the shaders.
    void set_direction(const glm::vec3& direction);
    void set_color(const glm::vec3& color) { color_ = color; }
    void set_intensity(float intensity) { intensity_ = intensity; }
    void set_range(float range) { range_ = range; }
    // Both angles in degrees; their order is not checked.
    void set_spot_angles(float inner_degrees, float outer_degrees);

    LightType get_type() const { return type_; }
    const glm::vec3& get_position() const { return position_; }
    const glm::vec3& get_direction() const { return direction_; }
    const glm::vec3& get_color() const { return color_; }
    float get_intensity() const { return intensity_; }
    float get_range() const { return range_; }
    float get_inner_angle() const { return inner_angle_; }  // radians
    float get_outer_angle() const { return outer_angle_; }  // radians

  private:
    LightType type_ = LightType::Point;
    glm::vec3 position_{0.0f, 5.0f, 0.0f};
    glm::vec3 direction_{0.0f, -1.0f, 0.0f};
    glm::vec3 color_{1.0f, 1.0f, 1.0f};
    float intensity_ = 1.0f;
    float range_ = 10.0f;
    float inner_angle_;
    float outer_angle_;
};

}  // namespace slv
