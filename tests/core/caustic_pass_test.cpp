// The light tracer's host side: which materials can be near-specular, the
// spheres photons are aimed at, how many photons a frame sends, and the
// constants it shares with the shaders. No GL context needed.
#include "core/caustic_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "bvh/bvh_test_meshes.h"
#include "resource/texture.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace slv {
namespace {

std::shared_ptr<Material> material(MaterialType type, float roughness, float metallic) {
    auto m = std::make_shared<Material>();
    m->set_type(type);
    m->set_roughness(roughness);
    m->set_metallic(metallic);
    return m;
}

// The rows vary roughness, metallic and maps around the limits. The roughness limit is exclusive:
// 0.19 passes and 0.2 does not. A map overrides a scalar that would rule the material out, since
// some texel may still be smooth or metallic, but it never turns a diffuse material into a caster.
TEST(CausticPassTest, NearSpecularMaterialsAreThoseWhoseLobeCanBeNarrowWithoutLambert) {
    struct Case {
        const char* name;
        MaterialType type;
        float roughness;
        float metallic;
        bool roughness_map;
        bool metallic_map;
        bool expected;
    };
    const Case cases[] = {
        {"perfect mirror", MaterialType::Metal, 0.0f, 1.0f, false, false, true},
        {"polished metal", MaterialType::Metal, 0.19f, 1.0f, false, false, true},
        {"metal at the threshold", MaterialType::Metal, 0.2f, 1.0f, false, false, false},
        {"metal with a Lambert lobe", MaterialType::Metal, 0.0f, 0.5f, false, false, false},
        {"metal whose map may make it metallic", MaterialType::Metal, 0.0f, 0.5f, false, true,
         true},
        {"rough metal whose map may smooth it", MaterialType::Metal, 0.6f, 1.0f, true, false, true},
        {"clear glass", MaterialType::Dielectric, 0.0f, 0.0f, false, false, true},
        {"frosted glass", MaterialType::Dielectric, 0.5f, 0.0f, false, false, false},
        {"diffuse, even with maps", MaterialType::Diffuse, 0.0f, 1.0f, true, true, false},
        {"emissive", MaterialType::Emissive, 0.0f, 1.0f, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = material(c.type, c.roughness, c.metallic);
        // A texture without an image will do, because the expected answer depends only on whether
        // a map is set.
        if (c.roughness_map) {
            m->set_roughness_texture(std::make_shared<Texture>());
        }
        if (c.metallic_map) {
            m->set_metallic_texture(std::make_shared<Texture>());
        }
        EXPECT_EQ(CausticPass::can_be_near_specular(*m), c.expected);
    }
}

// Corners are in the mesh's own space; only the transform places them in the world.
std::shared_ptr<Mesh> triangle_mesh(const std::vector<glm::vec3>& corners, uint32_t material,
                                    const glm::mat4& transform = glm::mat4(1.0f)) {
    auto mesh = test::triangles_mesh(corners, material);
    mesh->set_transform(transform);
    return mesh;
}

// The sphere is centre in xyz and radius in w. The test allows no slack, so a radius that rounding
// leaves slightly too small fails.
bool holds(const glm::vec4& sphere, const glm::vec3& point) {
    return glm::length(point - glm::vec3(sphere)) <= sphere.w;
}

// Every near-specular surface must lie inside a caster: photons go nowhere
// else, so a surface outside them would lose its caustic.
TEST(CausticPassTest, CastersHoldTheNearSpecularMeshesInWorldSpace) {
    Scene scene;
    const uint32_t wall = scene.add_material(material(MaterialType::Diffuse, 0.5f, 0.0f));
    const uint32_t mirror = scene.add_material(material(MaterialType::Metal, 0.0f, 1.0f));
    const std::vector<glm::vec3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}};
    // The scale applies first, then the move: corner (0, 0, 2) becomes (0, 0, 4) and lands at (10,
    // -3, 9). The longest side grows from sqrt(5) to about 4.47, half of which is 2.24, just under
    // the 2.5 allowed below.
    const glm::mat4 placed = glm::scale(glm::translate(glm::mat4(1.0f), {10, -3, 5}), {2, 2, 2});
    scene.add_mesh(triangle_mesh(corners, wall));
    scene.add_mesh(triangle_mesh(corners, mirror, placed));
    scene.add_mesh(triangle_mesh(corners, 7));  // a material the scene lacks: diffuse
    const auto casters = CausticPass::find_casters(scene);
    ASSERT_EQ(casters.size(), 1u);
    for (const glm::vec3& corner : corners) {
        EXPECT_TRUE(holds(casters[0], glm::vec3(placed * glm::vec4(corner, 1.0f))));
    }
    // Snug: about half the placed triangle's longest side, not the scene.
    EXPECT_LT(casters[0].w, 2.5f);

    // More meshes than the program takes spheres: one sphere holds them all.
    for (int i = 0; i < 20; ++i) {
        // These stand at x = 0, 3, ... 57 and bring the mirror meshes to 21, which must stay above
        // kMaxCasters for the merge to happen.
        scene.add_mesh(
            triangle_mesh(corners, mirror, glm::translate(glm::mat4(1.0f), {float(3 * i), 0, 0})));
    }
    const auto merged = CausticPass::find_casters(scene);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(holds(merged[0], glm::vec3(placed * glm::vec4(corners[2], 1.0f))));
    // The far corner of the last mesh added, i = 19; with the placed triangle above it checks that
    // merging drops neither early nor late meshes.
    EXPECT_TRUE(holds(merged[0], glm::vec3(57, 0, 2)));
}

TEST(CausticPassTest, PhotonsFollowThePixelCountWithinWhatADispatchTakes) {
    // A quarter of a photon per pixel: 0.25 * 640000 = 160000.
    EXPECT_EQ(CausticPass::photons_per_light(0.25f, 800, 800, 1), 160000u);
    EXPECT_EQ(CausticPass::photons_per_light(0.25f, 1, 1, 1), 1u);
    EXPECT_EQ(CausticPass::photons_per_light(0.0f, 800, 800, 1), 1u);
    // 65535 is the work group count per dimension that OpenGL guarantees.
    const uint32_t most = 65535u * CausticPass::kWorkGroupSize;
    // The unclamped product is about 2.7e11, beyond 32 bits, so the limit has to apply before the
    // conversion to an integer.
    EXPECT_EQ(CausticPass::photons_per_light(1000.0f, 16384, 16384, 1), most);
    // The lights share one dispatch's limit, so each of four gets a quarter, rounded down.
    EXPECT_EQ(CausticPass::photons_per_light(1000.0f, 16384, 16384, 4), most / 4);
    // NaN fails every ordered comparison and has no defined integer conversion, yet the result
    // must still be the minimum of 1.
    EXPECT_EQ(CausticPass::photons_per_light(std::nanf(""), 64, 64, 1), 1u);
}

// The value of `const <type> <name> = <value>;` in a staged shader file.
double shader_constant(const std::string& path, const std::string& name) {
    // The path is relative to the working directory. A file that cannot be opened leaves the text
    // empty, which then fails as a constant not found.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    // The match keeps iterators into this string, so it has to be a named object that lives until
    // the capture is read.
    const std::string source = text.str();
    // Only a plain literal matches, with an optional u suffix: "= 16u;" yields 16, while a product
    // or an f suffix finds nothing.
    const std::regex pattern("const\\s+\\w+\\s+" + name + "\\s*=\\s*([0-9.eE+-]+)u?\\s*;");
    EXPECT_TRUE(std::regex_search(source, match, pattern)) << name << " in " << path;
    // EXPECT_TRUE does not stop the test, so a failed search still needs a value; -1 keeps stod
    // off an empty match.
    return match.empty() ? -1.0 : std::stod(match[1].str());
}

TEST(CausticPassTest, SharesItsConstantsWithTheShaders) {
    const double alpha =
        shader_constant("shaders/raytracing/caustic_paths.glsl", "kNearSpecularAlpha");
    // The shader's limit is on alpha, the square of roughness, so a roughness of 0.2 pairs with
    // 0.04. Changing one side means changing the other.
    EXPECT_FLOAT_EQ(static_cast<float>(alpha),
                    CausticPass::kNearSpecularRoughness * CausticPass::kNearSpecularRoughness);
    EXPECT_EQ(shader_constant("shaders/raytracing/caustics.comp", "kMaxCasters"),
              CausticPass::kMaxCasters);
}

}  // namespace
}  // namespace slv
