#pragma once

// The emitter table built on the CPU over a real BVH: which triangles it
// lists, where it points in the GPU triangle records, and the exact odds of
// each (worked out over every slot and coin). Included by the current- and
// the earlier-revision test, whose BVHs lay out their leaves differently.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "core/emitter_table.h"
#include "core/gpu_material.h"
#include "core/luminance.h"
#include "scene/material.h"
#include "scene/mesh.h"

namespace slv {
namespace {

// One mesh of unshared triangles (three corners each), facing +Z.
std::shared_ptr<Mesh> triangle_mesh(const std::vector<glm::vec3>& corners, int32_t material) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (const glm::vec3& corner : corners) {
        indices.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(Vertex{corner, {0, 0, 1}, {0, 0}, {1, 0, 0}});
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_material(static_cast<uint32_t>(material));
    return mesh;
}

// A right triangle of legs `size` at `origin` in the plane z = origin.z.
std::vector<glm::vec3> right_triangle(const glm::vec3& origin, float size) {
    return {origin, origin + glm::vec3(size, 0, 0), origin + glm::vec3(0, size, 0)};
}

GPUMaterial material_record(MaterialType type, const glm::vec3& emission) {
    Material material;
    material.set_type(type);
    material.set_emission(emission);
    return pack_gpu_material(material);
}

// Odds of each GPU triangle record over a uniform slot and coin.
std::map<uint32_t, double> triangle_odds(const EmitterTable& table) {
    std::map<uint32_t, double> odds;
    const double share = 1.0 / table.get_count();
    for (const GPUEmitter& slot : table.get_slots()) {
        odds[slot.triangle] += share * slot.threshold;
        odds[slot.alias_triangle] += share * (1.0 - slot.threshold);
    }
    return odds;
}

double record_area(const BVH& bvh, uint32_t record) {
    const Triangle& t = bvh.get_triangles()[bvh.get_triangle_indices()[record]];
    return 0.5 * glm::length(glm::cross(glm::dvec3(t.pos1 - t.pos0), glm::dvec3(t.pos2 - t.pos0)));
}

int32_t record_material(const BVH& bvh, uint32_t record) {
    return bvh.get_triangles()[bvh.get_triangle_indices()[record]].material_index;
}

TEST(EmitterTableTest, ListsTheEmissiveTrianglesByPower) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<GPUMaterial> materials = {
        material_record(MaterialType::Diffuse, {0, 0, 0}),     // 0
        material_record(MaterialType::Emissive, {2, 2, 2}),    // 1: listed
        material_record(MaterialType::Emissive, {0, 1, 0}),    // 2: listed
        material_record(MaterialType::Diffuse, {5, 5, 5}),     // 3: found by scattering only
        material_record(MaterialType::Emissive, {0, 0, 0}),    // 4: emits nothing
        material_record(MaterialType::Emissive, {1, -2, 0}),   // 5: negative luminance
        material_record(MaterialType::Emissive, {nan, 1, 1}),  // 6: not a number
        material_record(MaterialType::Emissive, {inf, 1, 1}),  // 7: infinite
    };
    BVH::MeshList meshes = {
        triangle_mesh({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 1),
        triangle_mesh(right_triangle({3, 0, 0}, 1.0f), 2),
        triangle_mesh(right_triangle({5, 0, 0}, 1.0f), 3),
        triangle_mesh(right_triangle({7, 0, 0}, 1.0f), 4),
        triangle_mesh(right_triangle({9, 0, 0}, 1.0f), 5),
        triangle_mesh(right_triangle({11, 0, 0}, 1.0f), 6),
        triangle_mesh(right_triangle({13, 0, 0}, 1.0f), 7),
        triangle_mesh(right_triangle({15, 0, 0}, 1.0f), 0),
        triangle_mesh(right_triangle({17, 0, 0}, 1.0f), 8),      // beyond the records
        triangle_mesh({{19, 0, 0}, {20, 0, 0}, {21, 0, 0}}, 1),  // no area
    };
    BVH bvh;
    ASSERT_TRUE(bvh.build(meshes));
    EmitterTable table;
    table.build(bvh, materials);

    // The quad's two triangles of area 1 and emission luminance 2, and the
    // green triangle of area 0.5 and luminance 0.7152.
    const double green = 0.5 * luminance({0, 1, 0});
    const double total = 2.0 + 2.0 + green;
    ASSERT_EQ(table.get_count(), 3u);
    EXPECT_FLOAT_EQ(table.get_inverse_power(), static_cast<float>(1.0 / total));
    const std::map<uint32_t, double> odds = triangle_odds(table);
    ASSERT_EQ(odds.size(), 3u);
    double sum = 0.0;
    for (const auto& [record, probability] : odds) {
        const int32_t material = record_material(bvh, record);
        ASSERT_TRUE(material == 1 || material == 2) << "record " << record;
        const double power =
            record_area(bvh, record) * luminance(materials[static_cast<size_t>(material)].emission);
        EXPECT_NEAR(probability, power / total, 1e-6) << "record " << record;
        sum += probability;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(EmitterTableTest, NegativeMaterialIndexReadsTheFirstRecordLikeTheShader) {
    const std::vector<GPUMaterial> materials = {material_record(MaterialType::Emissive, {1, 1, 1})};
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangle_mesh(right_triangle({0, 0, 0}, 1.0f), -3)}));
    EmitterTable table;
    table.build(bvh, materials);
    EXPECT_EQ(table.get_count(), 1u);
}

TEST(EmitterTableTest, NoEmitterGivesAnEmptyTable) {
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangle_mesh(right_triangle({0, 0, 0}, 1.0f), 0)}));
    EmitterTable table;
    table.build(bvh, {material_record(MaterialType::Emissive, {1, 1, 1})});
    ASSERT_EQ(table.get_count(), 1u);
    for (const auto& materials :
         {std::vector<GPUMaterial>{}, {material_record(MaterialType::Diffuse, {1, 1, 1})}}) {
        table.build(bvh, materials);
        EXPECT_EQ(table.get_count(), 0u) << "a rebuild forgets the last table";
        EXPECT_EQ(table.get_inverse_power(), 0.0f);
    }
}

// Any count, in scenes of any size: every tenth of 100,000 triangles emits,
// with sizes spread over two orders of magnitude.
TEST(EmitterTableTest, ScalesToManyEmittersInLargeScenes) {
    constexpr int kTriangles = 100000;
    std::vector<glm::vec3> lit;
    std::vector<glm::vec3> dark;
    for (int i = 0; i < kTriangles; ++i) {
        const float size = 0.01f * (1.0f + static_cast<float>(i % 97));
        const auto corners = right_triangle(
            {static_cast<float>(i % 300) * 2.0f, static_cast<float>(i / 300) * 2.0f, 0}, size);
        auto& list = i % 10 == 0 ? lit : dark;
        list.insert(list.end(), corners.begin(), corners.end());
    }
    const std::vector<GPUMaterial> materials = {material_record(MaterialType::Diffuse, {0, 0, 0}),
                                                material_record(MaterialType::Emissive, {3, 2, 1})};
    BVH bvh;
    ASSERT_TRUE(bvh.build({triangle_mesh(dark, 0), triangle_mesh(lit, 1)}));
    EmitterTable table;
    table.build(bvh, materials);
    ASSERT_EQ(table.get_count(), static_cast<uint32_t>(kTriangles / 10));
    double total = 0.0;
    for (uint32_t record = 0; record < bvh.get_triangle_indices().size(); ++record) {
        if (record_material(bvh, record) == 1) {
            total += record_area(bvh, record);
        }
    }
    const std::map<uint32_t, double> odds = triangle_odds(table);
    ASSERT_EQ(odds.size(), table.get_count());
    for (const auto& [record, probability] : odds) {
        ASSERT_EQ(record_material(bvh, record), 1) << "record " << record;
        ASSERT_NEAR(probability / (record_area(bvh, record) / total), 1.0, 1e-4)
            << "record " << record;
    }
}

}  // namespace
}  // namespace slv
