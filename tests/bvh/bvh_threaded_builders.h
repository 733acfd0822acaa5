#pragma once

// Builders for the comparisons of threaded builds with the one-thread build:
// one BVH per thread count, with the work cut far finer than by default, so
// that meshes of a few hundred triangles already go through every shared
// step (chunked extraction and Morton sort, splits searched and partitioned
// by all threads, subtrees handed between threads).

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "core/bvh/bvh.h"

namespace slv::test {

inline const unsigned kThreadCounts[] = {1, 2, 3, 4, 7, 16};

// Granularity small enough for a few hundred triangles to be split up.
inline BVH::ParallelConfig fine_grained(unsigned threads) {
    BVH::ParallelConfig config;
    config.thread_count = threads;
    config.min_parallel_triangles = 0;
    config.shared_split_triangles = 16;
    config.task_triangles = 6;
    config.grain = 64;
    return config;
}

inline BVH::ParallelConfig one_thread() {
    BVH::ParallelConfig config;
    config.thread_count = 1;
    return config;
}

// One builder per thread count, kept across meshes as the ray tracer keeps
// its BVH (and with it the threads and the build scratch).
class ThreadedBuilders {
  public:
    ThreadedBuilders() {
        reference_.set_parallel_config(one_thread());
        for (size_t i = 0; i < std::size(kThreadCounts); ++i) {
            threaded_[i].set_parallel_config(fine_grained(kThreadCounts[i]));
        }
    }

    // Builds the meshes on one thread and on every thread count; every
    // threaded tree must equal the one-thread tree to the byte (the
    // triangles carry every attribute the GPU records are made of).
    void expect_same_trees(const MeshList& meshes, const std::string& name) {
        const bool built = reference_.build(meshes);
        ASSERT_EQ(reference_.empty(), !built) << name;
        for (size_t i = 0; i < std::size(kThreadCounts); ++i) {
            BVH& bvh = threaded_[i];
            const std::string where = name + ", " + std::to_string(kThreadCounts[i]) + " threads";
            ASSERT_EQ(bvh.build(meshes), built) << where;
            if (kThreadCounts[i] > 1 && built) {
                ASSERT_EQ(bvh.get_build_thread_count(), kThreadCounts[i]) << where;
            }
            EXPECT_TRUE(same_bytes(bvh.get_nodes(), reference_.get_nodes())) << where;
            EXPECT_TRUE(same_bytes(bvh.get_triangles(), reference_.get_triangles())) << where;
            EXPECT_TRUE(same_bytes(bvh.get_triangle_indices(), reference_.get_triangle_indices()))
                << where;
            EXPECT_EQ(bvh.get_depth(), reference_.get_depth()) << where;
        }
    }

    const BVH& reference() const { return reference_; }

  private:
    BVH reference_;
    BVH threaded_[std::size(kThreadCounts)];
};

}  // namespace slv::test
