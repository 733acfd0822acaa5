// Material and Light are plain data holders; these tests pin down the values
// a new object starts with and what each setter stores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "resource/texture.h"
#include "scene/light.h"
#include "scene/material.h"
#include "support/log_capture.h"

namespace slv {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Tests walk this list after touching one slot to show that the other five kept their state. A
// slot missing here would go unchecked.
const TextureSlot kAllSlots[] = {TextureSlot::Albedo,   TextureSlot::Normal,
                                 TextureSlot::Metallic, TextureSlot::Roughness,
                                 TextureSlot::AO,       TextureSlot::Emission};

TEST(Material, NewMaterialHasInitialValues) {
    Material material;
    EXPECT_EQ(material.get_albedo(), glm::vec3(1, 1, 1));
    EXPECT_EQ(material.get_emission(), glm::vec3(0, 0, 0));
    EXPECT_EQ(material.get_metallic(), 0.0f);
    EXPECT_EQ(material.get_roughness(), 0.5f);
    EXPECT_EQ(material.get_ior(), 1.5f);
    EXPECT_EQ(material.get_type(), MaterialType::Diffuse);
    for (const TextureSlot slot : kAllSlots) {
        EXPECT_EQ(material.get_texture(slot), nullptr);
        EXPECT_EQ(material.get_texture_layer(slot), 0);
    }
}

// One table drives three properties through a setter and getter pair. Metallic and roughness are
// limited to 0..1, so 1.7 is stored as 1 and -3 as 0, while the index of refraction passes through
// unchanged even below 1.
TEST(Material, ScalarSettersClampOnlyMetallicAndRoughness) {
    struct Case {
        const char* name;
        std::function<void(Material&, float)> set;
        std::function<float(const Material&)> get;
        float input;
        float stored;
    };
    const auto set_metallic = [](Material& m, float v) { m.set_metallic(v); };
    const auto get_metallic = [](const Material& m) { return m.get_metallic(); };
    const auto set_roughness = [](Material& m, float v) { m.set_roughness(v); };
    const auto get_roughness = [](const Material& m) { return m.get_roughness(); };
    const auto set_ior = [](Material& m, float v) { m.set_ior(v); };
    const auto get_ior = [](const Material& m) { return m.get_ior(); };
    const Case cases[] = {
        {"metallic above 1", set_metallic, get_metallic, 1.7f, 1.0f},
        {"metallic below 0", set_metallic, get_metallic, -3.0f, 0.0f},
        {"metallic inside", set_metallic, get_metallic, 0.25f, 0.25f},
        {"roughness below 0", set_roughness, get_roughness, -0.2f, 0.0f},
        {"roughness above 1", set_roughness, get_roughness, 1.01f, 1.0f},
        {"roughness inside", set_roughness, get_roughness, 0.3f, 0.3f},
        {"ior not range checked", set_ior, get_ior, 0.5f, 0.5f},
        {"ior large", set_ior, get_ior, 2.42f, 2.42f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh material for each case keeps a value stored by one row from satisfying the next.
        Material material;
        c.set(material, c.input);
        EXPECT_EQ(c.get(material), c.stored);
    }
}

TEST(Material, ColourAndTypeSettersStoreAsGiven) {
    Material material;
    material.set_albedo({0.65f, 0.05f, 0.05f});
    material.set_emission({15, 15, 15});  // radiance is not clamped
    material.set_type(MaterialType::Emissive);
    EXPECT_EQ(material.get_albedo(), glm::vec3(0.65f, 0.05f, 0.05f));
    EXPECT_EQ(material.get_emission(), glm::vec3(15, 15, 15));
    EXPECT_EQ(material.get_type(), MaterialType::Emissive);
}

TEST(Material, DedicatedTextureSettersFillTheirSlotAndShareTheTexture) {
    struct Case {
        TextureSlot slot;
        // A pointer to member lets the same loop call each dedicated setter and compare it with
        // the generic set_texture on the same slot.
        void (Material::*set)(std::shared_ptr<Texture>);
    };
    const Case cases[] = {
        {TextureSlot::Albedo, &Material::set_albedo_texture},
        {TextureSlot::Normal, &Material::set_normal_texture},
        {TextureSlot::Metallic, &Material::set_metallic_texture},
        {TextureSlot::Roughness, &Material::set_roughness_texture},
        {TextureSlot::AO, &Material::set_ao_texture},
        {TextureSlot::Emission, &Material::set_emission_texture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        auto texture = std::make_shared<Texture>();
        Material dedicated;
        Material generic;
        (dedicated.*c.set)(texture);
        generic.set_texture(c.slot, texture);
        // The three owners are the local pointer and one share in each material. A higher count
        // would mean that a material holds the texture in more than one place.
        EXPECT_EQ(texture.use_count(), 3);
        for (const TextureSlot slot : kAllSlots) {
            // The texture may appear in its own slot and nowhere else, which catches a dedicated
            // setter wired to the wrong slot.
            const auto expected = slot == c.slot ? texture : nullptr;
            EXPECT_EQ(dedicated.get_texture(slot), expected);
            EXPECT_EQ(generic.get_texture(slot), expected);
        }
        // An empty pointer clears the slot and drops the material's share.
        (dedicated.*c.set)(nullptr);
        generic.set_texture(c.slot, nullptr);
        EXPECT_EQ(dedicated.get_texture(c.slot), nullptr);
        EXPECT_EQ(generic.get_texture(c.slot), nullptr);
        // Only the local pointer is left, so neither material keeps the texture alive after its
        // slot is cleared.
        EXPECT_EQ(texture.use_count(), 1);
    }
}

TEST(Material, TextureLayersArePerSlot) {
    Material material;
    for (const TextureSlot slot : kAllSlots) {
        // The added 1 gives each slot a layer of its own that also differs from the initial 0, so
        // a write that was lost or landed in another slot is noticed.
        material.set_texture_layer(slot, static_cast<int32_t>(slot) + 1);
    }
    for (const TextureSlot slot : kAllSlots) {
        EXPECT_EQ(material.get_texture_layer(slot), static_cast<int32_t>(slot) + 1);
    }
    // Resetting one slot to 0 must leave its neighbour alone: Emission has the slot value 5 and so
    // still holds layer 6.
    material.set_texture_layer(TextureSlot::AO, 0);
    EXPECT_EQ(material.get_texture_layer(TextureSlot::AO), 0);
    EXPECT_EQ(material.get_texture_layer(TextureSlot::Emission), 6);
}

// A slot value cast from an arbitrary integer must not reach past the six
// slots: writers log one error and change nothing, readers report nothing.
TEST(Material, SlotOutsideTheSixIsRefused) {
    // The value 6 is the first one past Emission and catches a bound that is off by one.
    // 0xffffffff would be -1 as a signed 32-bit number, so a signed comparison against the upper
    // bound alone would let it through.
    const TextureSlot bad_slots[] = {static_cast<TextureSlot>(6), static_cast<TextureSlot>(99),
                                     static_cast<TextureSlot>(0xffffffffu)};
    for (const TextureSlot slot : bad_slots) {
        Material material;
        auto texture = std::make_shared<Texture>();
        test::LogCapture log;
        material.set_texture(slot, texture);
        material.set_texture_layer(slot, 3);
        // One error for each of the two writers. The count is taken before the readers run, so it
        // says nothing about what they log.
        EXPECT_EQ(log.count("Invalid texture slot"), 2);
        // The refused texture must not be retained, so the local pointer stays its sole owner.
        EXPECT_EQ(texture.use_count(), 1);
        EXPECT_EQ(material.get_texture(slot), nullptr);
        EXPECT_EQ(material.get_texture_layer(slot), 0);
        // A bad slot must not be wrapped or clamped onto a valid one, so the six real slots are
        // checked for their initial state too.
        for (const TextureSlot valid : kAllSlots) {
            EXPECT_EQ(material.get_texture(valid), nullptr);
            EXPECT_EQ(material.get_texture_layer(valid), 0);
        }
    }
}

TEST(Light, NewLightHasInitialValues) {
    Light light;
    EXPECT_EQ(light.get_type(), LightType::Point);
    // Pinning the number as well as the name makes a reordering of the enumerators fail here.
    EXPECT_EQ(static_cast<uint32_t>(light.get_type()), 1u);
    EXPECT_EQ(light.get_position(), glm::vec3(0, 5, 0));
    EXPECT_EQ(light.get_direction(), glm::vec3(0, -1, 0));
    EXPECT_EQ(light.get_color(), glm::vec3(1, 1, 1));
    EXPECT_EQ(light.get_intensity(), 1.0f);
    EXPECT_EQ(light.get_range(), 10.0f);
    // The angles are held in radians: 30 degrees inner and 45 degrees outer. The comparison allows
    // a few units in the last place because both sides are rounded.
    EXPECT_FLOAT_EQ(light.get_inner_angle(), kPi / 6.0f);
    EXPECT_FLOAT_EQ(light.get_outer_angle(), kPi / 4.0f);
}

// Each row pairs a change with its check. Only the direction and the spot angles are converted on
// the way in; the last row shows that the other values are kept as they are, even a negative
// colour component or range.
TEST(Light, SettersStoreUnitDirectionAndRadians) {
    struct Case {
        const char* name;
        std::function<void(Light&)> apply;
        std::function<void(const Light&)> check;
    };
    const Case cases[] = {
        {"direction scaled to unit length",
         [](Light& l) {
             l.set_direction({0, -2, 0});
         },
         [](const Light& l) { EXPECT_EQ(l.get_direction(), glm::vec3(0, -1, 0)); }},
        {"direction (3,0,4)",
         [](Light& l) {
             // The length is sqrt(9 + 16) = 5, which gives (0.6, 0, 0.8). Neither 0.6 nor 0.8 has
             // an exact float value, so those two components are compared approximately.
             l.set_direction({3, 0, 4});
         },
         [](const Light& l) {
             EXPECT_FLOAT_EQ(l.get_direction().x, 0.6f);
             EXPECT_EQ(l.get_direction().y, 0.0f);
             EXPECT_FLOAT_EQ(l.get_direction().z, 0.8f);
         }},
        {"spot angles 30, 45 reproduce the initial ones",
         [](Light& l) { l.set_spot_angles(30, 45); },
         [](const Light& l) {
             // The reference is a newly built Light, so this row keeps holding if the initial
             // angles and the degrees passed here are changed together.
             EXPECT_FLOAT_EQ(l.get_inner_angle(), Light().get_inner_angle());
             EXPECT_FLOAT_EQ(l.get_outer_angle(), Light().get_outer_angle());
         }},
        {"spot angles are not reordered", [](Light& l) { l.set_spot_angles(60, 20); },
         [](const Light& l) {
             // 60 degrees is pi / 3 and 20 degrees is pi / 9. The inner angle stays the larger
             // one, so code that reads a light cannot assume inner <= outer.
             EXPECT_FLOAT_EQ(l.get_inner_angle(), kPi / 3.0f);
             EXPECT_FLOAT_EQ(l.get_outer_angle(), kPi / 9.0f);
         }},
        {"plain values stored as given",
         [](Light& l) {
             l.set_type(LightType::Spot);
             l.set_position({0, 1.8f, 0});
             l.set_color({2, 0.5f, -1});
             l.set_intensity(10);
             l.set_range(-3);
         },
         [](const Light& l) {
             EXPECT_EQ(l.get_type(), LightType::Spot);
             EXPECT_EQ(l.get_position(), glm::vec3(0, 1.8f, 0));
             EXPECT_EQ(l.get_color(), glm::vec3(2, 0.5f, -1));
             EXPECT_EQ(l.get_intensity(), 10.0f);
             EXPECT_EQ(l.get_range(), -3.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light light;
        c.apply(light);
        c.check(light);
    }
}

// A vector without a direction would put NaN into the light record; the light
// keeps its previous direction and says why.
TEST(Light, DirectionWithoutLengthKeepsThePreviousOne) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Normalising any of these fails: the zero vector divides by zero, NaN spreads through the
    // length, and an infinite component gives infinity / infinity, which is NaN.
    const glm::vec3 bad[] = {{0, 0, 0}, {nan, 0, 1}, {inf, 0, 0}, {0, -inf, 1}};
    for (const glm::vec3& direction : bad) {
        Light light;
        // This differs from the initial (0, -1, 0), so the last check tells a kept direction from
        // one reset to its initial value.
        light.set_direction({0, 0, 2});
        test::LogCapture log;
        light.set_direction(direction);
        EXPECT_EQ(log.count("Cannot set light direction"), 1);
        EXPECT_EQ(light.get_direction(), glm::vec3(0, 0, 1));
    }
}

}  // namespace
}  // namespace slv
