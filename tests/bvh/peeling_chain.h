#pragma once

// A mesh whose BVH, in both engine revisions, peels off one triangle per
// level, and a ray that walks that tree to the bottom with one far subtree
// waiting on the traversal stack per level: the shape that needs the deepest
// stack a tree of its depth can need.
//
// Triangle k lies flat in the plane where coordinate a = k % 3 equals
// d_k = 2^40 / 1.3^k, its corners spread over +-1.5 d_k on the two other
// axes around a centroid on the axis. Each triangle's box dwarfs the boxes of
// all later ones, so the split that pays most at every level cuts off the
// outermost triangle alone (the earlier engine's cost and the current one's
// agree), and the distances stay well inside float range for the 120
// triangles the tests need.
//
// The ray from the origin along (1, 1, 1) meets the plane of triangle k at
// (d_k, d_k) in the other two coordinates: inside the triangle's box, so every
// peeled triangle is a far child pushed on the stack while the traversal goes
// on into the rest (whose box holds the origin). Whether it meets the
// triangle itself is up to the triangle's shape: "facing" triangles are the
// point reflection of the others through their centroid, with the same box
// and centroid, so the tree does not depend on which triangles face the ray.

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <glm/glm.hpp>

#include "bvh/bvh_test_meshes.h"
#include "core/bvh/bvh.h"

namespace slv::test {

inline float peeling_chain_distance(int k) {
    return static_cast<float>(std::ldexp(1.0, 40) * std::pow(1.3, -k));
}

// `facing`: the triangles the chain ray meets.
inline std::shared_ptr<Mesh> peeling_chain_mesh(int triangle_count, const std::set<int>& facing) {
    std::vector<glm::vec3> corners;
    for (int k = 0; k < triangle_count; ++k) {
        const int a = k % 3;
        const int b = (k + 1) % 3;
        const int c = (k + 2) % 3;
        const float d = peeling_chain_distance(k);
        const float spread = 1.5f * d;
        // Seen along axis a: the ray passes (d, d), which lies inside the
        // triangle (spread, spread), (-spread, 0), (0, -spread) and outside
        // its reflection.
        const float sign = facing.count(k) != 0 ? 1.0f : -1.0f;
        const glm::vec2 shape[3] = {{spread, spread}, {-spread, 0.0f}, {0.0f, -spread}};
        for (const glm::vec2& corner : shape) {
            glm::vec3 p(0.0f);
            p[a] = d;
            p[b] = sign * corner.x;
            p[c] = sign * corner.y;
            corners.push_back(p);
        }
    }
    return triangles_mesh(corners);
}

// The ray that walks the chain to its bottom.
inline glm::vec3 peeling_chain_direction() { return glm::normalize(glm::vec3(1.0f)); }

// The chain triangle in a leaf, told by the plane its flat box lies in.
inline int peeling_chain_triangle(const BVHNode& leaf) {
    for (int a = 0; a < 3; ++a) {
        if (leaf.bounds_min[a] == leaf.bounds_max[a]) {
            for (int k = a; k < 200; k += 3) {
                if (peeling_chain_distance(k) == leaf.bounds_min[a]) {
                    return k;
                }
            }
        }
    }
    return -1;
}

// The triangle the chain ray's walk pushes last, at the deepest interior
// node: the farther child there. -1 if the tree is not a chain (some interior
// node without a leaf child).
inline int last_pushed_chain_triangle(const BVH& bvh) {
    const std::vector<BVHNode>& nodes = bvh.get_nodes();
    uint32_t node = 0;
    while (!nodes[node].is_leaf()) {
        const BVHNode& left = nodes[nodes[node].left_first];
        const BVHNode& right = nodes[nodes[node].left_first + 1];
        if (left.is_leaf() && right.is_leaf()) {
            // The bottom: the child farther along the ray is the one kept.
            const int l = peeling_chain_triangle(left);
            const int r = peeling_chain_triangle(right);
            return l < 0 ? r : r < 0 ? l : std::min(l, r);
        }
        if (!left.is_leaf() && !right.is_leaf()) {
            return -1;
        }
        node = left.is_leaf() ? nodes[node].left_first + 1 : nodes[node].left_first;
    }
    return -1;
}

}  // namespace slv::test
