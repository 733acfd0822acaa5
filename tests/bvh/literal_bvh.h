/*
 * Flattens meshes into transformed triangles, then splits ranges of an index list until each range
 * becomes a leaf of a flat node array. The three public vectors belong together: an interior
 * node's left_first is the index of its left child, with the right child next to it, while a
 * leaf's left_first is a position in triangle_indices, which in turn names a triangle. Triangles
 * are reordered at most once, before splitting; from then on only the index list is permuted.
 * kEarlierRevision switches the sort, the cost formula, the leaf size and the stopping rule
 * together at compile time.
 */
#pragma once

// A deliberately literal BVH builder: every step exactly as the algorithm is
// written down, with one pass over the node's triangles per candidate plane
// (45 per node), every vertex read through the index list, plain recursion.
// It is the yardstick the engine's builder is checked and timed against and
// lives only in test and benchmark code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/bvh/aabb.h"
#include "core/bvh/bvh_node.h"
#include "core/bvh/triangle.h"
#include "scene/mesh.h"
#include "util/revision.h"

namespace slv::test {

class LiteralBvh {
  public:
    // Returns false with all three vectors empty if the meshes hold no full triangle. The pointers
    // are dereferenced unchecked, so none may be null.
    bool build(const std::vector<std::shared_ptr<Mesh>>& meshes) {
        nodes.clear();
        triangles.clear();
        triangle_indices.clear();
        for (const auto& mesh : meshes) {
            extract(*mesh);
        }
        if (triangles.empty()) {
            return false;
        }
        if constexpr (!kEarlierRevision) {
            sort_by_morton();
        }
        const uint32_t n = static_cast<uint32_t>(triangles.size());
        for (uint32_t i = 0; i < n; ++i) {
            triangle_indices.push_back(i);
        }
        // A binary tree with n non-empty leaves has at most 2n - 1 nodes: 5 triangles need no more
        // than 9. n is at least 1 here, so the subtraction cannot wrap.
        nodes.reserve(2 * static_cast<size_t>(n) - 1);
        nodes.push_back(BVHNode{});
        build_node(0, 0, n);
        return true;
    }

    std::vector<BVHNode> nodes;
    std::vector<Triangle> triangles;
    std::vector<uint32_t> triangle_indices;

  private:
    static constexpr float kMax = std::numeric_limits<float>::max();

    void extract(const Mesh& mesh) {
        const glm::mat4 m = mesh.get_transform();
        // The inverse transpose keeps normals perpendicular to their surface under non-uniform
        // scaling.
        const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(m)));
        const auto& v = mesh.get_vertices();
        const auto& idx = mesh.get_indices();
        auto position = [&](uint32_t i) {
            const glm::vec4 p = m * glm::vec4(v[i].position, 1.0f);
            return glm::vec3(p) / p.w;
        };
        // Testing i + 2 drops an incomplete last triple (7 indices give two triangles) and avoids
        // the unsigned wrap that size() - 2 would have on an empty list.
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
            Triangle t;
            t.pos0 = position(idx[i]);
            t.pos1 = position(idx[i + 1]);
            t.pos2 = position(idx[i + 2]);
            t.normal0 = glm::normalize(nm * v[idx[i]].normal);
            t.normal1 = glm::normalize(nm * v[idx[i + 1]].normal);
            t.normal2 = glm::normalize(nm * v[idx[i + 2]].normal);
            t.uv0 = v[idx[i]].tex_coord;
            t.uv1 = v[idx[i + 1]].tex_coord;
            t.uv2 = v[idx[i + 2]].tex_coord;
            t.tangent0 = glm::normalize(nm * v[idx[i]].tangent);
            t.tangent1 = glm::normalize(nm * v[idx[i + 1]].tangent);
            t.tangent2 = glm::normalize(nm * v[idx[i + 2]].tangent);
            t.material_index = static_cast<int32_t>(mesh.get_material());
            triangles.push_back(t);
        }
    }

    // Puts two zero bits between neighbouring bits of a value up to 1023. For x = 3 the first
    // three steps leave 3; the last gives 3 * 5 = 15, masked to 9 = 0b1001.
    static uint32_t spread(uint32_t x) {
        x = (x * 0x10001u) & 0xff0000ffu;
        x = (x * 0x101u) & 0x300f00fu;
        x = (x * 0x11u) & 0x30c30c3u;
        x = (x * 5u) & 0x9249249u;
        return x;
    }

    // Moves the triangles themselves, so it has to run before build_node hands out ranges that
    // refer to them.
    void sort_by_morton() {
        AABB box;
        for (const Triangle& t : triangles) {
            box.expand(t.pos0);
            box.expand(t.pos1);
            box.expand(t.pos2);
        }
        const glm::vec3 pad = 0.001f * (box.max - box.min);
        const glm::vec3 lo = box.min - pad;
        // The small constant keeps a flat axis from dividing by zero. For an axis from 0 to 10, lo
        // is -0.01 and scale about 102.1, so a centroid at 5 gives 511.5, cell 511.
        const glm::vec3 scale = 1023.0f / ((box.max + pad) - lo + 1e-6f);
        struct Entry {
            uint32_t code;
            uint64_t index;
        };
        std::vector<Entry> entries;
        for (size_t i = 0; i < triangles.size(); ++i) {
            const glm::vec3 q = (triangles[i].get_centroid() - lo) * scale;
            uint32_t qi[3];
            for (int a = 0; a < 3; ++a) {
                // Truncate as a signed value, then clamp (q may be just below 0).
                // A NaN (a scene box whose extent overflowed) goes to cell 0.
                const float value = std::isnan(q[a]) ? 0.0f : q[a];
                // Limits the float first, because converting one outside the int range is
                // undefined. Both limits lie outside 0..1023, so the integer clamp still decides:
                // 1e9 becomes 2048, then 1023.
                const float clamped = std::min(std::max(value, -1.0f), 2048.0f);
                qi[a] = static_cast<uint32_t>(std::clamp(static_cast<int>(clamped), 0, 1023));
            }
            // Cell (2, 1, 3) gives 0b100100 for z, 0b000010 for y and 0b001000 for x, together
            // 0b101110.
            entries.push_back({(spread(qi[2]) << 2) | (spread(qi[1]) << 1) | spread(qi[0]), i});
        }
        // Ties by original position, the deterministic order the engine keeps.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.code != b.code ? a.code < b.code : a.index < b.index;
        });
        std::vector<Triangle> sorted;
        for (const Entry& e : entries) {
            sorted.push_back(triangles[e.index]);
        }
        triangles = sorted;
    }

    // Here i is a position in the index list, not a triangle number; partitioning changes which
    // triangle it yields.
    const Triangle& tri(uint32_t i) const { return triangles[triangle_indices[i]]; }

    AABB bounds(uint32_t start, uint32_t count) const {
        AABB box;
        for (uint32_t i = start; i < start + count; ++i) {
            box.expand(tri(i).pos0);
            box.expand(tri(i).pos1);
            box.expand(tri(i).pos2);
        }
        return box;
    }

    AABB centroid_bounds(uint32_t start, uint32_t count) const {
        AABB box;
        for (uint32_t i = start; i < start + count; ++i) {
            box.expand(tri(i).get_centroid());
        }
        return box;
    }

    // Returns kMax, with axis and position both zero, if no plane separates the centroids. The
    // strict comparison lets the first of equally cheap planes win, so lower axes and lower planes
    // take precedence.
    float find_best_split(uint32_t start, uint32_t count, int& axis, float& position) const {
        axis = 0;
        position = 0.0f;
        float best = kMax;
        const AABB cb = centroid_bounds(start, count);
        const float area = bounds(start, count).surface_area();
        for (int a = 0; a < 3; ++a) {
            const float extent = cb.max[a] - cb.min[a];
            if (extent < 1e-4f) {
                continue;
            }
            for (int i = 1; i <= 15; ++i) {
                // Planes sit at sixteenths of the centroid extent, ends left out: a range of 0 to
                // 8 is tried at 0.5, 1.0 and so on up to 7.5.
                const float candidate = cb.min[a] + extent * (static_cast<float>(i) * 0.0625f);
                AABB left;
                AABB right;
                uint32_t nl = 0;
                uint32_t nr = 0;
                for (uint32_t k = start; k < start + count; ++k) {
                    const Triangle& t = tri(k);
                    // A centroid exactly on the plane goes right, matching the strict test in
                    // build_node, so the partition reproduces the sides costed here.
                    AABB& side = candidate > t.get_centroid()[a] ? left : right;
                    (candidate > t.get_centroid()[a] ? nl : nr)++;
                    side.expand(t.pos0);
                    side.expand(t.pos1);
                    side.expand(t.pos2);
                }
                if (nl == 0 || nr == 0) {
                    continue;
                }
                const float weighted = static_cast<float>(nl) * left.surface_area() +
                                       static_cast<float>(nr) * right.surface_area();
                float cost = weighted;
                if constexpr (!kEarlierRevision) {
                    // With area 10, two triangles in a box of area 2 and three in one of area 4,
                    // weighted is 16 and the cost 2.6, below the leaf cost of 5 used in
                    // build_node. A node without area costs 1 at every plane, which avoids the
                    // division.
                    cost = area <= 0.0f ? 1.0f : 1.0f + weighted / area;
                }
                if (cost < best) {
                    best = cost;
                    axis = a;
                    position = candidate;
                }
            }
        }
        return best;
    }

    // Recurses into the left part and loops on the right one, so all nodes below the left child
    // are appended before any below the right. count is never zero: build rejects an empty scene
    // and each split leaves both sides occupied.
    void build_node(uint32_t node, uint32_t start, uint32_t count) {
        for (;;) {
            const AABB box = bounds(start, count);
            nodes[node].bounds_min = box.min;
            nodes[node].bounds_max = box.max;
            const uint32_t leaf_size = kEarlierRevision ? 4 : 1;
            if (count <= leaf_size) {
                nodes[node].left_first = start;
                nodes[node].triangle_count = count;
                return;
            }
            int axis = 0;
            float position = 0.0f;
            const float cost = find_best_split(start, count, axis, position);
            if constexpr (kEarlierRevision) {
                // The cost is not divided by the node's area in this revision, so the leaf cost is
                // multiplied by it instead. A leaf made here can hold more than four triangles.
                if (cost == kMax || cost >= box.surface_area() * static_cast<float>(count)) {
                    nodes[node].left_first = start;
                    nodes[node].triangle_count = count;
                    return;
                }
            } else if (cost == kMax || cost >= static_cast<float>(count)) {
                // This revision keeps splitting down to single triangles even when no plane pays.
                // It halves the first axis with enough centroid spread; without one, axis and
                // position stay as find_best_split set them.
                const AABB cb = centroid_bounds(start, count);
                for (int a = 0; a < 3; ++a) {
                    if (cb.max[a] - cb.min[a] > 1e-4f) {
                        axis = a;
                        position = (cb.min[a] + cb.max[a]) * 0.5f;
                        break;
                    }
                }
            }
            uint32_t left = 0;
            for (uint32_t i = start; i < start + count; ++i) {
                if (tri(i).get_centroid()[axis] < position) {
                    // start + left is the first slot not yet claimed by the left side. Centroids
                    // 1, 5, 2 split at 3 become 1, 2, 5 with left = 2.
                    std::swap(triangle_indices[i], triangle_indices[start + left]);
                    ++left;
                }
            }
            if (left == 0 || left == count) {
                // An empty side would leave the other with the same range again and the loop would
                // not end. Five triangles are cut into 2 and 3 by list order.
                left = count / 2;
            }
            // Both children are appended before descending, which keeps them adjacent; the right
            // one is reached as first + 1.
            const uint32_t first = static_cast<uint32_t>(nodes.size());
            nodes[node].left_first = first;
            nodes[node].triangle_count = 0;
            nodes.push_back(BVHNode{});
            nodes.push_back(BVHNode{});
            build_node(first, start, left);
            node = first + 1;
            start += left;
            count -= left;
        }
    }
};

}  // namespace slv::test
