#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/image_decoder.h"
#include "io/texture_baker.h"

namespace tinyobj {
struct attrib_t;
struct material_t;
struct shape_t;
struct texture_option_t;
}  // namespace tinyobj

namespace slv {

class ImportReport;
class Material;
class Scene;
class Texture;

// Turns a Wavefront OBJ file and its MTL material libraries into an engine
// scene: one mesh per group and material, each OBJ material an engine
// material (the mapping is the README's table). OBJ has no lights and no
// camera; the scene importer adds what the scene then needs.
class ObjImporter {
  public:
    ObjImporter(std::string path, ImportReport& report);
    ~ObjImporter();
    ObjImporter(const ObjImporter&) = delete;
    ObjImporter& operator=(const ObjImporter&) = delete;

    // The scene, or null with `why` set when the file cannot be parsed.
    std::unique_ptr<Scene> import(std::string& why);

    // Where each material of the libraries came from: the folder its texture
    // names are relative to. Filled while the libraries are read.
    struct Library {
        size_t first_material = 0;
        std::string folder;
    };

  private:
    struct Converted {
        std::shared_ptr<Material> material;
        bool has_maps = false;
        bool has_normal_map = false;
        int32_t without_maps = -1;  // scene index of the copy without maps
    };

    Converted convert_(const tinyobj::material_t& source, const std::string& folder);
    void add_maps_(const tinyobj::material_t& source, const std::string& folder,
                   Material& material);
    // One mesh per material of the group's faces.
    void add_group_(const tinyobj::shape_t& shape, const tinyobj::attrib_t& attrib, Scene& scene);
    std::shared_ptr<Texture> map_(const std::string& material, const std::string& role,
                                  const std::string& folder, const std::string& name,
                                  const tinyobj::texture_option_t& options,
                                  const TexelRecipe& recipe, TextureSlot slot);
    const DecodedImage* image_(const std::string& path, const std::string& what);
    std::string library_folder_(size_t material) const;
    // The scene index of OBJ material `id` (-1 or unknown: a grey default),
    // with its maps or without them.
    uint32_t scene_index_(int id, bool with_maps, Scene& scene);

    std::string path_;
    std::string folder_;
    ImportReport& report_;
    TextureBaker baker_;
    std::vector<Library> libraries_;
    std::vector<Converted> converted_;
    int32_t default_index_ = -1;
    std::map<std::string, std::unique_ptr<DecodedImage>> images_;  // null: unusable
};

}  // namespace slv
