#pragma once

// The GPU traversal of the linked engine revision against a brute-force loop
// over every triangle (see bvh/traversal_reference.h): seeded rays of every
// kind (random, aimed, axis-aligned, grazing, misses, cut short just before
// or after their hit, shadow rays) over random meshes of every flavour, the
// gleamroom box of the BVH tests and the scene of the demo this revision
// belongs to. Each run must hit often enough that the comparison cannot pass
// on empty answers.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "bvh/bvh_test_meshes.h"
#include "bvh/traversal_reference.h"
#include "demo_scene.h"
#include "scene/scene.h"
#include "support/gl_test_environment.h"
#include "util/revision.h"

namespace slv::test {
namespace {

// What the runs of the two revisions differ in.
struct RevisionValues {
    uint32_t revision;
    const char* demo;  // the demo that links this revision
};
constexpr RevisionValues kRevisionValues[] = {
    {2, "gleamroom"},
    {1, "brickroom"},
};
constexpr const RevisionValues& this_revision() {
    return kRevisionValues[kEngineRevision == 2 ? 0 : 1];
}
static_assert(this_revision().revision == kEngineRevision);

// Rays of each kind per scene; a batch is about 5.5 times this.
constexpr int kRaysPerKind = 384;
// Aimed, axis-aligned, grazing and cut-short rays start at a triangle, so
// well over a third of a batch must hit whatever the scene.
constexpr double kMinimumHitShare = 0.35;

class TraversalReferenceTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        probe_ = std::make_unique<TraversalProbe>();
    }
    void TearDown() override {
        probe_.reset();
        g_scene.reset();
        g_camera.reset();
        GlTest::TearDown();
    }

    void expect_matches_reference(const std::string& name, const BVH::MeshList& meshes,
                                  uint32_t seed) {
        SCOPED_TRACE(name + " on the " + this_revision().demo + " engine");
        BVH bvh;
        ASSERT_TRUE(bvh.build(meshes));
        const std::vector<Triangle> triangles = triangles_in_record_order(bvh);
        RayBatch batch(triangles, bvh.get_nodes()[0], seed);
        batch.add_every_kind(kRaysPerKind);
        const TraversalReport report = trace_against_reference(*probe_, bvh, batch.rays());
        EXPECT_GE(report.hit_share(), kMinimumHitShare)
            << report.reference_hits << " of " << report.rays << " rays hit";
        EXPECT_GE(report.gpu_hits, report.reference_hits);
        EXPECT_TRUE(report.mismatches.empty()) << report.mismatches.size() << " wrong answers";
        for (size_t i = 0; i < report.mismatches.size() && i < 10; ++i) {
            ADD_FAILURE() << report.mismatches[i];
        }
    }

    std::unique_ptr<TraversalProbe> probe_;
};

TEST_F(TraversalReferenceTest, RandomMeshesOfEveryFlavour) {
    // random_mesh picks its flavour from the seed; one seed of each.
    const struct {
        uint32_t seed;
        const char* flavour;
    } meshes[] = {
        {7, "free coordinates"},       {5, "coordinates on a coarse grid"},
        {17, "signed zeros"},          {1, "copies of one triangle"},
        {0, "an affine transform"},    {18, "a flat scene"},
        {8, "a projective transform"}, {4, "zeros of both signs at every box corner"},
    };
    for (const auto& mesh : meshes) {
        std::mt19937 rng(mesh.seed);
        expect_matches_reference(std::string("random mesh with ") + mesh.flavour,
                                 {random_mesh(rng, 2000)}, mesh.seed);
    }
}

TEST_F(TraversalReferenceTest, GleamroomBox) {
    expect_matches_reference("the gleamroom box", gleamroom_meshes(), 101);
}

TEST_F(TraversalReferenceTest, DemoScene) {
    build_demo_scene();
    ASSERT_TRUE(g_scene);
    expect_matches_reference(std::string("the ") + this_revision().demo + " scene",
                             g_scene->get_meshes(), 202);
}

}  // namespace
}  // namespace slv::test
