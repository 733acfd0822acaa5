// The earlier engine's builder and layout: no Morton order, leaves of up to
// four triangles (more where splitting stops paying), unnormalised split
// cost, and one 160-byte triangle record in a second buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "core/bvh/bvh.h"
#include "core/bvh/gpu_triangle.h"
#include "resource/buffer.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"
#include "util/revision.h"

namespace slv::test {
namespace {

// The leaf sizes and record layout expected below hold for revision 1 alone, so a build for the
// other revision stops at compile time.
static_assert(kEarlierRevision, "this file tests the earlier engine");

// Right triangles with unit legs in the plane z = 0, one every `spacing` along x. A spacing of 10
// leaves gaps of 9 between neighbours; a negative one makes the row run towards decreasing x.
std::vector<glm::vec3> row_of_triangles(int count, float spacing) {
    std::vector<glm::vec3> corners;
    for (int i = 0; i < count; ++i) {
        const float x = spacing * static_cast<float>(i);
        corners.insert(corners.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    }
    return corners;
}

TEST(BvhEarlierBuild, UpToFourTrianglesStayInOneLeaf) {
    for (int n = 1; n <= 4; ++n) {
        BVH bvh;
        LogCapture log;
        ASSERT_TRUE(bvh.build({triangles_mesh(row_of_triangles(n, 10.0f))}));
        EXPECT_TRUE(log.contains("BVH built: 1 nodes, " + std::to_string(n) + " triangles"));
        ASSERT_EQ(bvh.get_nodes().size(), 1u);
        EXPECT_EQ(bvh.get_nodes()[0].left_first, 0u);
        EXPECT_EQ(bvh.get_nodes()[0].triangle_count, static_cast<uint32_t>(n));
    }
}

TEST(BvhEarlierBuild, FarApartTrianglesSplitAndReportTheSmallerNodeCount) {
    BVH bvh;
    LogCapture log;
    ASSERT_TRUE(bvh.build({triangles_mesh(row_of_triangles(40, 10.0f))}));
    const size_t nodes = bvh.get_nodes().size();
    // One triangle per leaf would take 2 * 40 - 1 = 79 nodes, so staying below that shows that
    // some leaves hold several triangles.
    EXPECT_LT(nodes, 2u * 40u - 1u);
    EXPECT_GT(nodes, 1u);
    EXPECT_TRUE(log.contains("BVH built: " + std::to_string(nodes) + " nodes, 40 triangles"));
    EXPECT_LE(expect_well_formed(bvh), 4u);
}

TEST(BvhEarlierBuild, KeepsExtractionOrder) {
    // The x positions fall from 0 to -24, so a builder that sorted the triangle list by position
    // would show up here. Leaf order belongs to the index list instead.
    const auto corners = row_of_triangles(9, -3.0f);  // decreasing x
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangles_mesh(corners)}));
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(bvh.get_triangles()[i].pos0, corners[3 * i]);
    }
}

// No plane separates coincident centroids, so the heuristic ends the split
// at once: one leaf holding all of them.
TEST(BvhEarlierBuild, CoincidentCentroidsMakeOneLeaf) {
    const std::vector<glm::vec3> corners = coincident_centroid_corners(64);
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangles_mesh(corners)}));
    ASSERT_EQ(bvh.get_nodes().size(), 1u);
    EXPECT_EQ(bvh.get_nodes()[0].triangle_count, 64u);
    expect_well_formed(bvh);
}

TEST(BvhEarlierBuild, MatchesLiteralBuilderOnRandomMeshes) {
    std::mt19937 rng(1999);
    for (int round = 0; round < 2000; ++round) {
        const MeshList meshes = random_scene(rng, 300.0f, round % 4 == 0);
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        // The structural walk runs on every tenth round only; the byte comparison below runs on
        // all of them.
        if (round % 10 == 0) {
            EXPECT_GE(expect_well_formed(bvh), 1u);
        }
        expect_same_as_literal(bvh, meshes);
        // The helpers record failures without ending this test, so it stops here at the first bad
        // round and names it. The fixed seed makes that round repeatable.
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
    }
    const MeshList scenes[] = {gleamroom_meshes(), {uv_sphere_of(4000)}, {noisy_terrain(30)}};
    for (const MeshList& meshes : scenes) {
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        expect_same_as_literal(bvh, meshes);
    }
}

using BvhEarlierUpload = GlTest;

TEST_F(BvhEarlierUpload, RefusesAnEmptyHierarchy) {
    BVH bvh;
    Buffer nodes, triangles;
    LogCapture log;
    EXPECT_FALSE(bvh.upload_to_gpu(nodes, triangles));
    EXPECT_TRUE(log.contains("Cannot upload empty BVH to GPU"));
    // Both ids are still 0, which OpenGL never gives to a buffer: the refusal leaves no buffer
    // object behind.
    EXPECT_EQ(nodes.get_id(), 0u);
    EXPECT_EQ(triangles.get_id(), 0u);
}

TEST_F(BvhEarlierUpload, OneRecordOf160BytesPerTriangleInLeafOrder) {
    const auto mesh = make_mesh({make_vertex({0, 0, 0}, {0, 0, 1}, {0.1f, 0.2f}, {1, 0, 0}),
                                 make_vertex({1, 0, 0}, {0, 1, 0}, {0.3f, 0.4f}, {0, 1, 0}),
                                 make_vertex({0, 1, 0}, {1, 0, 0}, {0.5f, 0.6f}, {0, 0, 1})},
                                {0, 1, 2}, static_cast<uint32_t>(-7));
    BVH bvh;
    ASSERT_TRUE(bvh.build({mesh}));
    Buffer nodes, triangles;
    LogCapture log;
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles));
    EXPECT_TRUE(log.contains("BVH uploaded to GPU successfully"));
    ASSERT_EQ(nodes.get_size(), 32u);
    ASSERT_EQ(triangles.get_size(), 160u);
    // 40 floats are the 160 bytes of one record.
    auto words = read_buffer<float>(triangles.get_id(), 40);
    int32_t material;
    // The material is an integer stored in the fourth float. The bits of -7, 0xFFFFFFF9, read as a
    // float are a NaN, which compares unequal even to itself, so the word is checked as an integer
    // and then zeroed before the whole record is compared.
    std::memcpy(&material, &words[3], 4);
    EXPECT_EQ(material, -7);
    words[3] = 0.0f;
    // Positions and normals are padded to four floats each, while the uvs are packed in pairs: 12
    // + 12 + 8 + 8 = 40 floats. The third corner's tangent (0, 0, 1) has no place in the record.
    const std::vector<float> expected = {
        0,    0,    0,    0,    1,    0,    0, 0, 0, 1, 0, 0,  // pos0 (+material), pos1, pos2
        0,    0,    1,    0,    0,    1,    0, 0, 1, 0, 0, 0,  // normals
        0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0, 0,              // uvs
        1,    0,    0,    0,    0,    1,    0, 0};             // tangent0, tangent1
    EXPECT_EQ(words, expected);

    // With a single triangle, leaf order and extraction order are the same. A larger mesh can tell
    // them apart, and uploading it into the same two buffers also checks that their sizes follow
    // the new build.
    std::mt19937 rng(5);
    ASSERT_TRUE(bvh.build({random_mesh(rng, 300)}));
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles));
    std::vector<GPUTriangle> records;
    // Going through the index list puts the expected records in leaf order, so a leaf's left_first
    // and triangle_count address the uploaded records directly.
    for (const uint32_t index : bvh.get_triangle_indices()) {
        records.push_back(make_gpu_triangle(bvh.get_triangles()[index]));
    }
    // The sizes must agree before the memcmp below, which reads as many bytes from the records as
    // the buffer returned.
    ASSERT_EQ(triangles.get_size(), records.size() * sizeof(GPUTriangle));
    const auto bytes = read_buffer_bytes(triangles.get_id(), 0, triangles.get_size());
    EXPECT_EQ(std::memcmp(bytes.data(), records.data(), bytes.size()), 0);
    EXPECT_EQ(nodes.get_size(), bvh.get_nodes().size() * sizeof(BVHNode));
}

}  // namespace
}  // namespace slv::test
