#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "io/gltf_library.h"
#include "io/image_decoder.h"
#include "io/texture_baker.h"
#include "scene/material.h"

namespace slv {

class ImportReport;
class Material;
class Scene;
class Texture;

// How a primitive's texture coordinates address its material's maps: the
// engine has one coordinate set per vertex, so a material's maps share the
// set and the KHR_texture_transform of its first map.
struct MaterialUvs {
    int set = 0;                  // TEXCOORD_<set>
    glm::mat3 transform{1.0f};    // applied to the coordinates on import
    bool has_maps = false;        // maps that need texture coordinates
    bool has_normal_map = false;  // needs tangents
    bool clamps = false;          // a map's sampler does not repeat
};

// The materials of a glTF file as engine materials (the mapping is the
// README's table). Materials keep their glTF index in the scene's list; the
// default material, and copies without maps for primitives that have no
// texture coordinates, are appended when first used.
class GltfMaterials {
  public:
    GltfMaterials(const tinygltf::Model& model, std::string folder, ImportReport& report);

    // Converts every material and adds them to `scene` in file order.
    void add_to(Scene& scene);
    // The scene index for a primitive's material (`index` -1 or invalid: the
    // default material), with its maps or without them.
    uint32_t scene_index(int index, bool with_maps, Scene& scene);
    // How the maps of material `index` read texture coordinates.
    const MaterialUvs& uvs(int index) const;

  private:
    struct Converted {
        std::shared_ptr<Material> material;
        MaterialUvs uvs;
        uint32_t scene_index = 0;
        int32_t without_maps = -1;  // scene index of the copy without maps
    };
    // The values of a glTF material, checked, before they become the
    // engine's: the base colour, the metallic-roughness factors, emission
    // with its strength, transmission and index of refraction.
    struct Surface {
        glm::vec3 base_colour{1.0f};
        float metallic = 1.0f;
        float roughness = 1.0f;
        glm::vec3 emission{0.0f};
        float transmission = 0.0f;
        float ior = 1.5f;
    };
    // A map of the material being converted: texture and coordinate use.
    struct MapRequest {
        const char* role;  // "base colour", ...
        int texture;
        int tex_coord;
        const tinygltf::ExtensionMap* extensions;
    };

    Converted convert_(const tinygltf::Material& source, const std::string& name);
    Surface read_surface_(const tinygltf::Material& source, const std::string& name);
    static MaterialType kind_of_(const Surface& surface);
    void add_maps_(const tinygltf::Material& source, const Surface& surface,
                   const std::string& name, Material& material, MaterialUvs& uvs);
    // The engine texture for one map, or null (reported) when the file's
    // texture cannot be used.
    std::shared_ptr<Texture> map_(const std::string& name, const MapRequest& map,
                                  const TexelRecipe& recipe, TextureSlot slot, MaterialUvs& uvs);
    // The first map of a material sets its coordinates; later ones that
    // differ are warned about.
    void use_coordinates_(const std::string& name, const MapRequest& map, MaterialUvs& uvs);
    // The decoded image `index`, or null (reported) when it cannot be had.
    const DecodedImage* image_(int index);
    SamplerState sampler_(int index) const;
    Converted& default_material_(Scene& scene);
    bool valid_(int index) const;

    const tinygltf::Model& model_;
    std::string folder_;
    ImportReport& report_;
    TextureBaker baker_;
    std::vector<Converted> converted_;
    std::unique_ptr<Converted> default_;
    std::map<int, std::unique_ptr<DecodedImage>> images_;  // null: unusable
};

}  // namespace slv
