#include "core/bvh/bvh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

TEST(BvhBuild, RefusesSceneWithoutTriangles) {
    const MeshList cases[] = {{}, {make_mesh({make_vertex({0, 0, 0})}, {})}};
    for (const MeshList& meshes : cases) {
        BVH bvh;
        LogCapture log;
        EXPECT_FALSE(bvh.build(meshes));
        EXPECT_EQ(log.count("No triangles to build BVH"), 1);
        EXPECT_TRUE(bvh.get_nodes().empty());
        EXPECT_TRUE(bvh.get_triangles().empty());
        EXPECT_TRUE(bvh.get_triangle_indices().empty());
    }
}

TEST(BvhBuild, OneTriangleIsARootLeaf) {
    BVH bvh;
    LogCapture log;
    ASSERT_TRUE(bvh.build({triangles_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})}));
    EXPECT_TRUE(log.contains("Building BVH..."));
    EXPECT_TRUE(log.contains("BVH built: 1 nodes, 1 triangles"));
    ASSERT_EQ(bvh.get_nodes().size(), 1u);
    const BVHNode& root = bvh.get_nodes()[0];
    EXPECT_EQ(root.left_first, 0u);
    EXPECT_EQ(root.triangle_count, 1u);
    EXPECT_EQ(root.bounds_min, glm::vec3(0, 0, 0));
    EXPECT_EQ(root.bounds_max, glm::vec3(1, 1, 0));
}

TEST(BvhBuild, ThreeTrianglesGiveFiveNodes) {
    BVH bvh;
    LogCapture log;
    ASSERT_TRUE(bvh.build({triangles_mesh({{0, 0, 0},
                                           {1, 0, 0},
                                           {0, 1, 0},  //
                                           {5, 0, 0},
                                           {6, 0, 0},
                                           {5, 1, 0},  //
                                           {9, 0, 0},
                                           {9, 1, 0},
                                           {9, 0, 1}})}));
    EXPECT_TRUE(log.contains("BVH built: 5 nodes, 3 triangles"));
    EXPECT_EQ(expect_well_formed(bvh), 1u);
}

// The far-apart pair: the split plane falls between them, and the centroid
// strictly below it goes left, whatever the input order.
TEST(BvhBuild, SmallerCentroidGoesLeft) {
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangles_mesh({{100, 0, 0},
                                           {101, 0, 0},
                                           {100, 1, 0},  //
                                           {-100, 0, 0},
                                           {-99, 0, 0},
                                           {-100, 1, 0}})}));
    const auto& nodes = bvh.get_nodes();
    ASSERT_EQ(nodes.size(), 3u);
    const BVHNode& left = nodes[nodes[0].left_first];
    ASSERT_TRUE(left.is_leaf());
    const Triangle& t = bvh.get_triangles()[bvh.get_triangle_indices()[left.left_first]];
    EXPECT_LT(t.get_centroid().x, 0.0f);
    EXPECT_EQ(left.bounds_min, glm::vec3(-100, 0, 0));
}

TEST(BvhBuild, CoincidentCentroidsEndInSingleTriangleLeaves) {
    std::vector<glm::vec3> corners;
    for (int i = 0; i < 64; ++i) {
        // Different triangles, one centroid (1, 1, 1).
        const float s = static_cast<float>(i);
        corners.insert(corners.end(), {{1 - s, 1, 1}, {1 + s, 1 + s, 1}, {1, 1 - s, 1}});
    }
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangles_mesh(corners)}));
    EXPECT_EQ(bvh.get_nodes().size(), 127u);
    EXPECT_EQ(expect_well_formed(bvh), 1u);
    expect_same_as_literal(bvh, {triangles_mesh(corners)});
}

TEST(BvhBuild, IdentityTransformKeepsPositionsAndRenormalises) {
    const auto mesh = make_mesh({make_vertex({1, 2, 3}, {0, 0, 2}, {0.25f, 0.5f}, {3, 0, 0}),
                                 make_vertex({4, 5, 6}, {0, 3, 0}, {1, 0}, {0, 0, 5}),
                                 make_vertex({7, 8, 10}, {4, 0, 0}, {0, 1}, {0, 2, 0})},
                                {0, 1, 2}, 3);
    BVH bvh;
    ASSERT_TRUE(bvh.build({mesh}));
    const Triangle& t = bvh.get_triangles()[0];
    EXPECT_EQ(t.pos0, glm::vec3(1, 2, 3));
    EXPECT_EQ(t.pos1, glm::vec3(4, 5, 6));
    EXPECT_EQ(t.pos2, glm::vec3(7, 8, 10));
    EXPECT_EQ(t.normal0, glm::vec3(0, 0, 1));
    EXPECT_EQ(t.normal1, glm::vec3(0, 1, 0));
    EXPECT_EQ(t.normal2, glm::vec3(1, 0, 0));
    EXPECT_EQ(t.tangent0, glm::vec3(1, 0, 0));
    EXPECT_EQ(t.tangent1, glm::vec3(0, 0, 1));
    EXPECT_EQ(t.tangent2, glm::vec3(0, 1, 0));
    EXPECT_EQ(t.uv0, glm::vec2(0.25f, 0.5f));
    EXPECT_EQ(t.material_index, 3);
}

TEST(BvhBuild, ProjectiveTransformDividesByW) {
    glm::mat4 transform(1.0f);
    transform[0][3] = 1.0f;  // w = x + 1
    transform[1][1] = 2.0f;  // y doubled; its normal shrinks and is renormalised
    const auto mesh = make_mesh(
        {make_vertex({1, 1, 1}, {0, 1, 0}), make_vertex({3, 0, 0}), make_vertex({0, 2, 4})},
        {0, 1, 2}, 0, transform);
    BVH bvh;
    ASSERT_TRUE(bvh.build({mesh}));
    const Triangle& t = bvh.get_triangles()[0];
    EXPECT_EQ(t.pos0, glm::vec3(0.5f, 1.0f, 0.5f));
    EXPECT_EQ(t.pos1, glm::vec3(0.75f, 0.0f, 0.0f));
    EXPECT_EQ(t.pos2, glm::vec3(0.0f, 4.0f, 4.0f));
    EXPECT_NEAR(glm::length(t.normal0), 1.0f, 1e-6f);
    EXPECT_NEAR(t.normal0.y, 1.0f, 1e-6f);
}

TEST(BvhBuild, MortonOrderSortsTrianglesAlongTheCurve) {
    // Four triangles in the corners of a square, given in reverse curve order.
    std::vector<glm::vec3> corners;
    const glm::vec2 cells[] = {{9, 9}, {0, 9}, {9, 0}, {0, 0}};
    for (const glm::vec2& c : cells) {
        corners.insert(corners.end(), {{c.x, c.y, 0}, {c.x + 1, c.y, 0}, {c.x, c.y + 1, 0}});
    }
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangles_mesh(corners)}));
    const auto& t = bvh.get_triangles();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].pos0, glm::vec3(0, 0, 0));
    EXPECT_EQ(t[1].pos0, glm::vec3(9, 0, 0));  // x has the least weight
    EXPECT_EQ(t[2].pos0, glm::vec3(0, 9, 0));
    EXPECT_EQ(t[3].pos0, glm::vec3(9, 9, 0));
}

TEST(BvhBuild, RebuildStartsFromScratch) {
    std::mt19937 rng(11);
    const MeshList big = {random_mesh(rng, 300), random_mesh(rng, 200)};
    const MeshList small = {random_mesh(rng, 7)};
    BVH bvh;
    ASSERT_TRUE(bvh.build(big));
    const std::vector<BVHNode> first = bvh.get_nodes();
    const std::vector<Triangle> first_triangles = bvh.get_triangles();
    ASSERT_TRUE(bvh.build(big));
    EXPECT_TRUE(same_bytes(bvh.get_nodes(), first));
    EXPECT_TRUE(same_bytes(bvh.get_triangles(), first_triangles));
    ASSERT_TRUE(bvh.build(small));
    EXPECT_EQ(bvh.get_nodes().size(), 13u);
    EXPECT_EQ(bvh.get_triangles().size(), 7u);
    EXPECT_FALSE(bvh.build({}));
    EXPECT_TRUE(bvh.get_nodes().empty());
    bvh.clear();
    EXPECT_TRUE(bvh.empty());
}

// Every node of thousands of random trees, compared with the literal
// one-pass-per-plane builder: same Morton order, same planes and tie rule,
// same sides, same fallbacks, same node numbering, same bounds bits.
TEST(BvhBuild, MatchesLiteralBuilderOnRandomMeshes) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const uint32_t size = 1 + static_cast<uint32_t>(std::pow(
                                      300.0f, std::uniform_real_distribution<float>(0, 1)(rng)));
        MeshList meshes = {random_mesh(rng, size)};
        if (round % 4 == 0) {
            meshes.push_back(random_mesh(rng, size / 2 + 1));
        }
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        size_t triangles = 0;
        for (const auto& mesh : meshes) {
            triangles += mesh->get_indices().size() / 3;
        }
        ASSERT_EQ(bvh.get_nodes().size(), 2 * triangles - 1) << "round " << round;
        if (round % 10 == 0) {
            EXPECT_EQ(expect_well_formed(bvh), 1u) << "round " << round;
        }
        expect_same_as_literal(bvh, meshes);
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round << ", " << triangles << " triangles";
        }
    }
}

TEST(BvhBuild, MatchesLiteralBuilderOnSphereAndRoom) {
    const MeshList scenes[] = {gleamroom_meshes(), {uv_sphere_of(4000)}, {noisy_terrain(30)}};
    for (const MeshList& meshes : scenes) {
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        expect_same_as_literal(bvh, meshes);
    }
    BVH room;
    ASSERT_TRUE(room.build(gleamroom_meshes()));
    EXPECT_EQ(room.get_triangles().size(), 1048u);
    EXPECT_EQ(room.get_nodes().size(), 2095u);
}

// Input the contract excludes is skipped, never read out of bounds: one
// warning per mesh, the good triangles still built.
TEST(BvhBuild, SkipsMalformedTrianglesWithOneWarningPerMesh) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Vertex> vertices = {make_vertex({0, 0, 0}), make_vertex({1, 0, 0}),
                                          make_vertex({0, 1, 0}), make_vertex({nan, 0, 0}),
                                          make_vertex({0, inf, 0})};
    glm::mat4 w_zero(1.0f);
    w_zero[3][3] = 0.0f;  // the origin goes to infinity
    const MeshList meshes = {
        make_mesh(vertices, {0, 1, 2, 0, 1}),              // two trailing indices
        make_mesh(vertices, {0, 1, 2, 0, 1, 9, 7, 0, 1}),  // out of range
        make_mesh(vertices, {0, 1, 2, 0, 1, 3, 4, 1, 2}),  // NaN and infinity
        nullptr,
        make_mesh(vertices, {0, 1, 2}, 0, w_zero),
        make_mesh(vertices, {1, 2, 0}),  // clean
    };
    BVH bvh;
    LogCapture log;
    ASSERT_TRUE(bvh.build(meshes));
    EXPECT_EQ(bvh.get_triangles().size(), 4u);
    EXPECT_EQ(bvh.get_nodes().size(), 7u);
    EXPECT_EQ(log.count("Mesh 0: skipped 0 triangles"), 1);
    EXPECT_EQ(log.count("and 2 trailing indices"), 1);
    EXPECT_EQ(log.count("Mesh 1: skipped 2 triangles (2 with out-of-range indices"), 1);
    EXPECT_EQ(
        log.count("Mesh 2: skipped 2 triangles (0 with out-of-range indices, 2 with non-finite"),
        1);
    EXPECT_EQ(log.count("Mesh 3 is empty"), 1);
    EXPECT_EQ(log.count("Mesh 4: skipped 1 triangles"), 1);
    EXPECT_FALSE(log.contains("Mesh 5"));
    expect_well_formed(bvh);

    BVH nothing_left;
    EXPECT_FALSE(nothing_left.build({make_mesh(vertices, {3, 4, 0, 5})}));
    EXPECT_TRUE(nothing_left.empty());
}

}  // namespace
}  // namespace slv::test
