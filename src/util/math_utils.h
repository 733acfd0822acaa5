#pragma once

#include <glm/glm.hpp>

namespace slv {

// Static single-precision helpers for a right-handed world and OpenGL clip
// space (depth -1 ... 1). The matrices equal glm's lookAt/perspective results.
class MathUtils {
  public:
    MathUtils() = delete;

    static glm::mat4 perspective(float fovy, float aspect, float near, float far);
    static glm::mat4 look_at(const glm::vec3& eye, const glm::vec3& center, const glm::vec3& up);
    static glm::vec3 normalize(const glm::vec3& v);
    static float dot(const glm::vec3& a, const glm::vec3& b);
    static glm::vec3 cross(const glm::vec3& a, const glm::vec3& b);
    static glm::vec3 reflect(const glm::vec3& i, const glm::vec3& n);
    static const float* value_ptr(const glm::mat4& m);
};

}  // namespace slv
