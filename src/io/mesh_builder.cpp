#include "io/mesh_builder.h"

#include <cmath>
#include <utility>

#include <glm/glm.hpp>

#include "io/import_report.h"
#include "scene/mesh.h"

namespace slv {

namespace {

// Normals within this of unit length are taken as they are; exporters write
// them with a few digits, and rescaling would only add rounding.
constexpr float kUnitLengthTolerance = 1e-3f;

bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Drops what cannot form a triangle: the incomplete tail, triangles with an
// index past the vertices or a non-finite corner. Compacts in place.
void keep_valid_triangles(MeshGeometry& geometry, const std::string& where, ImportReport& report) {
    std::vector<uint32_t>& indices = geometry.indices;
    if (indices.size() % 3 != 0) {
        report.leave_out("incomplete-triangle",
                         where + ": " + std::to_string(indices.size()) +
                             " indices do not make whole triangles; the last " +
                             std::to_string(indices.size() % 3) + " were left out");
        indices.resize(indices.size() - indices.size() % 3);
    }
    const size_t vertex_count = geometry.vertices.size();
    std::vector<bool> finite(vertex_count);
    bool all_finite = true;
    for (size_t i = 0; i < vertex_count; ++i) {
        finite[i] = is_finite(geometry.vertices[i].position);
        all_finite = all_finite && finite[i];
    }
    size_t out_of_range = 0;
    size_t not_finite = 0;
    size_t kept = 0;
    for (size_t t = 0; t < indices.size(); t += 3) {
        const uint32_t a = indices[t];
        const uint32_t b = indices[t + 1];
        const uint32_t c = indices[t + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) {
            ++out_of_range;
            continue;
        }
        if (!all_finite && !(finite[a] && finite[b] && finite[c])) {
            ++not_finite;
            continue;
        }
        indices[kept] = a;
        indices[kept + 1] = b;
        indices[kept + 2] = c;
        kept += 3;
    }
    const size_t triangles = indices.size() / 3;
    indices.resize(kept);
    if (out_of_range > 0) {
        report.leave_out("index-range", where + ": " + std::to_string(out_of_range) + " of " +
                                            std::to_string(triangles) +
                                            " triangles name a vertex past the " +
                                            std::to_string(vertex_count) + " there are; left out");
    }
    if (not_finite > 0) {
        report.leave_out("non-finite-position",
                         where + ": " + std::to_string(not_finite) + " of " +
                             std::to_string(triangles) +
                             " triangles have a corner at an infinite or NaN position; left out");
    }
}

glm::vec3 face_cross(const Vertex& a, const Vertex& b, const Vertex& c) {
    return glm::cross(b.position - a.position, c.position - a.position);
}

glm::vec3 unit_or_zero(const glm::vec3& v) {
    const float length = std::sqrt(glm::dot(v, v));
    const glm::vec3 unit = v * (1.0f / length);
    return length > 0.0f && is_finite(unit) ? unit : glm::vec3(0.0f);
}

// Three corners of its own per triangle, each with the face normal. A
// triangle without area keeps a zero normal: it covers no pixel, and the
// shaders fall back to the geometric normal for zero normals.
void make_flat(MeshGeometry& geometry) {
    std::vector<Vertex> corners;
    corners.reserve(geometry.indices.size());
    for (size_t t = 0; t < geometry.indices.size(); t += 3) {
        const Vertex& a = geometry.vertices[geometry.indices[t]];
        const Vertex& b = geometry.vertices[geometry.indices[t + 1]];
        const Vertex& c = geometry.vertices[geometry.indices[t + 2]];
        const glm::vec3 normal = unit_or_zero(face_cross(a, b, c));
        for (const Vertex* corner : {&a, &b, &c}) {
            corners.push_back(*corner);
            corners.back().normal = normal;
        }
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        geometry.indices[i] = static_cast<uint32_t>(i);
    }
    geometry.vertices = std::move(corners);
}

// Rebuilds unusable normals from the faces around their vertex (weighted by
// area, as the cross product is) and brings the others to unit length. Where
// the faces cancel out (a sheet folded onto itself) the largest one decides;
// a vertex of faces without area gets +Y, which no pixel will show.
void repair_normals(MeshGeometry& geometry, const std::string& where, ImportReport& report) {
    std::vector<Vertex>& vertices = geometry.vertices;
    std::vector<uint32_t> broken;
    size_t rescaled = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        glm::vec3& normal = vertices[i].normal;
        const float length = std::sqrt(glm::dot(normal, normal));
        if (!(length > 0.0f) || !std::isfinite(length) || !is_finite(normal)) {
            broken.push_back(static_cast<uint32_t>(i));
        } else if (std::fabs(length - 1.0f) > kUnitLengthTolerance) {
            normal = unit_or_zero(normal);
            ++rescaled;
        }
    }
    if (!broken.empty()) {
        std::vector<glm::vec3> sums(vertices.size(), glm::vec3(0.0f));
        std::vector<glm::vec3> largest(vertices.size(), glm::vec3(0.0f));
        for (size_t t = 0; t < geometry.indices.size(); t += 3) {
            const uint32_t corners[3] = {geometry.indices[t], geometry.indices[t + 1],
                                         geometry.indices[t + 2]};
            const glm::vec3 face =
                face_cross(vertices[corners[0]], vertices[corners[1]], vertices[corners[2]]);
            for (const uint32_t corner : corners) {
                sums[corner] += face;
                if (glm::dot(face, face) > glm::dot(largest[corner], largest[corner])) {
                    largest[corner] = face;
                }
            }
        }
        for (const uint32_t i : broken) {
            glm::vec3 normal = unit_or_zero(sums[i]);
            if (normal == glm::vec3(0.0f)) {
                normal = unit_or_zero(largest[i]);
            }
            vertices[i].normal = normal == glm::vec3(0.0f) ? glm::vec3(0.0f, 1.0f, 0.0f) : normal;
        }
        report.warn("broken-normals",
                    where + ": " + std::to_string(broken.size()) +
                        " normals of zero or non-finite length replaced by face normals");
    }
    if (rescaled > 0) {
        report.warn("normal-length", where + ": " + std::to_string(rescaled) +
                                         " normals not of unit length were normalised");
    }
}

}  // namespace

std::shared_ptr<Mesh> build_checked_mesh(MeshGeometry geometry, bool compute_tangents,
                                         const std::string& where, ImportReport& report) {
    keep_valid_triangles(geometry, where, report);
    if (geometry.indices.empty()) {
        return nullptr;
    }
    if (geometry.has_normals) {
        repair_normals(geometry, where, report);
    } else {
        make_flat(geometry);
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(std::move(geometry.vertices));
    mesh->set_indices(std::move(geometry.indices));
    if (compute_tangents) {
        mesh->compute_tangents();
    }
    return mesh;
}

}  // namespace slv
