// The slab a centroid falls into must be the number of candidate planes at or
// below it, exactly as a plane-by-plane test counts them; the fast estimate is
// only allowed to differ in speed. The centroids probed here are the planes
// themselves and their neighbouring floats, where rounding would show first,
// over ranges near and far from the origin and at both ends of the usable
// extents.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/bvh/slab_planes.h"

namespace slv {
namespace {

// Plane i of one axis as the split search writes it out.
float literal_plane(float lo, float hi, int i) {
    const float extent = hi - lo;
    return lo + extent * (static_cast<float>(i) * kSlabWidth);
}

int literal_slab(float lo, float hi, float c) {
    if (hi - lo < kMinExtent) {
        return 0;
    }
    int slab = 0;
    for (int i = 1; i < kSlabCount; ++i) {
        slab += literal_plane(lo, hi, i) <= c ? 1 : 0;
    }
    return slab;
}

// Every plane, the floats next to it, the range ends and random points.
std::vector<float> probes(float lo, float hi, std::mt19937& rng) {
    std::vector<float> values = {lo, hi, std::nextafter(hi, lo), std::nextafter(lo, hi)};
    for (int i = 1; i < kSlabCount; ++i) {
        const float plane = literal_plane(lo, hi, i);
        for (float value = plane, down = plane, step = 0; step < 3; ++step) {
            values.push_back(value);
            values.push_back(down);
            value = std::nextafter(value, hi);
            down = std::nextafter(down, lo);
        }
    }
    std::uniform_real_distribution<float> inside(0.0f, 1.0f);
    for (int i = 0; i < 64; ++i) {
        values.push_back(std::fmin(hi, lo + (hi - lo) * inside(rng)));
    }
    std::vector<float> kept;
    for (const float value : values) {
        if (value >= lo && value <= hi) {
            kept.push_back(value);
        }
    }
    return kept;
}

struct RangeCase {
    const char* name;
    float lo;
    float hi;
};

TEST(SlabPlanes, EverySlabIsThePlaneCount) {
    const float big = std::numeric_limits<float>::max();
    const RangeCase cases[] = {
        {"unit", 0.0f, 1.0f},
        {"around zero", -0.37f, 0.81f},
        {"negative", -12.5f, -3.25f},
        {"far from the origin", 1000.0f, 1000.01f},
        {"far and negative", -5.0e4f, -4.99990e4f},
        {"planes coarser than the estimate", 1.0e6f, 1.0e6f + 0.125f},
        {"just wide enough", 0.3f, 0.3f + 1.0e-4f},
        {"huge", -1.0e30f, 3.0e30f},
        {"overflowing extent", -big, big},
        {"up to the largest float", 0.5f * big, big},
        {"denormal lower end", 1.0e-45f, 2.0e-4f},
    };
    std::mt19937 rng(7);
    for (const RangeCase& range : cases) {
        SCOPED_TRACE(range.name);
        // The three axes carry shifted copies of the range, so that each lane
        // meets every case.
        Box4 box;
        box.min = Float4{range.lo, range.lo, range.lo, 0.0f};
        box.max = Float4{range.hi, range.hi, range.hi, 0.0f};
        const SlabPlanes planes(box);
        const std::vector<float> values = probes(range.lo, range.hi, rng);
        for (size_t i = 0; i < values.size(); ++i) {
            const Float4 centroid = {values[i], values[(i + 1) % values.size()],
                                     values[(i + 7) % values.size()], 0.0f};
            const Int4 slabs = planes.slabs(centroid);
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(slabs[a], literal_slab(range.lo, range.hi, centroid[a]))
                    << "axis " << a << " centroid " << centroid[a];
            }
            ASSERT_EQ(slabs[3], 0);
        }
    }
}

// Random ranges of random width and position, each axis its own range, and a
// spare lane holding a triangle index (a denormal float) as in the builder.
TEST(SlabPlanes, RandomRangesMatchThePlaneCount) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> exponent(-4.0f, 6.0f);
    std::uniform_real_distribution<float> sign(-1.0f, 1.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        Box4 box;
        for (int a = 0; a < 3; ++a) {
            const float lo = sign(rng) * std::pow(10.0f, exponent(rng));
            const float width = std::pow(10.0f, exponent(rng) - 2.0f);
            box.min[a] = lo;
            box.max[a] = lo + width;
        }
        const SlabPlanes planes(box);
        std::vector<float> axis_values[3];
        for (int a = 0; a < 3; ++a) {
            axis_values[a] = probes(box.min[a], box.max[a], rng);
        }
        for (size_t i = 0; i < axis_values[0].size(); ++i) {
            Float4 centroid;
            for (int a = 0; a < 3; ++a) {
                centroid[a] = axis_values[a][i % axis_values[a].size()];
            }
            const uint32_t index = static_cast<uint32_t>(trial);
            float index_lane = 0.0f;
            std::memcpy(&index_lane, &index, sizeof(index));
            centroid[3] = index_lane;
            const Int4 slabs = planes.slabs(centroid);
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(slabs[a], literal_slab(box.min[a], box.max[a], centroid[a]))
                    << "trial " << trial << " axis " << a << " range " << box.min[a] << " .. "
                    << box.max[a] << " centroid " << centroid[a];
            }
        }
    }
}

}  // namespace
}  // namespace slv
