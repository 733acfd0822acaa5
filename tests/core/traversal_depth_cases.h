#pragma once

// Trees as deep as the ray tracer accepts, and one level deeper, for the
// linked engine revision. The traversal takes an interior node's two children
// at a time, tests the leaves among them at once and keeps a far subtree on
// the stack only where both children are interior, so a tree of L levels
// needs at most L - 2 entries; the ray tracer accepts trees of up to
// RayTracer::kTraversalStackSize + 1 levels, a level of margin. A peeling
// chain (bvh/peeling_chain.h) peels one triangle per level, the deepest tree
// its triangles can make: the chain ray must find its nearest hit in the
// deepest accepted tree, through the tracer's own upload and bindings, and
// in a tree one level deeper uploaded by hand, which the tracer refuses. The
// shader's stack holds as many entries as the C++ constant says (read from
// the staged source).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bvh/peeling_chain.h"
#include "bvh/traversal_reference.h"
#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "resource/resource_manager.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

constexpr uint32_t kWalkableDepth = RayTracer::kTraversalStackSize + 1;

// The shortest chain whose tree has `depth` levels (0 if none up to 160).
int chain_length_for_depth(uint32_t depth) {
    for (int count = 2; count <= 160; ++count) {
        BVH bvh;
        if (bvh.build({peeling_chain_mesh(count, {})}) && bvh.get_depth() == depth) {
            return count;
        }
    }
    return 0;
}

// A chain of `depth` levels facing the ray with its outermost triangle (far
// away, so a lost subtree shows as a wrong hit rather than a miss) and with
// the triangle the ray's walk pushes last, which is then the nearest hit.
struct DeepChain {
    std::shared_ptr<Mesh> mesh;
    int nearest = -1;  // chain index of the nearest facing triangle

    explicit DeepChain(uint32_t depth) {
        const int count = chain_length_for_depth(depth);
        EXPECT_GT(count, 0) << "no chain of " << depth << " levels";
        BVH plain;
        plain.build({peeling_chain_mesh(count, {})});
        nearest = last_pushed_chain_triangle(plain);
        EXPECT_GT(nearest, 0) << "the tree is not a chain";
        mesh = peeling_chain_mesh(count, {0, nearest});
    }
};

// The chain ray, and seeded rays of every kind over the chain.
std::vector<ProbeRay> chain_rays(const BVH& bvh, const std::vector<Triangle>& triangles) {
    RayBatch batch(triangles, bvh.get_nodes()[0], 7);
    batch.add(glm::dvec3(0.0), glm::dvec3(peeling_chain_direction()));
    batch.add_aimed(200);
    batch.add_random(200);
    batch.add_cut_short(50);
    return batch.rays();
}

class TraversalDepthTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        probe_ = std::make_unique<TraversalProbe>();
        auto camera = std::make_shared<Camera>();
        camera->set_perspective(45.0f, 1.0f, 0.1f, 100.0f);
        scene_.set_camera(camera);
    }
    void TearDown() override {
        scene_.clear();
        probe_.reset();
        GlTest::TearDown();
    }

    // Casts `rays` through the tracer's own BVH bindings: the probe stands
    // in for the ray-tracing program, on an image one ray per pixel.
    std::vector<ProbeHit> trace_with_tracer(RayTracer& tracer, const std::vector<ProbeRay>& rays) {
        probe_->load(rays);
        GBuffer gbuffer(tracer.get_width(), tracer.get_height());
        EXPECT_TRUE(gbuffer.initialize());
        const uint32_t output = ResourceManager::instance().create_texture(
            tracer.get_width(), tracer.get_height(), TextureFormat::RGBA32F);
        tracer.trace(scene_, gbuffer, output);
        ResourceManager::instance().destroy_texture(output);
        return probe_->hits();
    }

    RayTracer make_tracer(size_t rays) {
        const uint32_t rows = static_cast<uint32_t>((rays + kProbeColumns - 1) / kProbeColumns);
        return RayTracer(kProbeColumns, rows, RayTracerConfig{});
    }

    Scene scene_;
    std::unique_ptr<TraversalProbe> probe_;
};

TEST_F(TraversalDepthTest, DeepestWalkableTreeGivesTheRightHits) {
    const DeepChain chain(kWalkableDepth);
    scene_.add_mesh(chain.mesh);
    BVH reference;
    ASSERT_TRUE(reference.build(scene_.get_meshes()));
    const std::vector<Triangle> triangles = triangles_in_record_order(reference);
    const std::vector<ProbeRay> rays = chain_rays(reference, triangles);

    RayTracer tracer = make_tracer(rays.size());
    ASSERT_TRUE(tracer.initialize(probe_->shader()));
    ASSERT_TRUE(tracer.rebuild_bvh(scene_));
    ASSERT_TRUE(tracer.is_bvh_ready());
    ASSERT_EQ(tracer.get_bvh()->get_depth(), kWalkableDepth);
    ASSERT_EQ(tracer.get_bvh()->get_nodes().size(), reference.get_nodes().size());
    const std::vector<ProbeHit> hits = trace_with_tracer(tracer, rays);

    // The chain ray's nearest hit is the triangle its walk pushed last.
    const float expected = peeling_chain_distance(chain.nearest) * std::sqrt(3.0f);
    EXPECT_NEAR(hits[0].t, expected, expected * 1e-5f) << "the chain ray lost its nearest hit";
    const TraversalReport report = compare_with_reference(triangles, rays, hits);
    EXPECT_GT(report.reference_hits, rays.size() / 3);
    EXPECT_TRUE(report.mismatches.empty()) << report.mismatches.size() << " wrong answers";
    for (size_t i = 0; i < report.mismatches.size() && i < 10; ++i) {
        ADD_FAILURE() << report.mismatches[i];
    }
}

TEST_F(TraversalDepthTest, DeeperTreeIsRefusedWithOneErrorAndNoUpload) {
    const DeepChain chain(kWalkableDepth + 1);
    scene_.add_mesh(chain.mesh);
    const std::vector<ProbeRay> rays = {
        {glm::vec3(0.0f), kUnbounded, peeling_chain_direction(), 0}};
    RayTracer tracer = make_tracer(rays.size());
    ASSERT_TRUE(tracer.initialize(probe_->shader()));
    {
        LogCapture log;
        EXPECT_FALSE(tracer.rebuild_bvh(scene_));
        EXPECT_EQ(log.count("[error]"), 1);
        EXPECT_EQ(log.count("BVH of " + std::to_string(kWalkableDepth + 1) +
                            " levels is deeper than the traversal walks (" +
                            std::to_string(kWalkableDepth) + "); tracing without it"),
                  1);
        EXPECT_FALSE(log.contains("BVH uploaded to GPU"));
    }
    EXPECT_FALSE(tracer.is_bvh_ready());
    // The tracer traces without a BVH, as after a failed build.
    EXPECT_EQ(trace_with_tracer(tracer, rays)[0].triangle, kNoTriangle);

    // Walked anyway, the deeper chain still gives its nearest hit: it peels
    // a leaf at every level, which the walk tests at once, so the refusal
    // keeps a level of margin rather than guarding a stack that runs out.
    BVH bvh;
    ASSERT_TRUE(bvh.build({chain.mesh}));
    const std::vector<ProbeHit> hits = [&] {
        UploadedBvh uploaded(bvh);
        probe_->load(rays);
        probe_->dispatch(static_cast<uint32_t>(bvh.get_nodes().size()));
        return probe_->hits();
    }();
    const float nearest = peeling_chain_distance(chain.nearest) * std::sqrt(3.0f);
    EXPECT_NEAR(hits[0].t, nearest, nearest * 1e-5f);
}

TEST(TraversalStackTest, ShaderStackHoldsAsManyEntriesAsTheTracerAllowsFor) {
    std::ifstream source("shaders/raytracing/traversal.glsl");
    ASSERT_TRUE(source.good());
    const std::string declaration =
        "const int kTraversalStackSize = " + std::to_string(RayTracer::kTraversalStackSize) + ";";
    bool declared = false;
    for (std::string line; std::getline(source, line);) {
        declared = declared || line == declaration;
    }
    EXPECT_TRUE(declared) << "expected: " << declaration;
}

}  // namespace
}  // namespace slv::test
