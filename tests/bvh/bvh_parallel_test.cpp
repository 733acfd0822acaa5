// The build spread over threads must give the bytes of the one-thread build
// and of the literal builder, for any thread count and any way of cutting the
// work: the granularity is set far below the defaults here, so that meshes
// of a few hundred triangles already go through every shared step (chunked
// extraction and Morton sort, splits searched and partitioned by all
// threads, subtrees handed between threads). bvh_parallel_r1_test builds
// this same file against the earlier engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "bvh_threaded_builders.h"
#include "core/bvh/bvh.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

size_t triangle_count(const MeshList& meshes) {
    size_t count = 0;
    for (const auto& mesh : meshes) {
        count += mesh ? mesh->get_indices().size() / 3 : 0;
    }
    return count;
}

TEST(BvhParallel, RandomMeshesMatchOneThreadAndLiteralBuilds) {
    ThreadedBuilders builders;
    std::mt19937 rng(31337);
    for (int round = 0; round < 300; ++round) {
        const MeshList meshes = random_scene(rng, 1500.0f, round % 3 == 0);
        builders.expect_same_trees(meshes, "round " + std::to_string(round));
        if (round % 5 == 0) {
            expect_same_as_literal(builders.reference(), meshes);
        }
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round << ", " << triangle_count(meshes) << " triangles";
        }
    }
}

// Deep, unbalanced trees: one triangle split off per level hands the threads
// ranges that hardly shrink.
TEST(BvhParallel, DeepChainsMatchOneThreadAndLiteralBuilds) {
    ThreadedBuilders builders;
    for (const int triangles : {2, 3, 17, 40, 100}) {
        const MeshList meshes = {deep_chain_mesh(triangles)};
        builders.expect_same_trees(meshes, std::to_string(triangles) + "-triangle chain");
        expect_same_as_literal(builders.reference(), meshes);
    }
    // Many chains side by side: deep subtrees under a wide top.
    MeshList chains;
    for (int i = 0; i < 12; ++i) {
        auto mesh = deep_chain_mesh(30 + i);
        glm::mat4 transform(1.0f);
        transform[3] = glm::vec4(0.0f, 0.0f, 5.0f * static_cast<float>(i), 1.0f);
        mesh->set_transform(transform);
        chains.push_back(mesh);
    }
    builders.expect_same_trees(chains, "twelve chains");
    expect_same_as_literal(builders.reference(), chains);
}

TEST(BvhParallel, SceneMeshesMatchOneThreadBuild) {
    ThreadedBuilders builders;
    const MeshList room = gleamroom_meshes();
    builders.expect_same_trees(room, "gleamroom");
    expect_same_as_literal(builders.reference(), room);
    const MeshList scenes[] = {{uv_sphere_of(20000)}, {noisy_terrain(90)}};
    for (const MeshList& meshes : scenes) {
        builders.expect_same_trees(meshes, std::to_string(triangle_count(meshes)) + " triangles");
    }
}

TEST(BvhParallel, RepeatedBuildsAreIdentical) {
    std::mt19937 rng(8);
    const MeshList meshes = {random_mesh(rng, 1200), uv_sphere_of(3000)};
    BVH bvh;
    bvh.set_parallel_config(fine_grained(7));
    ASSERT_TRUE(bvh.build(meshes));
    const std::vector<BVHNode> nodes = bvh.get_nodes();
    const std::vector<Triangle> triangles = bvh.get_triangles();
    const std::vector<uint32_t> order = bvh.get_triangle_indices();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(bvh.build(meshes));
        EXPECT_TRUE(same_bytes(bvh.get_nodes(), nodes)) << "build " << i;
        EXPECT_TRUE(same_bytes(bvh.get_triangles(), triangles)) << "build " << i;
        EXPECT_TRUE(same_bytes(bvh.get_triangle_indices(), order)) << "build " << i;
    }
}

// Malformed input takes the same path on every thread count: the same
// warnings in the same order, the same triangles skipped, the same bytes.
TEST(BvhParallel, MalformedMeshesLogTheSameLines) {
    std::mt19937 rng(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto with_bad_corners = random_mesh(rng, 400);
    std::vector<Vertex> vertices = with_bad_corners->get_vertices();
    for (size_t i = 0; i < vertices.size(); i += 37) {
        vertices[i].position.y = nan;
    }
    for (size_t i = 5; i < vertices.size(); i += 53) {
        vertices[i].normal = glm::vec3(0.0f);
    }
    with_bad_corners->set_vertices(vertices);
    const MeshList meshes = {random_mesh(rng, 300), nullptr, with_bad_corners,
                             make_mesh({make_vertex({0, 0, 0})}, {0, 0}), random_mesh(rng, 200)};

    auto log_of = [&meshes](BVH& bvh) {
        LogCapture log;
        EXPECT_TRUE(bvh.build(meshes));
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) {
            lines.push_back(line.substr(line.find(']') + 1));  // without the time
        }
        return lines;
    };
    BVH reference;
    reference.set_parallel_config(one_thread());
    const std::vector<std::string> expected = log_of(reference);
    ASSERT_GE(expected.size(), 6u);  // building, four warnings, built
    for (const unsigned threads : kThreadCounts) {
        BVH bvh;
        bvh.set_parallel_config(fine_grained(threads));
        EXPECT_EQ(log_of(bvh), expected) << threads << " threads";
        EXPECT_TRUE(same_bytes(bvh.get_nodes(), reference.get_nodes())) << threads << " threads";
        EXPECT_TRUE(same_bytes(bvh.get_triangles(), reference.get_triangles()))
            << threads << " threads";
    }
}

// The thread count comes from the configuration, else from SLV_BVH_THREADS,
// else from the hardware; a setting that is not a count is warned about once
// and ignored.
TEST(BvhParallel, ThreadCountComesFromConfigurationOrEnvironment) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        const char* name;
        const char* setting;  // null: unset
        unsigned configured;
        unsigned threads;
        int warnings;
    };
    const Case cases[] = {
        {"unset", nullptr, 0, hardware, 0},
        {"three", "3", 0, 3, 0},
        {"one", "1", 0, 1, 0},
        {"zero: all", "0", 0, hardware, 0},
        {"not a number", "many", 0, hardware, 1},
        {"negative", "-2", 0, hardware, 1},
        {"configured wins", "3", 2, 2, 0},
    };
    std::mt19937 rng(3);
    const MeshList meshes = {random_mesh(rng, 500)};
    for (const Case& c : cases) {
        if (c.setting != nullptr) {
            setenv("SLV_BVH_THREADS", c.setting, 1);
        } else {
            unsetenv("SLV_BVH_THREADS");
        }
        BVH bvh;
        BVH::ParallelConfig config = fine_grained(c.configured);
        bvh.set_parallel_config(config);
        LogCapture log;
        ASSERT_TRUE(bvh.build(meshes)) << c.name;
        ASSERT_TRUE(bvh.build(meshes)) << c.name;
        EXPECT_EQ(bvh.get_build_thread_count(), c.threads) << c.name;
        EXPECT_EQ(log.count("[warning]"), c.warnings) << c.name;
        EXPECT_EQ(log.count("SLV_BVH_THREADS=" + std::string(c.setting ? c.setting : "")),
                  c.warnings)
            << c.name;
    }
    unsetenv("SLV_BVH_THREADS");
}

// With the default settings a room of a thousand triangles stays on the
// calling thread (waking workers costs more than they save), a large mesh
// does not.
TEST(BvhParallel, DefaultsKeepSmallScenesOnTheCallingThread) {
    BVH bvh;
    BVH::ParallelConfig config;
    config.thread_count = 4;
    bvh.set_parallel_config(config);
    ASSERT_TRUE(bvh.build(gleamroom_meshes()));
    EXPECT_EQ(bvh.get_build_thread_count(), 1u);
    ASSERT_TRUE(bvh.build({uv_sphere_of(60000)}));
    EXPECT_EQ(bvh.get_build_thread_count(), 4u);
}

// release() gives back the lists, the scratch and the threads; the next
// build starts them again and gives the same tree.
TEST(BvhParallel, ReleaseFreesEverythingAndRebuildsTheSameTree) {
    std::mt19937 rng(12);
    const MeshList meshes = {random_mesh(rng, 900)};
    BVH bvh;
    bvh.set_parallel_config(fine_grained(4));
    ASSERT_TRUE(bvh.build(meshes));
    const std::vector<BVHNode> nodes = bvh.get_nodes();
    bvh.release();
    EXPECT_TRUE(bvh.empty());
    EXPECT_EQ(bvh.get_nodes().capacity(), 0u);
    EXPECT_EQ(bvh.get_triangles().capacity(), 0u);
    EXPECT_EQ(bvh.get_depth(), 0u);
    ASSERT_TRUE(bvh.build(meshes));
    EXPECT_EQ(bvh.get_build_thread_count(), 4u);
    EXPECT_TRUE(same_bytes(bvh.get_nodes(), nodes));
}

}  // namespace
}  // namespace slv::test
