/*
 * Turns a model file into a scene that is ready to render, choosing the importer by file
 * extension. read_scene does the work: it refuses a scene without meshes, then adds a camera or a
 * white environment where the file leaves the scene without a view or light, and uploads the
 * meshes last if asked. import_file wraps it, turning exceptions into a logged reason and a null
 * result. One report is shared by all steps and logged on success and failure alike.
 */
#include "io/scene_importer.h"

#include <cmath>
#include <exception>
#include <new>

#include <glm/glm.hpp>

#include "io/gltf_importer.h"
#include "io/import_report.h"
#include "io/local_file.h"
#include "io/obj_importer.h"
#include "io/scene_bounds.h"
#include "scene/environment_light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "util/logger.h"

namespace slv {

namespace {

// Whether some mesh is made of a material of kind Emissive: such surfaces
// are the scene's lights (the path tracer samples them).
bool has_emitting_surface(const Scene& scene) {
    // A mesh whose material index is out of range is passed over instead of being read past the
    // end of the list.
    const auto& materials = scene.get_materials();
    for (const auto& mesh : scene.get_meshes()) {
        const uint32_t index = mesh->get_material();
        if (index < materials.size() && materials[index]->get_type() == MaterialType::Emissive) {
            return true;
        }
    }
    return false;
}

size_t triangle_count(const Scene& scene) {
    size_t triangles = 0;
    for (const auto& mesh : scene.get_meshes()) {
        triangles += mesh->get_indices().size() / 3;
    }
    return triangles;
}

std::unique_ptr<Scene> read_scene(const std::string& path, const ImportOptions& options,
                                  ImportReport& report, std::string& why) {
    const std::string extension = lower_case_extension(path);
    bool has_camera = false;
    bool has_lights = false;
    std::unique_ptr<Scene> scene;
    if (extension == "gltf" || extension == "glb") {
        scene = GltfImporter(path, options, report).import(why, has_camera, has_lights);
    } else if (extension == "obj") {
        scene = ObjImporter(path, report).import(why);
    } else {
        why = "unknown file type '" + extension + "' (.gltf, .glb and .obj are read)";
        return nullptr;
    }
    if (!scene) {
        return nullptr;
    }
    // A scene can come back without meshes when everything in it was left out. The reason is the
    // importer's own if it gave one, then the first thing left out, then a general phrase.
    if (scene->get_meshes().empty()) {
        if (why.empty()) {
            why =
                report.first_left_out().empty() ? "it holds no triangles" : report.first_left_out();
        }
        why = "nothing to render: " + why;
        return nullptr;
    }
    // has_camera and has_lights stay false for OBJ files, so those always get the framing camera,
    // and the white environment unless some mesh emits light.
    if (!has_camera) {
        scene->set_camera(framing_camera(world_bounds(*scene), options.aspect));
    }
    if (!has_lights && !has_emitting_surface(*scene)) {
        scene->set_environment_light(std::make_shared<EnvironmentLight>(glm::vec3(1.0f)));
    }
    if (options.upload_meshes) {
        for (const auto& mesh : scene->get_meshes()) {
            mesh->upload_to_gpu();
        }
    }
    return scene;
}

}  // namespace

std::unique_ptr<Scene> SceneImporter::import_file(const std::string& path,
                                                  const ImportOptions& options) {
    ImportReport report(path);
    ImportOptions checked = options;
    // Written as a negation so that NaN, which fails every comparison, is caught along with zero
    // and negative values.
    if (!(checked.aspect > 0.0f) || !std::isfinite(checked.aspect)) {
        checked.aspect = 1.0f;  // a camera of no width would be no camera
    }
    std::string why;
    std::unique_ptr<Scene> scene;
    // The parsers throw (on allocation failure, and on some malformed input);
    // whatever was built so far is released on the way out.
    try {
        // scene is assigned only if read_scene returns, so after an exception it is still null and
        // takes the failure path below.
        scene = read_scene(path, checked, report, why);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& failure) {
        why = failure.what();
    } catch (...) {
        why = "the parser failed";
    }
    report.log_messages();
    if (!scene) {
        report.log_failure(why);
        return nullptr;
    }
    SLV_INFO("Imported " + path + ": " + std::to_string(scene->get_meshes().size()) + " meshes, " +
             std::to_string(triangle_count(*scene)) + " triangles, " +
             std::to_string(scene->get_materials().size()) + " materials, " +
             std::to_string(scene->get_lights().size()) + " lights" +
             (scene->get_environment_light() ? ", under a white sky" : ""));
    return scene;
}

}  // namespace slv
