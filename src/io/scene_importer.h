#pragma once

#include <memory>
#include <string>

#include "io/import_options.h"

namespace slv {

class Scene;

// Reads a user's scene file into an engine scene: glTF 2.0 (.gltf, .glb) and
// Wavefront OBJ with its MTL materials (.obj), told apart by the file name's
// extension. The scene comes back ready to render: meshes uploaded (unless
// the options say otherwise), textures on the GPU, the file's camera or one
// that frames the scene, and, for a file that brings no light of its own (no
// light and no emissive surface), a uniform white sky of radiance 1.
//
// Needs a current GL context. Never throws: a file that cannot be imported
// gives null and one error line naming the file and the fault; parts of a
// file that are broken or unsupported are left out or approximated with one
// warning per kind of problem, and the rest is imported.
class SceneImporter {
  public:
    SceneImporter() = delete;

    static std::unique_ptr<Scene> import_file(const std::string& path,
                                              const ImportOptions& options = ImportOptions());
};

}  // namespace slv
