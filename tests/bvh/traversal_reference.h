#pragma once

// Over 400 lines: the probe program, the double-precision reference and the
// per-triangle tolerances belong together; each is explained where it is.
//
// The GPU traversal against a brute-force loop. A probe compute program made
// of the run directory's real bvh_layout.glsl (the revision's) and
// traversal.glsl casts one ray per invocation through trace_ray and writes
// the hit triangle and distance into a storage buffer; the CPU tests every
// triangle of the same hierarchy in double precision and judges each answer.
//
// What counts as right: the GPU's closest hit must be a triangle the ray
// meets, at that triangle's distance, and no farther than the nearest
// triangle the ray surely meets. The tolerances come from the GPU's single
// precision, worked out per triangle (see TriangleTest): a distance, and the
// barycentric coordinates that decide inside or outside, carry the rounding
// of the Moller-Trumbore products, which grows with how far the ray starts
// from the triangle, with the coordinates' magnitude and with 1 / sin of the
// angle between ray and plane (a triangle without area has no reliable answer
// at all). A ray just outside an edge, within the traversal's barycentric
// slack, may go either way: the slack closes cracks between neighbours, but
// only where the ray also meets the triangle's box. Within these tolerances
// two triangles at one distance (a shared edge, coplanar copies) are a
// genuine tie, and either is right.

#include <glad/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "core/raytracer.h"
#include "resource/buffer.h"
#include "resource/gpu_handle.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "support/gl_readback.h"
#include "util/revision.h"

namespace slv::test {

// One ray, as the probe reads it (two std430 rows).
struct ProbeRay {
    glm::vec3 origin{0.0f};
    float t_max = 3.4e38f;  // traversal.glsl's kNoHit: unbounded
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    uint32_t any_hit = 0;  // a shadow ray: any hit below t_max will do
};
static_assert(sizeof(ProbeRay) == 32, "ProbeRay is two std430 rows");

// What trace_ray returned for one ray.
struct ProbeHit {
    float t = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    uint32_t triangle = 0;  // record index in leaf order, or kNoTriangle
};
inline constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;
inline constexpr float kUnbounded = 3.4e38f;

// The traversal's own tolerances (traversal.glsl).
inline constexpr double kBarycentricSlack = 1e-4;

// The probe reads each ray from, and writes its hit into, one entry of the
// buffer at storage binding 5 (the one binding the ray-tracing program leaves
// free below 8, the least OpenGL 4.3 offers). Work groups are 16 x 16, the
// ray tracer's, so the tracer can dispatch the probe in place of its own
// program over its BVH bindings; ray i is invocation (i % columns,
// i / columns) of a grid kProbeColumns wide.
inline constexpr GLuint kProbeBinding = 5;
inline constexpr uint32_t kProbeColumns = 64;

struct ProbeEntry {
    ProbeRay ray;
    ProbeHit hit;
};
static_assert(sizeof(ProbeEntry) == 48, "ProbeEntry is three std430 rows");

inline std::string probe_source() {
    Shader reader;
    std::string layout;
    std::string traversal;
    EXPECT_TRUE(reader.preprocess_file("shaders/raytracing/bvh_layout.glsl", layout));
    EXPECT_TRUE(reader.preprocess_file("shaders/raytracing/traversal.glsl", traversal));
    return R"(#version 430 core
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform bool u_use_bvh;
uniform uint u_bvh_node_count;
)" + layout +
           "\n" + traversal + R"(
struct ProbeEntry {
    vec3 origin;
    float t_max;
    vec3 direction;
    uint any_hit;
    vec4 hit;  // t, u, v, triangle bits (0xFFFFFFFF: none)
};
layout(std430, binding = 5) buffer Probe { ProbeEntry probe[]; };
void main() {
    uint index = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 16u + gl_GlobalInvocationID.x;
    if (index >= uint(probe.length())) {
        return;
    }
    ProbeEntry entry = probe[index];
    RayHit hit;
    bool found = trace_ray(entry.origin, entry.direction, entry.t_max, entry.any_hit != 0u, hit);
    probe[index].hit = vec4(hit.t, hit.u, hit.v, uintBitsToFloat(found ? hit.triangle : 0xFFFFFFFFu));
}
)";
}

// The probe program and its buffer of rays and hits.
class TraversalProbe {
  public:
    TraversalProbe() : shader_(std::make_shared<Shader>()) {
        EXPECT_TRUE(shader_->compile_compute(probe_source()));
    }
    ~TraversalProbe() { glDeleteBuffers(1, &buffer_); }
    TraversalProbe(const TraversalProbe&) = delete;
    TraversalProbe& operator=(const TraversalProbe&) = delete;

    const std::shared_ptr<Shader>& shader() const { return shader_; }

    // Uploads the rays, in rows of kProbeColumns, and binds the buffer.
    void load(const std::vector<ProbeRay>& rays) {
        std::vector<ProbeEntry> entries;
        for (const ProbeRay& ray : rays) {
            entries.push_back({ray, ProbeHit{-1.0f, 0.0f, 0.0f, 0xDEADu}});  // unwritten
        }
        count_ = entries.size();
        if (buffer_ == 0) {
            glGenBuffers(1, &buffer_);
        }
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer_);
        glBufferData(GL_SHADER_STORAGE_BUFFER,
                     static_cast<GLsizeiptr>(entries.size() * sizeof(ProbeEntry)), entries.data(),
                     GL_DYNAMIC_READ);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kProbeBinding, buffer_);
    }

    // Rows of the ray grid, for a dispatch of the probe by the ray tracer.
    uint32_t rows() const {
        return static_cast<uint32_t>((count_ + kProbeColumns - 1) / kProbeColumns);
    }

    // Casts the loaded rays against the BVH buffers bound at bindings 2-4.
    void dispatch(uint32_t node_count) const {
        shader_->use();
        shader_->set_bool("u_use_bvh", true);
        shader_->set_uint("u_bvh_node_count", node_count);
        glDispatchCompute(kProbeColumns / 16, (rows() + 15) / 16, 1);
        glUseProgram(0);
    }

    std::vector<ProbeHit> hits() const {
        std::vector<ProbeHit> hits;
        for (const ProbeEntry& entry : read_buffer<ProbeEntry>(buffer_, count_)) {
            hits.push_back(entry.hit);
        }
        return hits;
    }

  private:
    std::shared_ptr<Shader> shader_;
    GLuint buffer_ = 0;
    size_t count_ = 0;
};

// A hierarchy uploaded into buffers of the test's own, in the revision's
// layout, bound where the ray tracer binds its BVH.
class UploadedBvh {
  public:
    explicit UploadedBvh(const BVH& bvh) {
        if constexpr (kEarlierRevision) {
            EXPECT_TRUE(bvh.upload_to_gpu(nodes_, triangles_));
        } else {
            EXPECT_TRUE(bvh.upload_to_gpu(nodes_, triangles_, attributes_));
        }
        nodes_.bind_base(2);
        triangles_.bind_base(3);
        if constexpr (!kEarlierRevision) {
            attributes_.bind_base(4);
        }
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // The traversal reads nodes and triangles through texel views.
        auto& resources = ResourceManager::instance();
        node_texels_ = TextureHandle(resources.create_buffer_texture(nodes_.get_id()));
        triangle_texels_ = TextureHandle(resources.create_buffer_texture(triangles_.get_id()));
        EXPECT_TRUE(node_texels_ && triangle_texels_);
        resources.bind_buffer_texture(node_texels_.get(), RayTracer::kBvhNodeTexelUnit);
        resources.bind_buffer_texture(triangle_texels_.get(), RayTracer::kBvhTriangleTexelUnit);
    }
    ~UploadedBvh() {
        auto& resources = ResourceManager::instance();
        resources.bind_buffer_texture(0, RayTracer::kBvhNodeTexelUnit);
        resources.bind_buffer_texture(0, RayTracer::kBvhTriangleTexelUnit);
    }
    UploadedBvh(const UploadedBvh&) = delete;
    UploadedBvh& operator=(const UploadedBvh&) = delete;

  private:
    Buffer nodes_;
    Buffer triangles_;
    Buffer attributes_;
    // After the buffers, so that they go first.
    TextureHandle node_texels_;
    TextureHandle triangle_texels_;
};

// The triangles of a hierarchy in record (leaf) order, as the GPU indexes them.
inline std::vector<Triangle> triangles_in_record_order(const BVH& bvh) {
    std::vector<Triangle> records;
    for (const uint32_t index : bvh.get_triangle_indices()) {
        records.push_back(bvh.get_triangles()[index]);
    }
    return records;
}

// One triangle against one ray in double precision, with the bounds on the
// GPU's rounding that decide what it may report.
struct TriangleTest {
    bool parallel = true;  // no distance at all
    double t = 0.0;
    double t_error = 0.0;
    bool surely_inside = false;   // inside even with the GPU's rounding
    bool surely_outside = false;  // outside even with it

    TriangleTest(const Triangle& triangle, const ProbeRay& ray) {
        constexpr double kEpsilon = 1.0 / 16777216.0;  // half a float ulp of 1
        // The edges as the GPU gets them: differences rounded to float.
        const glm::dvec3 p0(triangle.pos0);
        const glm::dvec3 e1(triangle.pos1 - triangle.pos0);
        const glm::dvec3 e2(triangle.pos2 - triangle.pos0);
        const glm::dvec3 origin(ray.origin);
        const glm::dvec3 direction(ray.direction);
        const glm::dvec3 p = glm::cross(direction, e2);
        const double det = glm::dot(e1, p);
        const double size = glm::length(e1) * glm::length(e2) * glm::length(direction);
        if (det == 0.0 || size == 0.0) {
            surely_outside = true;
            return;
        }
        parallel = false;
        const glm::dvec3 s = origin - p0;
        const glm::dvec3 q = glm::cross(s, e1);
        const double u = glm::dot(s, p) / det;
        const double v = glm::dot(direction, q) / det;
        t = glm::dot(e2, q) / det;
        // 1 / sin of the ray's angle to the plane magnifies every rounding;
        // the rest is relative to the largest length in play.
        const double amplification = size / std::abs(det);
        const double reach =
            std::max({glm::length(origin), glm::length(p0), glm::length(s), std::abs(t)});
        const double shortest = std::max(std::min(glm::length(e1), glm::length(e2)),
                                         std::numeric_limits<double>::min());
        const double barycentric_error = 64.0 * kEpsilon * amplification * (reach / shortest + 1.0);
        t_error = 64.0 * kEpsilon * amplification * reach / glm::length(direction);
        // Within the slack outside an edge the GPU accepts the hit only when
        // the ray also meets the triangle's box, which ends at the triangle.
        const double edge = std::min({u, v, 1.0 - u - v});
        surely_inside = edge >= barycentric_error;
        surely_outside = edge < -kBarycentricSlack - barycentric_error;
    }
};

// The brute-force answer for one ray, over every triangle.
class ReferenceHit {
  public:
    ReferenceHit(const std::vector<Triangle>& triangles, const ProbeRay& ray) : ray_(ray) {
        for (size_t i = 0; i < triangles.size(); ++i) {
            tests_.emplace_back(triangles[i], ray);
            const TriangleTest& test = tests_.back();
            if (surely_hit(test) && (!sure_ || test.t < tests_[nearest_].t)) {
                sure_ = true;
                nearest_ = i;
            }
        }
    }

    // The ray meets some triangle whatever the GPU's rounding.
    bool surely_hits() const { return sure_; }
    double nearest_distance() const { return sure_ ? tests_[nearest_].t : kUnbounded; }

    // Empty when the GPU's answer is right, else why not.
    std::string judge(const ProbeHit& hit) const {
        if (hit.triangle == kNoTriangle) {
            return sure_ ? "missed triangle " + std::to_string(nearest_) + " at " +
                               std::to_string(tests_[nearest_].t)
                         : "";
        }
        if (hit.triangle >= tests_.size()) {
            return "reported triangle " + std::to_string(hit.triangle) + " of " +
                   std::to_string(tests_.size());
        }
        const TriangleTest& test = tests_[hit.triangle];
        if (!possibly_hit(test)) {
            return "reported triangle " + std::to_string(hit.triangle) + ", which the ray misses";
        }
        if (std::abs(hit.t - test.t) > test.t_error) {
            return "triangle " + std::to_string(hit.triangle) + " at " + std::to_string(hit.t) +
                   " instead of " + std::to_string(test.t);
        }
        if (ray_.any_hit == 0 && sure_) {
            const TriangleTest& nearest = tests_[nearest_];
            if (hit.t > nearest.t + nearest.t_error + test.t_error) {
                return "triangle " + std::to_string(hit.triangle) + " at " + std::to_string(hit.t) +
                       " behind triangle " + std::to_string(nearest_) + " at " +
                       std::to_string(nearest.t);
            }
        }
        return "";
    }

  private:
    bool surely_hit(const TriangleTest& test) const {
        return test.surely_inside && test.t > t_min_ + test.t_error &&
               test.t < ray_.t_max - test.t_error;
    }
    bool possibly_hit(const TriangleTest& test) const {
        return !test.parallel && !test.surely_outside && test.t >= t_min_ - test.t_error &&
               test.t <= ray_.t_max + test.t_error;
    }

    ProbeRay ray_;
    // Only hits in front of the origin count (traversal.glsl's kMinHitDistance).
    double t_min_ = 0.0;
    std::vector<TriangleTest> tests_;
    bool sure_ = false;
    size_t nearest_ = 0;
};

// The outcome of a batch of rays.
struct TraversalReport {
    size_t rays = 0;
    size_t reference_hits = 0;  // rays that surely hit something
    size_t gpu_hits = 0;
    std::vector<std::string> mismatches;

    double hit_share() const { return rays == 0 ? 0.0 : double(reference_hits) / double(rays); }
};

inline TraversalReport compare_with_reference(const std::vector<Triangle>& triangles,
                                              const std::vector<ProbeRay>& rays,
                                              const std::vector<ProbeHit>& hits) {
    TraversalReport report;
    report.rays = rays.size();
    for (size_t i = 0; i < rays.size() && i < hits.size(); ++i) {
        const ReferenceHit reference(triangles, rays[i]);
        report.reference_hits += reference.surely_hits() ? 1 : 0;
        report.gpu_hits += hits[i].triangle != kNoTriangle ? 1 : 0;
        const std::string wrong = reference.judge(hits[i]);
        if (!wrong.empty()) {
            const glm::vec3 o = rays[i].origin;
            const glm::vec3 d = rays[i].direction;
            report.mismatches.push_back("ray " + std::to_string(i) + " (" + std::to_string(o.x) +
                                        ", " + std::to_string(o.y) + ", " + std::to_string(o.z) +
                                        ") -> (" + std::to_string(d.x) + ", " +
                                        std::to_string(d.y) + ", " + std::to_string(d.z) +
                                        "), t_max " + std::to_string(rays[i].t_max) + ": " + wrong);
        }
    }
    return report;
}

// Seeded rays of every kind the traversal must get right, over a hierarchy.
class RayBatch {
  public:
    RayBatch(const std::vector<Triangle>& triangles, const BVHNode& root, uint32_t seed)
        : triangles_(triangles), rng_(seed) {
        lo_ = glm::dvec3(root.bounds_min);
        hi_ = glm::dvec3(root.bounds_max);
        centre_ = 0.5 * (lo_ + hi_);
        radius_ =
            std::max(0.5 * glm::length(hi_ - lo_), 1e-6 * std::max(1.0, glm::length(centre_)));
        // Rays start at triangles with an area to aim at (random soups hold
        // many with two corners in one place).
        for (uint32_t i = 0; i < triangles.size(); ++i) {
            const glm::dvec3 e1(triangles[i].pos1 - triangles[i].pos0);
            const glm::dvec3 e2(triangles[i].pos2 - triangles[i].pos0);
            if (glm::length(glm::cross(e1, e2)) > 1e-3 * glm::length(e1) * glm::length(e2)) {
                targets_.push_back(i);
            }
        }
    }

    // Origins anywhere in and around the scene, directions anywhere.
    void add_random(int count) {
        for (int i = 0; i < count; ++i) {
            add(centre_ + 1.5 * radius_ * in_cube(), unit_vector());
        }
    }
    // At a point inside a triangle (or whatever lies in front of it).
    void add_aimed(int count) {
        for (int i = 0; i < count; ++i) {
            const glm::dvec3 target = point_on_triangle();
            const glm::dvec3 origin = centre_ + 1.5 * radius_ * in_cube();
            if (glm::length(target - origin) > 0.0) {
                add(origin, glm::normalize(target - origin));
            }
        }
    }
    // Along an axis through a point on a triangle: direction components of
    // exactly zero.
    void add_axis_aligned(int count) {
        for (int i = 0; i < count; ++i) {
            glm::dvec3 direction(0.0);
            direction[i % 3] = (i / 3) % 2 == 0 ? 1.0 : -1.0;
            const glm::dvec3 target = point_on_triangle();
            add(target - direction * radius_ * uniform(0.5, 2.0), direction);
        }
    }
    // Nearly in a triangle's plane, at a point on it.
    void add_grazing(int count) {
        for (int i = 0; i < count; ++i) {
            const Triangle& triangle = pick_triangle();
            const glm::dvec3 e1 = glm::dvec3(triangle.pos1) - glm::dvec3(triangle.pos0);
            const glm::dvec3 e2 = glm::dvec3(triangle.pos2) - glm::dvec3(triangle.pos0);
            const glm::dvec3 normal = glm::cross(e1, e2);
            if (!(glm::length(normal) > 0.0) || !(glm::length(e1) > 0.0)) {
                continue;
            }
            const glm::dvec3 along = glm::normalize(e1);
            const double tilt = uniform(1e-3, 3e-2) * (uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0);
            const glm::dvec3 direction = glm::normalize(along + tilt * glm::normalize(normal));
            const glm::dvec3 target = point_on(triangle);
            add(target - direction * radius_ * uniform(0.2, 1.0), direction);
        }
    }
    // From outside the scene's bounding sphere, pointing away from it.
    void add_misses(int count) {
        for (int i = 0; i < count; ++i) {
            const glm::dvec3 outward = unit_vector();
            glm::dvec3 direction = unit_vector();
            if (glm::dot(direction, outward) < 0.0) {
                direction = -direction;
            }
            add(centre_ + 3.0 * radius_ * outward, direction);
        }
    }
    // Aimed rays whose maximum distance ends just before, or just after, the
    // nearest hit: the first must not report it, the second must.
    void add_cut_short(int count) {
        for (int i = 0; i < count; ++i) {
            const glm::dvec3 target = point_on_triangle();
            const glm::dvec3 origin = centre_ + 1.5 * radius_ * in_cube();
            if (!(glm::length(target - origin) > 0.0)) {
                continue;
            }
            ProbeRay ray = make(origin, glm::normalize(target - origin));
            const ReferenceHit reference(triangles_, ray);
            if (!reference.surely_hits()) {
                continue;
            }
            const auto t = static_cast<float>(reference.nearest_distance());
            ray.t_max = t * (1.0f - 1e-3f);
            rays_.push_back(ray);
            ray.t_max = t * (1.0f + 1e-3f);
            rays_.push_back(ray);
            ray.any_hit = 1;  // a shadow ray that ends past the hit
            rays_.push_back(ray);
            ray.t_max = t * (1.0f - 1e-3f);  // and one that stops short
            rays_.push_back(ray);
        }
    }
    // Every kind, the mix the reference tests use.
    void add_every_kind(int per_kind) {
        add_random(per_kind);
        add_aimed(per_kind);
        add_axis_aligned(per_kind);
        add_grazing(per_kind);
        add_misses(per_kind);
        add_cut_short(per_kind / 2);
    }

    void add(const glm::dvec3& origin, const glm::dvec3& direction) {
        rays_.push_back(make(origin, direction));
    }
    const std::vector<ProbeRay>& rays() const { return rays_; }

  private:
    static ProbeRay make(const glm::dvec3& origin, const glm::dvec3& direction) {
        ProbeRay ray;
        ray.origin = glm::vec3(origin);
        ray.direction = glm::vec3(direction);
        return ray;
    }
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    glm::dvec3 in_cube() { return {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}; }
    glm::dvec3 unit_vector() {
        for (;;) {
            const glm::dvec3 v = in_cube();
            const double length = glm::length(v);
            if (length > 1e-3 && length <= 1.0) {
                return v / length;
            }
        }
    }
    const Triangle& pick_triangle() {
        if (targets_.empty()) {
            return triangles_.front();
        }
        const auto last = static_cast<uint32_t>(targets_.size() - 1);
        return triangles_[targets_[std::uniform_int_distribution<uint32_t>(0, last)(rng_)]];
    }
    // A point well inside the triangle: uniform over it, then drawn a tenth
    // of the way to the centroid, clear of every edge's slack.
    glm::dvec3 point_on(const Triangle& triangle) {
        double a = uniform(0.0, 1.0);
        double b = uniform(0.0, 1.0);
        if (a + b > 1.0) {
            a = 1.0 - a;
            b = 1.0 - b;
        }
        a = 0.9 * a + 0.1 / 3.0;
        b = 0.9 * b + 0.1 / 3.0;
        const glm::dvec3 p0(triangle.pos0);
        return p0 + a * (glm::dvec3(triangle.pos1) - p0) + b * (glm::dvec3(triangle.pos2) - p0);
    }
    glm::dvec3 point_on_triangle() { return point_on(pick_triangle()); }

    const std::vector<Triangle>& triangles_;
    std::vector<uint32_t> targets_;
    std::mt19937 rng_;
    glm::dvec3 lo_{0.0};
    glm::dvec3 hi_{0.0};
    glm::dvec3 centre_{0.0};
    double radius_ = 1.0;
    std::vector<ProbeRay> rays_;
};

// Casts `rays` through the GPU traversal over `bvh` (uploaded for the
// purpose) and compares every answer with the brute-force one.
inline TraversalReport trace_against_reference(TraversalProbe& probe, const BVH& bvh,
                                               const std::vector<ProbeRay>& rays) {
    UploadedBvh uploaded(bvh);
    probe.load(rays);
    probe.dispatch(static_cast<uint32_t>(bvh.get_nodes().size()));
    return compare_with_reference(triangles_in_record_order(bvh), rays, probe.hits());
}

}  // namespace slv::test
