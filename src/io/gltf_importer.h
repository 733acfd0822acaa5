#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "io/gltf_accessor_reader.h"
#include "io/gltf_library.h"
#include "io/import_options.h"

namespace slv {

class GltfMaterials;
class ImportReport;
class Scene;

// Turns a glTF 2.0 file (.gltf with its buffers and images, embedded data
// URIs, or .glb) into an engine scene: every primitive of every node of the
// scene becomes a mesh with the node's world transform, the file's materials
// become engine materials (GltfMaterials), KHR_lights_punctual lights become
// engine lights and the first camera the scene places becomes the scene's
// camera. What the engine cannot show is reported, once per feature.
class GltfImporter {
  public:
    GltfImporter(std::string path, const ImportOptions& options, ImportReport& report);
    ~GltfImporter();
    GltfImporter(const GltfImporter&) = delete;
    GltfImporter& operator=(const GltfImporter&) = delete;

    // The scene, or null with `why` set when the file cannot be parsed.
    // `has_camera` and `has_lights` tell whether the file brought them.
    std::unique_ptr<Scene> import(std::string& why, bool& has_camera, bool& has_lights);

  private:
    struct CameraPlacement {
        int camera = -1;
        glm::mat4 world{1.0f};
    };

    bool load_(std::string& why);
    void report_extensions_();
    void report_unsupported_();
    // The nodes of the file's scene (or its root nodes when it has none).
    std::vector<int> scene_roots_(std::string& why);
    void add_nodes_(const std::vector<int>& roots, Scene& scene);
    void add_node_content_(int index, const glm::mat4& world, Scene& scene);
    void add_primitive_(const tinygltf::Primitive& primitive, const std::string& where,
                        const glm::mat4& world, Scene& scene);
    void add_light_(int index, const glm::mat4& world, Scene& scene);
    // False (reported) when the camera cannot be used.
    bool place_camera_(const CameraPlacement& placement, Scene& scene);

    std::string path_;
    ImportOptions options_;
    ImportReport& report_;
    tinygltf::Model model_;
    GltfAccessorReader reader_;
    std::unique_ptr<GltfMaterials> materials_;
    CameraPlacement first_camera_;
    bool has_lights_ = false;
};

}  // namespace slv
