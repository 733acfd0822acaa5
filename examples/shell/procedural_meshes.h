#pragma once

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "scene/mesh.h"

namespace slv {

// Geometry builders of the demo shell. Each returns a new, not yet uploaded
// mesh with its material index set and an identity transform.

// Axis-aligned box, 24 vertices (four per face) and 36 indices. `a` gives the
// faces looking towards -X, -Y, -Z and `b` those looking towards +X, +Y, +Z;
// with a <= b they are the minimum and maximum corners (they are not sorted).
// Triangles wind counter-clockwise seen from outside.
std::shared_ptr<Mesh> create_box(const glm::vec3& a, const glm::vec3& b, uint32_t material);

// Quad from four corners in order, two triangles (0,1,2) and (0,2,3). The
// normal is used as given; the tangent is (1,0,0) whatever the orientation.
std::shared_ptr<Mesh> create_quad(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                                  const glm::vec3& p3, const glm::vec3& normal, uint32_t material);

// UV sphere around the origin, (rings + 1) * (segments + 1) vertices with a
// separate seam column, 6 * rings * segments indices, ring 0 at the +Y pole.
// Triangles wind clockwise seen from outside. Tangents come from
// compute_tangents.
std::shared_ptr<Mesh> create_sphere(float radius, uint32_t segments, uint32_t rings,
                                    uint32_t material);

}  // namespace slv
