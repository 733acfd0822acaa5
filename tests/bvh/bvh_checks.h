#pragma once

// Structural checks every built hierarchy must pass, and a byte comparison
// against the literal reference builder.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bvh_test_meshes.h"
#include "core/bvh/bvh.h"
#include "literal_bvh.h"

namespace slv::test {

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline bool encloses(const BVHNode& node, const glm::vec3& p) {
    return glm::all(glm::lessThanEqual(node.bounds_min, p)) &&
           glm::all(glm::lessThanEqual(p, node.bounds_max));
}

// Walks the tree from the root: children adjacent and in range, every leaf
// range inside the index list and every index used by exactly one leaf, every
// node's bounds around all vertices beneath it. Returns the largest leaf size.
inline uint32_t expect_well_formed(const BVH& bvh) {
    const auto& nodes = bvh.get_nodes();
    const auto& triangles = bvh.get_triangles();
    const auto& indices = bvh.get_triangle_indices();
    EXPECT_EQ(indices.size(), triangles.size());
    std::vector<int> index_uses(indices.size(), 0);
    std::vector<int> triangle_uses(triangles.size(), 0);
    std::vector<int> node_visits(nodes.size(), 0);
    uint32_t largest_leaf = 0;
    // (node, ancestors) pairs: the bounds of every ancestor must hold the leaf.
    std::vector<std::vector<uint32_t>> stack{{0}};
    while (!stack.empty()) {
        std::vector<uint32_t> path = stack.back();
        stack.pop_back();
        const uint32_t n = path.back();
        if (n >= nodes.size()) {
            ADD_FAILURE() << "child index " << n << " past the node list";
            continue;
        }
        ++node_visits[n];
        const BVHNode& node = nodes[n];
        if (!node.is_leaf()) {
            stack.push_back(path);
            stack.back().push_back(node.left_first);
            stack.push_back(path);
            stack.back().push_back(node.left_first + 1);
            continue;
        }
        largest_leaf = std::max(largest_leaf, node.triangle_count);
        if (static_cast<size_t>(node.left_first) + node.triangle_count > indices.size()) {
            ADD_FAILURE() << "leaf " << n << " reads past the triangle list";
            continue;
        }
        for (uint32_t k = 0; k < node.triangle_count; ++k) {
            ++index_uses[node.left_first + k];
            const uint32_t t = indices[node.left_first + k];
            if (t >= triangles.size()) {
                ADD_FAILURE() << "leaf " << n << " names triangle " << t;
                continue;
            }
            ++triangle_uses[t];
            for (const uint32_t ancestor : path) {
                EXPECT_TRUE(encloses(nodes[ancestor], triangles[t].pos0) &&
                            encloses(nodes[ancestor], triangles[t].pos1) &&
                            encloses(nodes[ancestor], triangles[t].pos2))
                    << "node " << ancestor << " misses a vertex of triangle " << t;
            }
        }
    }
    for (size_t i = 0; i < index_uses.size(); ++i) {
        EXPECT_EQ(index_uses[i], 1) << "position " << i << " of the leaf order";
        EXPECT_EQ(triangle_uses[i], 1) << "triangle " << i;
    }
    for (size_t i = 0; i < node_visits.size(); ++i) {
        EXPECT_EQ(node_visits[i], 1) << "node " << i << " reached " << node_visits[i] << " times";
    }
    return largest_leaf;
}

// The engine's builder and the literal one must agree to the byte: every split
// decision of every node (axis, plane, sides, fallbacks) shows in these lists.
inline void expect_same_as_literal(const BVH& bvh, const MeshList& meshes) {
    LiteralBvh literal;
    ASSERT_TRUE(literal.build(meshes));
    ASSERT_EQ(bvh.get_nodes().size(), literal.nodes.size());
    EXPECT_TRUE(same_bytes(bvh.get_triangles(), literal.triangles)) << "triangle list differs";
    EXPECT_TRUE(same_bytes(bvh.get_triangle_indices(), literal.triangle_indices))
        << "leaf order differs";
    for (size_t i = 0; i < literal.nodes.size(); ++i) {
        if (std::memcmp(&bvh.get_nodes()[i], &literal.nodes[i], sizeof(BVHNode)) != 0) {
            ADD_FAILURE() << "first differing node " << i;
            break;
        }
    }
}

}  // namespace slv::test
