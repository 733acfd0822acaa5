#include "core/bvh/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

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
    const std::vector<glm::vec3> corners = coincident_centroid_corners(64);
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
        const MeshList meshes = random_scene(rng, 300.0f, round % 4 == 0);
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

// Input the contract excludes is skipped, never read out of bounds: a mesh
// whose index list is not whole triangles goes as a whole (the raster pass
// refuses it too), a triangle with a non-finite corner alone; one warning
// per mesh, the good triangles still built.
TEST(BvhBuild, SkipsMalformedMeshesAndTrianglesWithOneWarningPerMesh) {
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
    EXPECT_EQ(bvh.get_triangles().size(), 2u);
    EXPECT_EQ(bvh.get_nodes().size(), 3u);
    EXPECT_EQ(log.count("Mesh 0: index count is not a multiple of three, skipping it"), 1);
    EXPECT_EQ(log.count("Mesh 1: index out of range, skipping it"), 1);
    EXPECT_EQ(log.count("Mesh 2: skipped 2 triangles with non-finite positions"), 1);
    EXPECT_EQ(log.count("Mesh 3 is empty"), 1);
    EXPECT_EQ(log.count("Mesh 4: skipped 1 triangles"), 1);
    EXPECT_FALSE(log.contains("Mesh 5"));
    expect_well_formed(bvh);

    BVH nothing_left;
    EXPECT_FALSE(nothing_left.build({make_mesh(vertices, {3, 4, 0})}));
    EXPECT_TRUE(nothing_left.empty());
    EXPECT_EQ(nothing_left.get_depth(), 0u);
}

// Rebuilding the same faulty scene (every camera move does) repeats no
// warning; a fault that changes, or comes back after a clean build, is
// reported again.
TEST(BvhBuild, RepeatsAWarningOnlyWhenItsConditionChanges) {
    const std::vector<Vertex> vertices = {make_vertex({0, 0, 0}), make_vertex({1, 0, 0}),
                                          make_vertex({0, 1, 0})};
    const auto good = make_mesh(vertices, {0, 1, 2});
    const MeshList faulty = {good, nullptr};
    const MeshList other_fault = {nullptr, good};
    struct Build {
        const MeshList* meshes;
        int warnings;
    };
    const MeshList clean = {good};
    const Build builds[] = {{&faulty, 1},      {&faulty, 0}, {&faulty, 0},
                            {&other_fault, 1}, {&clean, 0},  {&other_fault, 1}};
    BVH bvh;
    int index = 0;
    for (const Build& build : builds) {
        LogCapture log;
        ASSERT_TRUE(bvh.build(*build.meshes));
        EXPECT_EQ(log.count("[warning]"), build.warnings) << "build " << index;
        ++index;
    }
    LogCapture log;
    EXPECT_FALSE(bvh.build({}));
    EXPECT_FALSE(bvh.build({}));
    EXPECT_EQ(log.count("No triangles to build BVH"), 1);
}

// A zero normal or a singular model matrix must not put NaN into the
// triangle records: those corners take the triangle's plane, and their
// tangents a unit vector in it.
TEST(BvhBuild, CornersWithoutAUsableNormalTakeTheTrianglePlane) {
    glm::mat4 flatten(1.0f);
    flatten[2][2] = 0.0f;  // z squashed to 0: no inverse, the normal matrix is NaN
    const std::vector<Vertex> vertices = {make_vertex({0, 0, 0}, {0, 0, 0}), make_vertex({2, 0, 0}),
                                          make_vertex({0, 2, 0})};
    struct Case {
        const char* name;
        glm::mat4 transform;
        int repaired_corners;
    };
    const Case cases[] = {{"zero vertex normal", glm::mat4(1.0f), 1},
                          {"singular transform", flatten, 3}};
    for (const Case& c : cases) {
        BVH bvh;
        LogCapture log;
        ASSERT_TRUE(bvh.build({make_mesh(vertices, {0, 1, 2}, 0, c.transform)})) << c.name;
        EXPECT_EQ(log.count("Mesh 0: " + std::to_string(c.repaired_corners) +
                            " vertex normals are zero or not finite"),
                  1)
            << c.name;
        const Triangle& t = bvh.get_triangles().at(0);
        for (const glm::vec3& normal : {t.normal0, t.normal1, t.normal2}) {
            EXPECT_EQ(normal, glm::vec3(0, 0, 1)) << c.name;
        }
        for (const glm::vec3& tangent : {t.tangent0, t.tangent1, t.tangent2}) {
            EXPECT_NEAR(glm::length(tangent), 1.0f, 1e-6f) << c.name;
            EXPECT_NEAR(glm::dot(tangent, glm::vec3(0, 0, 1)), 0.0f, 1e-6f) << c.name;
        }
    }
}

// The depth the traversal stack must cover: a balanced tree of 2^k leaves
// has k + 1 levels, and a chain that the midpoint split peels one triangle
// at a time as many levels as triangles.
TEST(BvhBuild, ReportsTheDepthOfTheTreeItBuilt) {
    std::vector<glm::vec3> row;
    for (int i = 0; i < 8; ++i) {
        const float x = static_cast<float>(i) * 4.0f;
        row.insert(row.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    }
    BVH single;
    ASSERT_TRUE(single.build({triangles_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})}));
    EXPECT_EQ(single.get_depth(), 1u);
    BVH balanced;
    ASSERT_TRUE(balanced.build({triangles_mesh(row)}));
    EXPECT_EQ(balanced.get_depth(), 4u);
    BVH deep;
    ASSERT_TRUE(deep.build({deep_chain_mesh(40)}));
    EXPECT_EQ(deep.get_depth(), 40u);
    // The depth is that of the nodes as stored: walk them.
    std::vector<std::pair<uint32_t, uint32_t>> pending = {{0u, 1u}};
    uint32_t walked = 0;
    while (!pending.empty()) {
        const auto [index, level] = pending.back();
        pending.pop_back();
        walked = std::max(walked, level);
        const BVHNode& node = deep.get_nodes()[index];
        if (node.triangle_count == 0) {
            pending.push_back({node.left_first, level + 1});
            pending.push_back({node.left_first + 1, level + 1});
        }
    }
    EXPECT_EQ(deep.get_depth(), walked);
}

}  // namespace
}  // namespace slv::test
