#include "core/bvh/morton_grid.h"

#include <gtest/gtest.h>

#include <limits>

namespace slv {
namespace {

TEST(MortonCode, InterleavesZYXFromTheTop) {
    struct Case {
        uint32_t qx, qy, qz, code;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 0b001},
        {0, 1, 0, 0b010},
        {0, 0, 1, 0b100},
        {3, 0, 0, 0b001001},
        {2, 1, 3, 0b101110},
        {1023, 0, 0, 0x09249249},
        {0, 1023, 0, 0x12492492},
        {0, 0, 1023, 0x24924924},
        {1023, 1023, 1023, 0x3fffffff},
        {512, 0, 0, 1u << 27},
        {0, 0, 512, 1u << 29},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(morton_code(c.qx, c.qy, c.qz), c.code) << c.qx << " " << c.qy << " " << c.qz;
    }
    // z outweighs y, which outweighs x.
    EXPECT_GT(morton_code(0, 0, 512), morton_code(1023, 1023, 511));
    EXPECT_GT(morton_code(0, 512, 0), morton_code(1023, 511, 0));
}

TEST(MortonGrid, QuantisesInsideThePaddedBox) {
    const MortonGrid grid(AABB{{0, 0, 0}, {10, 20, 0}});  // flat in z
    // Padded by a thousandth of the extent on every side.
    EXPECT_FLOAT_EQ(grid.get_origin().x, -0.01f);
    EXPECT_FLOAT_EQ(grid.get_origin().y, -0.02f);
    EXPECT_EQ(grid.get_origin().z, 0.0f);

    EXPECT_EQ(grid.cell(grid.get_origin()), glm::uvec3(0, 0, 0));
    EXPECT_EQ(grid.code(grid.get_origin()), 0u);
    // The box corners map just inside the grid ends; far outside clamps.
    const glm::uvec3 top = grid.cell({10, 20, 0});
    EXPECT_EQ(top.x, 1021u);
    EXPECT_EQ(top.y, 1021u);
    EXPECT_EQ(grid.cell({1e6f, -1e6f, 5}), glm::uvec3(1023, 0, 1023));
    // Truncation toward zero: the middle of x lands in cell 511.
    EXPECT_EQ(grid.cell({5, 0, 0}).x, 511u);
    // Just below the padded minimum (a flat axis with a rounded centroid) and
    // NaN both clamp to 0 instead of wrapping.
    EXPECT_EQ(grid.cell({0, 0, -1e-7f}).z, 0u);
    EXPECT_EQ(grid.cell(glm::vec3(std::numeric_limits<float>::quiet_NaN())), glm::uvec3(0));
    // Equal centroids, equal codes.
    EXPECT_EQ(grid.code({3.25f, 7.5f, 0}), grid.code({3.25f, 7.5f, 0}));
}

}  // namespace
}  // namespace slv
