/*
 * Converts a Scene into a tinygltf::Model in the constructor and keeps the model, so that one
 * writer can put it out several times and in either container. Materials go in first, then meshes,
 * the camera and the lights; each mesh, camera and light also gets its own root node. Vertex and
 * index data pass through add_accessor_, which appends them to buffer 0 and hands back the index
 * that the primitive stores. The scene is only read during construction; after that, write depends
 * on model_ alone.
 */
#pragma once

// A test-side glTF writer: an engine scene as a glTF 2.0 model (the inverse
// of the importer's mapping, for round trips), written with the parser's
// own writer. Everything the engine scene holds goes into one buffer.

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "io/gltf_library.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace slv::test {

// What the engine camera does not tell (it keeps no field of view getter).
struct PerspectiveSettings {
    // Vertical angle, since it is written as glTF's yfov; the other three values are passed on
    // unchanged.
    double fov_degrees = 45.0;
    double aspect = 1.0;
    double near = 0.1;
    double far = 100.0;
};

class GltfSceneWriter {
  public:
    // Buffer 0 and scene 0 must exist before any add call, because add_accessor_ and add_node_
    // index them without a check. Materials keep the scene's order, which lets a mesh's material
    // index serve as the glTF index unchanged. The scene must have a camera, as its pointer is
    // dereferenced here.
    explicit GltfSceneWriter(const Scene& scene, const PerspectiveSettings& camera) {
        model_.asset.version = "2.0";
        model_.buffers.emplace_back();
        model_.scenes.emplace_back();
        for (const auto& material : scene.get_materials()) {
            add_material_(*material);
        }
        for (const auto& mesh : scene.get_meshes()) {
            add_mesh_(*mesh);
        }
        add_camera_(*scene.get_camera(), camera);
        for (const auto& light : scene.get_lights()) {
            add_light_(*light);
        }
        model_.defaultScene = 0;
    }

    const tinygltf::Model& model() const { return model_; }
    // Changes made through this reference end up in the file, as write puts out whatever the model
    // holds at that moment.
    tinygltf::Model& model() { return model_; }

    // Writes the model as .gltf (buffers in data URIs) or .glb.
    bool write(const std::string& path, bool binary) const {
        // Binary mode keeps the bytes of a .glb from being altered by newline translation. If the
        // path cannot be opened, the stream is in a failed state and good() makes write return
        // false.
        std::ofstream out(path, std::ios::binary);
        tinygltf::TinyGLTF writer;
        return writer.WriteGltfSceneToStream(&model_, out, true, binary) && out.good();
    }

  private:
    // Appends the values to buffer 0 and describes them with a new buffer view and accessor, whose
    // index it returns. The count is in elements, not in scalars: 3 positions arrive as 9 floats,
    // take 36 bytes and have a count of 3.
    template <typename T>
    int add_accessor_(const std::vector<T>& values, int component_type, int type, size_t count,
                      int target) {
        std::vector<unsigned char>& data = model_.buffers[0].data;
        // glTF wants accessor data aligned to its component size, and 4 bytes suits floats and
        // 32-bit indices. A buffer of 10 bytes would be padded to 12. The offset below is read
        // after this loop, so the padding belongs to no view.
        while (data.size() % 4 != 0) {
            data.push_back(0);
        }
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = data.size();
        view.byteLength = values.size() * sizeof(T);
        view.target = target;
        const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
        data.insert(data.end(), bytes, bytes + view.byteLength);
        model_.bufferViews.push_back(view);
        tinygltf::Accessor accessor;
        accessor.bufferView = static_cast<int>(model_.bufferViews.size()) - 1;
        accessor.componentType = component_type;
        accessor.type = type;
        accessor.count = count;
        model_.accessors.push_back(accessor);
        return static_cast<int>(model_.accessors.size()) - 1;
    }

    void add_mesh_(const Mesh& mesh) {
        std::vector<float> positions, normals, uvs, tangents;
        // Starts inverted, so that the first vertex replaces both bounds.
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const Vertex& v : mesh.get_vertices()) {
            positions.insert(positions.end(), {v.position.x, v.position.y, v.position.z});
            normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
            uvs.insert(uvs.end(), {v.tex_coord.x, v.tex_coord.y});
            // A glTF tangent has four components; the last is the bitangent's sign, written as +1
            // for each vertex.
            tangents.insert(tangents.end(), {v.tangent.x, v.tangent.y, v.tangent.z, 1.0f});
            lo = glm::min(lo, v.position);
            hi = glm::max(hi, v.position);
        }
        const size_t count = mesh.get_vertices().size();
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        // Valid as it stands because the constructor added the materials in scene order.
        primitive.material = static_cast<int>(mesh.get_material());
        primitive.attributes["POSITION"] =
            add_accessor_(positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, count,
                          TINYGLTF_TARGET_ARRAY_BUFFER);
        // glTF requires the position bounds.
        model_.accessors.back().minValues = {lo.x, lo.y, lo.z};
        model_.accessors.back().maxValues = {hi.x, hi.y, hi.z};
        primitive.attributes["NORMAL"] =
            add_accessor_(normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, count,
                          TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.attributes["TEXCOORD_0"] =
            add_accessor_(uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, count,
                          TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.attributes["TANGENT"] =
            add_accessor_(tangents, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, count,
                          TINYGLTF_TARGET_ARRAY_BUFFER);
        primitive.indices = add_accessor_(mesh.get_indices(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                          TINYGLTF_TYPE_SCALAR, mesh.get_indices().size(),
                                          TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        tinygltf::Mesh out;
        out.primitives.push_back(primitive);
        model_.meshes.push_back(out);
        tinygltf::Node node;
        node.mesh = static_cast<int>(model_.meshes.size()) - 1;
        // Vertices are written untransformed and the placement goes into the node, so the importer
        // has to apply it just as the engine does.
        node.matrix = matrix_(mesh.get_transform());
        add_node_(node);
    }

    // Writes the general factors first, then lets the material type override them or add
    // extensions, so that the importer can tell the type from the result.
    void add_material_(const Material& material) {
        tinygltf::Material out;
        const glm::vec3 albedo = material.get_albedo();
        out.pbrMetallicRoughness.baseColorFactor = {albedo.x, albedo.y, albedo.z, 1.0};
        out.pbrMetallicRoughness.metallicFactor = material.get_metallic();
        out.pbrMetallicRoughness.roughnessFactor = material.get_roughness();
        const glm::vec3 emission = material.get_emission();
        // The largest channel becomes the strength and the colour is divided by it, as glTF limits
        // each emissive factor to 1. Emission (4, 2, 1) gives the factor (1, 0.5, 0.25) and a
        // strength of 4.
        const double strength = std::max({emission.x, emission.y, emission.z});
        // Also keeps a black emission from dividing by zero; the factor then stays at its default.
        if (strength > 0.0) {
            out.emissiveFactor = {emission.x / strength, emission.y / strength,
                                  emission.z / strength};
            if (strength > 1.0) {
                out.extensions["KHR_materials_emissive_strength"] =
                    object_({{"emissiveStrength", tinygltf::Value(strength)}});
                use_("KHR_materials_emissive_strength");
            }
        }
        switch (material.get_type()) {
            case MaterialType::Diffuse:
                // A diffuse material is told from a metal by a metallic factor of 0, whatever
                // value the engine material stores.
                out.pbrMetallicRoughness.metallicFactor = 0.0;
                break;
            case MaterialType::Metal:
                break;
            case MaterialType::Emissive:
                // The importer's rule for lights: emission and no base colour.
                out.pbrMetallicRoughness.baseColorFactor = {0.0, 0.0, 0.0, 1.0};
                break;
            case MaterialType::Dielectric:
                // Full transmission marks the material as dielectric, and the index of refraction
                // needs an extension of its own because core glTF has no field for it.
                out.extensions["KHR_materials_transmission"] =
                    object_({{"transmissionFactor", tinygltf::Value(1.0)}});
                out.extensions["KHR_materials_ior"] =
                    object_({{"ior", tinygltf::Value(static_cast<double>(material.get_ior()))}});
                use_("KHR_materials_transmission");
                use_("KHR_materials_ior");
                break;
        }
        model_.materials.push_back(out);
    }

    void add_camera_(const Camera& camera, const PerspectiveSettings& settings) {
        tinygltf::Camera out;
        out.type = "perspective";
        // glTF stores the angle in radians: 45 degrees becomes about 0.7854.
        out.perspective.yfov = settings.fov_degrees * 3.14159265358979323846 / 180.0;
        out.perspective.aspectRatio = settings.aspect;
        out.perspective.znear = settings.near;
        out.perspective.zfar = settings.far;
        model_.cameras.push_back(out);
        tinygltf::Node node;
        // Index 0 is right because the constructor adds exactly one camera.
        node.camera = 0;
        // A node matrix places the camera in the world, which is the inverse of the view matrix.
        // Inverting in double precision and rounding to float only at the end keeps the error
        // small enough for the round trip to compare view matrices exactly.
        node.matrix = matrix_(glm::mat4(glm::inverse(glm::dmat4(camera.get_view_matrix()))));
        add_node_(node);
    }

    void add_light_(const Light& light) {
        tinygltf::Light out;
        out.type = light.get_type() == LightType::Point         ? "point"
                   : light.get_type() == LightType::Directional ? "directional"
                                                                : "spot";
        out.color = {light.get_color().x, light.get_color().y, light.get_color().z};
        // The importer has to undo this factor for the intensity to survive: 2 is written as 1366.
        // In double precision the product of a float and 683 is exact, so the scaling itself loses
        // nothing.
        out.intensity = static_cast<double>(light.get_intensity()) * 683.0;
        out.range = light.get_range();
        model_.lights.push_back(out);
        tinygltf::Node node;
        // A glTF light has no position of its own; it takes the one of the node that refers to it.
        node.translation = {light.get_position().x, light.get_position().y, light.get_position().z};
        // Refers to the light just appended, so the push_back above has to come first.
        node.extensions["KHR_lights_punctual"] =
            object_({{"light", tinygltf::Value(static_cast<int>(model_.lights.size()) - 1)}});
        use_("KHR_lights_punctual");
        add_node_(node);
    }

    // A node is drawn only if the scene reaches it, so its index is also listed as a root of scene
    // 0.
    void add_node_(const tinygltf::Node& node) {
        model_.nodes.push_back(node);
        model_.scenes[0].nodes.push_back(static_cast<int>(model_.nodes.size()) - 1);
    }

    // Names each extension once however many materials or lights use it, since entries in glTF's
    // extensionsUsed must be unique.
    void use_(const std::string& extension) {
        for (const auto& used : model_.extensionsUsed) {
            if (used == extension) {
                return;
            }
        }
        model_.extensionsUsed.push_back(extension);
    }

    static tinygltf::Value object_(tinygltf::Value::Object members) {
        return tinygltf::Value(std::move(members));
    }

    // Flattens column by column, the order of both glm and glTF, so a translation lands in entries
    // 12 to 14. Swapping the loops would write the transpose.
    static std::vector<double> matrix_(const glm::mat4& m) {
        std::vector<double> out;
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                out.push_back(m[c][r]);
            }
        }
        return out;
    }

    tinygltf::Model model_;
};

}  // namespace slv::test
