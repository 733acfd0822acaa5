// The split search at the edges of single precision, against the literal
// one-pass-per-plane builder: coordinates near the largest finite float
// (centroid sums and extents that overflow to infinity or NaN), signed zeros
// (boxes whose bits depend on the order of accumulation) and centroid extents
// around the 1e-4 threshold. bvh_edge_values_r1_test builds this same file
// against the earlier engine.

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "bvh_threaded_builders.h"
#include "core/bvh/bvh.h"

namespace slv::test {
namespace {

// Corners drawn from a small set of awkward values, so that many triangles
// share coordinates, zeros (of both signs, see with_both_zero_signs) and
// overflowing sums.
std::vector<glm::vec3> awkward_corners(std::mt19937& rng, int triangles) {
    const float big = std::numeric_limits<float>::max();
    const float values[] = {0.0f,    big,    -big,   0.5f * big, -0.75f * big, 1.0f,
                            -1.0f,   5e-5f,  -5e-5f, 1e-4f,      2e-4f,        3e-38f,
                            -3e-38f, 1e-45f, 1e30f,  -1e30f,     0.0625f};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(values)) - 1);
    std::vector<glm::vec3> corners;
    for (int i = 0; i < 3 * triangles; ++i) {
        corners.push_back({values[pick(rng)], values[pick(rng)], values[pick(rng)]});
    }
    return corners;
}

// The corners as two meshes: the first as they are, the second through the
// transform -I, whose division by w = -1 gives back every non-zero coordinate
// and turns each zero into -0 (the transform itself only ever yields +0).
MeshList with_both_zero_signs(const std::vector<glm::vec3>& corners) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (const glm::vec3& corner : corners) {
        indices.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(make_vertex(corner));
    }
    const size_t half = indices.size() / 6 * 3;
    const std::vector<Vertex> first(vertices.begin(), vertices.begin() + half);
    const std::vector<Vertex> second(vertices.begin() + half, vertices.end());
    std::vector<uint32_t> first_indices(half);
    std::vector<uint32_t> second_indices(indices.size() - half);
    for (size_t i = 0; i < first_indices.size(); ++i) {
        first_indices[i] = static_cast<uint32_t>(i);
    }
    for (size_t i = 0; i < second_indices.size(); ++i) {
        second_indices[i] = static_cast<uint32_t>(i);
    }
    return {make_mesh(first, first_indices),
            make_mesh(second, second_indices, 0, -glm::mat4(1.0f))};
}

TEST(BvhEdgeValues, MatchLiteralBuilder) {
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        const int triangles = 1 + static_cast<int>(rng() % 60);
        const MeshList meshes = with_both_zero_signs(awkward_corners(rng, triangles));
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        expect_same_as_literal(bvh, meshes);
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round << ", " << triangles << " triangles";
        }
    }
}

// Centroids a little above and below the smallest extent that offers planes,
// with zero coordinates of either sign.
TEST(BvhEdgeValues, TinyExtentsMatchLiteralBuilder) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> offset(0.0f, 3e-4f);
    for (int round = 0; round < 200; ++round) {
        std::vector<glm::vec3> corners;
        const int triangles = 2 + static_cast<int>(rng() % 40);
        for (int i = 0; i < 3 * triangles; ++i) {
            corners.push_back({offset(rng), 0.0f, (rng() & 3) == 0 ? 0.0f : offset(rng)});
        }
        const MeshList meshes = with_both_zero_signs(corners);
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        expect_same_as_literal(bvh, meshes);
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
    }
}

// The same awkward values through the threaded builds: the chunked boxes
// and histograms must keep every zero's sign and every overflow where one
// pass in order leaves them.
TEST(BvhEdgeValues, ThreadedBuildsMatchOneThreadAndLiteralBuilds) {
    ThreadedBuilders builders;
    std::mt19937 rng(404);
    std::uniform_real_distribution<float> offset(0.0f, 3e-4f);
    for (int round = 0; round < 120; ++round) {
        const int triangles = 2 + static_cast<int>(rng() % 200);
        std::vector<glm::vec3> corners;
        if (round % 2 == 0) {
            corners = awkward_corners(rng, triangles);
        } else {
            for (int i = 0; i < 3 * triangles; ++i) {
                corners.push_back({offset(rng), 0.0f, (rng() & 3) == 0 ? 0.0f : offset(rng)});
            }
        }
        const MeshList meshes = with_both_zero_signs(corners);
        builders.expect_same_trees(meshes, "round " + std::to_string(round));
        expect_same_as_literal(builders.reference(), meshes);
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round << ", " << triangles << " triangles";
        }
    }
}

}  // namespace
}  // namespace slv::test
