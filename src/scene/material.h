#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

namespace slv {

class Texture;

// Shading model of a material; the engine passes the value through to the
// shaders unchanged.
enum class MaterialType : uint32_t {
    Diffuse = 0,
    Metal = 1,
    Dielectric = 2,
    Emissive = 3,
};

// Texture maps of a material. The values index Material's slot arrays and the
// ray tracer's six texture arrays (units 10 to 15 in this order).
enum class TextureSlot : uint32_t {
    Albedo = 0,
    Normal = 1,
    Metallic = 2,
    Roughness = 3,
    AO = 4,
    Emission = 5,
};

inline constexpr uint32_t kTextureSlotCount = 6;

// Physically based surface description, shared by every mesh that names it by
// index. Plain CPU data: the material shares its textures and owns no GPU
// object. A slot counts as filled when its texture pointer is set and the
// texture has a GL object; the material keeps no separate flags.
class Material {
  public:
    Material() = default;

    void set_albedo(const glm::vec3& albedo) { albedo_ = albedo; }
    void set_emission(const glm::vec3& emission) { emission_ = emission; }
    // Kept in [0, 1].
    void set_metallic(float metallic);
    // Kept in [0, 1].
    void set_roughness(float roughness);
    void set_ior(float ior) { ior_ = ior; }
    void set_type(MaterialType type) { type_ = type; }

    // An empty pointer clears the slot. A slot outside the six values logs an
    // error and changes nothing.
    void set_texture(TextureSlot slot, std::shared_ptr<Texture> texture);
    void set_albedo_texture(std::shared_ptr<Texture> texture);
    void set_normal_texture(std::shared_ptr<Texture> texture);
    void set_metallic_texture(std::shared_ptr<Texture> texture);
    void set_roughness_texture(std::shared_ptr<Texture> texture);
    void set_ao_texture(std::shared_ptr<Texture> texture);
    void set_emission_texture(std::shared_ptr<Texture> texture);

    // Layer of the slot's texture in the ray tracer's texture array of that
    // slot, 1-based, 0 = none. Written by the ray tracer when it builds the
    // arrays.
    void set_texture_layer(TextureSlot slot, int32_t layer);

    const glm::vec3& get_albedo() const { return albedo_; }
    const glm::vec3& get_emission() const { return emission_; }
    float get_metallic() const { return metallic_; }
    float get_roughness() const { return roughness_; }
    float get_ior() const { return ior_; }
    MaterialType get_type() const { return type_; }
    // The slot's texture, possibly empty (also for a slot outside the six).
    std::shared_ptr<Texture> get_texture(TextureSlot slot) const;
    // 0 for a slot outside the six.
    int32_t get_texture_layer(TextureSlot slot) const;

  private:
    glm::vec3 albedo_{1.0f, 1.0f, 1.0f};
    glm::vec3 emission_{0.0f, 0.0f, 0.0f};
    float metallic_ = 0.0f;
    float roughness_ = 0.5f;
    float ior_ = 1.5f;
    MaterialType type_ = MaterialType::Diffuse;
    std::array<std::shared_ptr<Texture>, kTextureSlotCount> textures_{};
    std::array<int32_t, kTextureSlotCount> texture_layers_{};
};

}  // namespace slv
