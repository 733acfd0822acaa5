/*
 * Builds OpenGL view and projection matrices; look_at derives its axes through the stateless
 * vector helpers defined below.
 */
#include "util/math_utils.h"

#include <cmath>

namespace slv {

// fovy is in radians. With near 1 and far 3, z = -3 gives clip z 3 and w 3, so depth 1.
glm::mat4 MathUtils::perspective(float fovy, float aspect, float near, float far) {
    const float t = std::tan(fovy * 0.5f);
    glm::mat4 m(0.0f);
    m[0][0] = 1.0f / (aspect * t);
    m[1][1] = 1.0f / t;
    m[2][2] = -(far + near) / (far - near);
    m[2][3] = -1.0f;
    m[3][2] = -(2.0f * far * near) / (far - near);
    return m;
}

// eye and center must differ and up must not be parallel to the view direction, or normalize
// divides by zero.
glm::mat4 MathUtils::look_at(const glm::vec3& eye, const glm::vec3& center, const glm::vec3& up) {
    const glm::vec3 f = normalize(center - eye);
    const glm::vec3 s = normalize(cross(f, up));
    const glm::vec3 u = cross(s, f);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(s.x, u.x, -f.x, 0.0f);
    m[1] = glm::vec4(s.y, u.y, -f.y, 0.0f);
    m[2] = glm::vec4(s.z, u.z, -f.z, 0.0f);
    m[3] = glm::vec4(-dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f);
    return m;
}

glm::vec3 MathUtils::normalize(const glm::vec3& v) { return v * (1.0f / std::sqrt(dot(v, v))); }

float MathUtils::dot(const glm::vec3& a, const glm::vec3& b) { return glm::dot(a, b); }

glm::vec3 MathUtils::cross(const glm::vec3& a, const glm::vec3& b) { return glm::cross(a, b); }

// n must have unit length: (1, -1, 0) against (0, 1, 0) gives (1, 1, 0).
glm::vec3 MathUtils::reflect(const glm::vec3& i, const glm::vec3& n) {
    return i - 2.0f * dot(n, i) * n;
}

const float* MathUtils::value_ptr(const glm::mat4& m) { return &m[0][0]; }

}  // namespace slv
