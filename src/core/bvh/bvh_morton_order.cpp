// Morton order: the triangles' centroids sorted along the Morton curve of the
// scene box, equal codes in extraction order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/bvh/morton_grid.h"

namespace slv {

namespace {

// The Morton sort orders by the top 10 code bits first, then each of their
// 1024 buckets by the other 20.
constexpr int kDigitBits = 10;
constexpr uint32_t kBuckets = 1u << kDigitBits;
constexpr int kCodeShift = 32;  // the code's place in a MortonEntry key

// One chunk's keys per top digit, then where the next of them goes.
using DigitCounts = std::array<uint32_t, kBuckets>;
// Where each bucket starts, and the end of the last one.
using BucketStarts = std::array<uint32_t, kBuckets + 1>;

uint32_t top_digit(const MortonEntry& entry) {
    return static_cast<uint32_t>(entry.key >> (kCodeShift + 2 * kDigitBits)) & (kBuckets - 1);
}

// Sorts one bucket of keys that share their top code digit and arrive in
// index order. Least-significant-digit radix passes over the remaining two
// 10-bit digits are stable, so equal codes keep their index order: every
// build of the same meshes gives the same bytes. Small buckets are sorted by
// the whole key (code, then index), which orders them the same way. The
// result ends in `keys`; `scratch` is as long and free to use.
void sort_bucket(MortonEntry* keys, MortonEntry* scratch, size_t count) {
    constexpr size_t kSmallBucket = 48;
    if (count <= kSmallBucket) {
        std::sort(keys, keys + count,
                  [](const MortonEntry& a, const MortonEntry& b) { return a.key < b.key; });
        return;
    }
    // Both digit histograms come from one read of the keys.
    std::array<std::array<uint32_t, kBuckets>, 2> offsets{};
    for (size_t i = 0; i < count; ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            ++offsets[pass][(keys[i].key >> (kCodeShift + kDigitBits * pass)) & (kBuckets - 1)];
        }
    }
    MortonEntry* from = keys;
    MortonEntry* to = scratch;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t sum = 0;
        for (uint32_t& offset : offsets[pass]) {
            sum += std::exchange(offset, sum);
        }
        const int shift = kCodeShift + kDigitBits * pass;
        for (size_t i = 0; i < count; ++i) {
            to[offsets[pass][(from[i].key >> shift) & (kBuckets - 1)]++] = from[i];
        }
        std::swap(from, to);
    }
}

// Turns each chunk's counts into the places of its keys: bucket by bucket,
// chunk by chunk within a bucket. Returns where the buckets start.
BucketStarts place_buckets(std::vector<DigitCounts>& chunk_counts) {
    BucketStarts bucket_start{};
    uint32_t sum = 0;
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
        bucket_start[bucket] = sum;
        for (DigitCounts& counts : chunk_counts) {
            sum += std::exchange(counts[bucket], sum);
        }
    }
    bucket_start[kBuckets] = sum;
    return bucket_start;
}

}  // namespace

// One key per triangle, its code above its position, sorted: by the top code
// digit into 1024 buckets first (each chunk's keys in their order, so every
// bucket holds its keys in index order), then each bucket by itself, where
// its keys fit in the cache.
void BVH::sort_triangles_by_morton_(const AABB& scene_box) {
    const MortonGrid grid(scene_box);
    const size_t count = corners_.size();
    fit_scratch_(morton_order_, count);
    fit_scratch_(morton_scratch_, count);

    std::vector<DigitCounts> offsets(chunk_count_(count));
    for_each_chunk_(count, [&](size_t begin, size_t end, size_t chunk) {
        DigitCounts& histogram = offsets[chunk];
        histogram.fill(0);
        for (size_t i = begin; i < end; ++i) {
            const std::array<uint32_t, 3>& v = corners_[i].vertex;
            // The centroid exactly as Triangle::get_centroid computes it.
            const glm::vec3 centroid =
                (world_vertices_[v[0]].position + world_vertices_[v[1]].position +
                 world_vertices_[v[2]].position) /
                3.0f;
            const MortonEntry entry(grid.code(centroid), static_cast<uint32_t>(i));
            morton_order_[i] = entry;
            ++histogram[top_digit(entry)];
        }
    });
    const BucketStarts bucket_start = place_buckets(offsets);
    for_each_chunk_(count, [&](size_t begin, size_t end, size_t chunk) {
        DigitCounts& next = offsets[chunk];
        for (size_t i = begin; i < end; ++i) {
            morton_scratch_[next[top_digit(morton_order_[i])]++] = morton_order_[i];
        }
    });
    for_each_index_(kBuckets, [&](size_t bucket) {
        const uint32_t start = bucket_start[bucket];
        sort_bucket(&morton_scratch_[start], &morton_order_[start],
                    bucket_start[bucket + 1] - start);
    });
    morton_order_.swap(morton_scratch_);
}

}  // namespace slv
