// The glTF importer's one class (gltf_importer.h): nodes, meshes, lights and
// cameras of one file into an engine scene. Over 400 lines because each glTF
// concept is a short function of the same object; primitives and materials
// have classes of their own.
#include "io/gltf_importer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include <glm/gtc/quaternion.hpp>

#include "io/gltf_materials.h"
#include "io/gltf_primitive_reader.h"
#include "io/gltf_values.h"
#include "io/import_report.h"
#include "io/local_file.h"
#include "io/mesh_builder.h"
#include "io/scene_bounds.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace slv {

namespace {

// The candela is defined at 683 lumens per watt (light of 555 nm), so a glTF
// intensity in candela (point, spot) or lux (directional) divided by 683 is
// the radiant intensity in W/sr or the irradiance in W/m^2, the units of the
// engine's lights (radiance 1 is a white sky of 1 W/(sr m^2)).
constexpr double kLumensPerWatt = 683.0;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;

// Extensions whose meaning the importer carries over (fully or as the
// README's table says).
const std::set<std::string> kSupportedExtensions = {
    "KHR_lights_punctual", "KHR_materials_emissive_strength", "KHR_materials_transmission",
    "KHR_materials_ior",   "KHR_texture_transform",           "KHR_mesh_quantization",
};

// Extensions without which a file's geometry cannot be read at all.
const std::set<std::string> kGeometryExtensions = {
    "KHR_draco_mesh_compression",
    "EXT_meshopt_compression",
};

// Context of the parser's file callbacks: every buffer the file names is
// looked up relative to the file's folder only.
struct FileAccess {
    std::string prefix;      // the folder with a trailing slash, "" for the working folder
    std::string unreadable;  // the first referenced file that could not be read
    std::string problem;
};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The parser also looks for a referenced file in the working folder; only a
// path inside the file's folder, or an absolute reference, counts. Whether
// the file is there is for the read to tell (with the reason).
bool file_exists(const std::string& path, void* user) {
    const auto& access = *static_cast<const FileAccess*>(user);
    return !path.empty() &&
           (access.prefix.empty() || starts_with(path, access.prefix) || path[0] == '/');
}

// The parser joins even an absolute reference onto the folder
// ("folder//abs"); an absolute reference means the path it names.
std::string expand_path(const std::string& path, void* user) {
    const auto& access = *static_cast<const FileAccess*>(user);
    if (!access.prefix.empty() && starts_with(path, access.prefix) &&
        path.size() > access.prefix.size() && path[access.prefix.size()] == '/') {
        return path.substr(access.prefix.size());
    }
    return path;
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                     void* user) {
    auto& access = *static_cast<FileAccess*>(user);
    std::string bytes;
    std::string problem;
    if (read_local_file(path, bytes, problem)) {
        out->assign(bytes.begin(), bytes.end());
        return true;
    }
    if (access.unreadable.empty()) {
        access.unreadable = path;
        access.problem = problem;
    }
    if (err != nullptr) {
        *err += path + ": " + problem + "\n";
    }
    return false;
}

bool refuse_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err != nullptr) {
        *err += "the importer writes no files\n";
    }
    return false;
}

// Image callback of the parser: keeps the encoded bytes (decoded later, once
// it is known which maps use them). A buffer-view image is checked against
// its buffer first: the parser hands over the view's range unchecked.
bool keep_encoded_image(tinygltf::Image* image, const int index, std::string* err, std::string*,
                        int, int, const unsigned char* bytes, int size, void* user) {
    const auto& model = *static_cast<const tinygltf::Model*>(user);
    if (image->bufferView >= 0) {
        const auto view_index = static_cast<size_t>(image->bufferView);
        const tinygltf::BufferView& view = model.bufferViews.at(view_index);
        const auto& data = model.buffers.at(static_cast<size_t>(view.buffer)).data;
        if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
            if (err != nullptr) {
                *err += "image " + std::to_string(index) + ": its buffer view " +
                        std::to_string(view_index) + " lies outside its buffer\n";
            }
            return false;
        }
    }
    if (size < 0) {
        return false;
    }
    image->image.assign(bytes, bytes + size);
    image->as_is = true;
    return true;
}

// The parser turns JSON into its own values recursively, one call per level
// of nesting, so a file of many nested arrays would overflow the stack. No
// glTF file needs a tenth of this depth.
constexpr size_t kMaxJsonDepth = 256;

// Whether JSON text nests arrays and objects deeper than kMaxJsonDepth
// (strings skipped; the parser judges everything else).
bool nests_too_deep(const char* text, size_t size) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The JSON text of a file: all of a .gltf, the first chunk of a .glb (when
// its header is whole; the parser refuses it otherwise).
std::pair<const char*, size_t> json_text(const std::string& bytes, bool binary) {
    const char* text = bytes.data();
    if (!binary) {
        return {text, bytes.size()};
    }
    uint32_t length = 0;
    if (bytes.size() < 20) {
        return {text, 0};
    }
    std::memcpy(&length, bytes.data() + 12, sizeof length);
    return {text + 20, std::min<size_t>(length, bytes.size() - 20)};
}

// The parser's messages, one per line, as one line.
std::string one_line(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            out += (out.empty() ? "" : "; ") + line;
        }
        start = end + 1;
    }
    return out;
}

bool is_finite(const glm::mat4& m) {
    return !glm::any(glm::isnan(m[0]) || glm::isinf(m[0])) &&
           !glm::any(glm::isnan(m[1]) || glm::isinf(m[1])) &&
           !glm::any(glm::isnan(m[2]) || glm::isinf(m[2])) &&
           !glm::any(glm::isnan(m[3]) || glm::isinf(m[3]));
}

bool all_float(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), gltf::is_float);
}

// A node's local matrix, computed in double (exact for a plain translation);
// false when it is not a usable matrix.
bool local_matrix(const tinygltf::Node& node, glm::mat4& out) {
    if (!all_float(node.matrix) || !all_float(node.translation) || !all_float(node.rotation) ||
        !all_float(node.scale)) {
        return false;
    }
    glm::dmat4 matrix(1.0);
    if (node.matrix.size() == 16) {
        for (int i = 0; i < 16; ++i) {
            matrix[i / 4][i % 4] = node.matrix[static_cast<size_t>(i)];
        }
    } else {
        glm::dmat4 translation(1.0);
        glm::dmat4 rotation(1.0);
        glm::dmat4 scale(1.0);
        if (node.translation.size() == 3) {
            translation[3] =
                glm::dvec4(node.translation[0], node.translation[1], node.translation[2], 1.0);
        }
        if (node.rotation.size() == 4) {
            // glTF stores x, y, z, w; a quaternion of no length is no rotation.
            glm::dquat q(node.rotation[3], node.rotation[0], node.rotation[1], node.rotation[2]);
            const double length = glm::length(q);
            if (length > 0.0 && std::isfinite(length)) {
                rotation = glm::mat4_cast(q / length);
            }
        }
        if (node.scale.size() == 3) {
            scale[0][0] = node.scale[0];
            scale[1][1] = node.scale[1];
            scale[2][2] = node.scale[2];
        }
        matrix = translation * rotation * scale;
    }
    out = glm::mat4(matrix);
    return is_finite(out);
}

std::string node_name(size_t index, const std::string& name) {
    std::string text = "node " + std::to_string(index);
    return name.empty() ? text : text + " '" + name + "'";
}

}  // namespace

GltfImporter::GltfImporter(std::string path, const ImportOptions& options, ImportReport& report)
    : path_(std::move(path)), options_(options), report_(report), reader_(model_) {}

GltfImporter::~GltfImporter() = default;

bool GltfImporter::load_(std::string& why) {
    std::string bytes;
    std::string problem;
    if (!read_local_file(path_, bytes, problem)) {
        why = problem;
        return false;
    }
    const std::string folder = parent_folder(path_);
    FileAccess access;
    access.prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    tinygltf::TinyGLTF parser;
    parser.SetFsCallbacks({&file_exists, &expand_path, &read_whole_file, &refuse_write, &access});
    parser.SetImageLoader(&keep_encoded_image, &model_);

    std::string error;
    std::string warning;
    // The container is told by its magic number, not by the file name.
    const bool binary = bytes.compare(0, 4, "glTF") == 0;
    const auto [json, json_size] = json_text(bytes, binary);
    if (nests_too_deep(json, json_size)) {
        why = "its JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    const auto length = static_cast<unsigned int>(bytes.size());
    const bool parsed =
        binary
            ? parser.LoadBinaryFromMemory(&model_, &error, &warning,
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          length, folder)
            : parser.LoadASCIIFromString(&model_, &error, &warning, bytes.data(), length, folder);
    if (!one_line(warning).empty()) {
        report_.warn("parser", one_line(warning));
    }
    if (parsed) {
        // The parser also reports parts it skipped, and still succeeds.
        if (!one_line(error).empty()) {
            report_.warn("parser-error", one_line(error));
        }
        return true;
    }
    for (const std::string& name : model_.extensionsRequired) {
        if (kGeometryExtensions.count(name) != 0) {
            why = "its meshes need " + name + ", which is not supported";
            return false;
        }
    }
    if (!access.unreadable.empty()) {
        why = "it names " + access.unreadable + ", which cannot be read: " + access.problem;
        return false;
    }
    why = one_line(error).empty() ? "not a glTF file" : one_line(error);
    return false;
}

void GltfImporter::report_extensions_() {
    for (const std::string& name : model_.extensionsUsed) {
        if (kSupportedExtensions.count(name) == 0) {
            const bool required =
                std::find(model_.extensionsRequired.begin(), model_.extensionsRequired.end(),
                          name) != model_.extensionsRequired.end();
            report_.warn("extension:" + name, std::string(required ? "required " : "") +
                                                  "extension " + name +
                                                  " is not supported; ignored");
        }
    }
}

void GltfImporter::report_unsupported_() {
    if (!model_.animations.empty()) {
        report_.warn("animations", std::to_string(model_.animations.size()) +
                                       " animations are not supported; the scene is shown as "
                                       "it stands");
    }
    if (!model_.skins.empty()) {
        report_.warn("skins",
                     "skins are not supported; skinned meshes are shown in their bind "
                     "pose");
    }
}

std::vector<int> GltfImporter::scene_roots_(std::string& why) {
    if (model_.scenes.empty()) {
        if (model_.nodes.empty()) {
            why = "the file has no scene";
            return {};
        }
        // Without a scene the nodes no other node names are the roots.
        std::vector<bool> is_child(model_.nodes.size(), false);
        for (const tinygltf::Node& node : model_.nodes) {
            for (const int child : node.children) {
                if (child >= 0 && static_cast<size_t>(child) < is_child.size()) {
                    is_child[static_cast<size_t>(child)] = true;
                }
            }
        }
        std::vector<int> roots;
        for (size_t i = 0; i < is_child.size(); ++i) {
            if (!is_child[i]) {
                roots.push_back(static_cast<int>(i));
            }
        }
        report_.warn("no-scene", "the file defines no scene; its root nodes are shown");
        return roots;
    }
    size_t scene = 0;
    if (model_.defaultScene >= 0 &&
        static_cast<size_t>(model_.defaultScene) < model_.scenes.size()) {
        scene = static_cast<size_t>(model_.defaultScene);
    } else if (model_.defaultScene >= 0) {
        report_.warn("default-scene", "scene " + std::to_string(model_.defaultScene) +
                                          " does not exist; scene 0 is shown");
    }
    if (model_.scenes[scene].nodes.empty()) {
        why = "scene " + std::to_string(scene) + " has no nodes";
    }
    return model_.scenes[scene].nodes;
}

void GltfImporter::add_nodes_(const std::vector<int>& roots, Scene& scene) {
    // Depth first in file order, without recursion: a file can nest nodes as
    // deep as it likes. A node met a second time (a cycle, or a child of two
    // parents, which glTF forbids) is left out there.
    std::vector<bool> visited(model_.nodes.size(), false);
    std::vector<std::pair<int, glm::mat4>> stack;
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        stack.emplace_back(*root, glm::mat4(1.0f));
    }
    while (!stack.empty()) {
        const auto [index, parent] = stack.back();
        stack.pop_back();
        if (index < 0 || static_cast<size_t>(index) >= model_.nodes.size()) {
            report_.leave_out("node-index", "node " + std::to_string(index) + " does not exist");
            continue;
        }
        const auto node_index = static_cast<size_t>(index);
        const tinygltf::Node& node = model_.nodes[node_index];
        if (visited[node_index]) {
            report_.leave_out("node-graph", node_name(node_index, node.name) +
                                                " is reached a second time (the node graph is "
                                                "not a tree); left out there");
            continue;
        }
        visited[node_index] = true;
        glm::mat4 local;
        if (!local_matrix(node, local)) {
            report_.leave_out("node-transform", node_name(node_index, node.name) +
                                                    " has a transform that is not a finite "
                                                    "matrix; left out with its children");
            continue;
        }
        const glm::mat4 world = parent * local;
        add_node_content_(index, world, scene);
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            stack.emplace_back(*child, world);
        }
    }
}

void GltfImporter::add_node_content_(int index, const glm::mat4& world, Scene& scene) {
    const tinygltf::Node& node = model_.nodes[static_cast<size_t>(index)];
    const std::string name = node_name(static_cast<size_t>(index), node.name);
    if (node.mesh >= 0 && static_cast<size_t>(node.mesh) < model_.meshes.size()) {
        const tinygltf::Mesh& mesh = model_.meshes[static_cast<size_t>(node.mesh)];
        std::string mesh_name = "mesh " + std::to_string(node.mesh);
        if (!mesh.name.empty()) {
            mesh_name += " '" + mesh.name + "'";
        }
        if (mesh.primitives.empty()) {
            report_.leave_out("no-primitives", mesh_name + " has no primitives");
        }
        for (size_t p = 0; p < mesh.primitives.size(); ++p) {
            add_primitive_(mesh.primitives[p], mesh_name + " primitive " + std::to_string(p), world,
                           scene);
        }
    } else if (node.mesh >= 0) {
        report_.leave_out("mesh-index", name + " names mesh " + std::to_string(node.mesh) +
                                            ", which does not exist");
    }
    if (node.camera >= 0 && first_camera_.camera < 0) {
        first_camera_ = CameraPlacement{node.camera, world};
    }
    bool malformed = false;
    if (const auto* ext = gltf::extension(node.extensions, "KHR_lights_punctual", &malformed)) {
        add_light_(gltf::index_or(*ext, "light", -1), world, scene);
    }
    if (malformed) {
        report_.warn("light-reference", name + ": its KHR_lights_punctual is not an object");
    }
}

void GltfImporter::add_primitive_(const tinygltf::Primitive& primitive, const std::string& where,
                                  const glm::mat4& world, Scene& scene) {
    const MaterialUvs& uvs = materials_->uvs(primitive.material);
    GltfPrimitiveReader::Result read;
    if (!GltfPrimitiveReader(reader_, report_).read(primitive, uvs, where, read)) {
        return;
    }
    const bool compute_tangents = uvs.has_normal_map && read.has_uvs && !read.has_tangents;
    auto mesh = build_checked_mesh(std::move(read.geometry), compute_tangents, where, report_);
    if (!mesh) {
        return;
    }
    mesh->set_transform(world);
    mesh->set_material(materials_->scene_index(primitive.material, read.has_uvs, scene));
    scene.add_mesh(mesh);
}

void GltfImporter::add_light_(int index, const glm::mat4& world, Scene& scene) {
    if (index < 0 || static_cast<size_t>(index) >= model_.lights.size()) {
        report_.leave_out("light-index", "light " + std::to_string(index) + " does not exist");
        return;
    }
    const tinygltf::Light& source = model_.lights[static_cast<size_t>(index)];
    const std::string name = "light " + std::to_string(index);
    auto light = std::make_shared<Light>();
    if (source.type == "directional") {
        light->set_type(LightType::Directional);
    } else if (source.type == "spot") {
        light->set_type(LightType::Spot);
    } else if (source.type == "point") {
        light->set_type(LightType::Point);
    } else {
        report_.leave_out("light-type", name + " is of unknown type '" + source.type + "'");
        return;
    }
    // Lights point down their node's -Z axis; scale does not change them.
    const glm::vec3 direction = -glm::vec3(world[2]);
    const float length = glm::length(direction);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        report_.leave_out("light-direction", name + ": its node's transform gives it no direction");
        return;
    }
    light->set_direction(direction / length);
    light->set_position(glm::vec3(world[3]));
    light->set_color(glm::max(gltf::vec3_or(source.color, glm::vec3(1.0f)), glm::vec3(0.0f)));
    light->set_intensity(gltf::finite_or(std::max(source.intensity, 0.0) / kLumensPerWatt, 0.0f));
    // glTF's range 0 (or none) means unbounded.
    const float range = gltf::finite_or(source.range, 0.0f);
    light->set_range(range > 0.0f ? range : std::numeric_limits<float>::max());
    if (light->get_type() == LightType::Spot) {
        const double inner_angle =
            std::isfinite(source.spot.innerConeAngle) ? source.spot.innerConeAngle : 0.0;
        const double outer_angle =
            std::isfinite(source.spot.outerConeAngle) ? source.spot.outerConeAngle : kPi / 4.0;
        const double inner = std::clamp(inner_angle, 0.0, kPi / 2.0);
        const double outer = std::clamp(outer_angle, inner, kPi / 2.0);
        light->set_spot_angles(static_cast<float>(inner * kDegreesPerRadian),
                               static_cast<float>(outer * kDegreesPerRadian));
    }
    scene.add_light(light);
    has_lights_ = true;
}

bool GltfImporter::place_camera_(const CameraPlacement& placement, Scene& scene) {
    const std::string name = "camera " + std::to_string(placement.camera);
    if (static_cast<size_t>(placement.camera) >= model_.cameras.size()) {
        report_.leave_out("camera", name + " does not exist; a camera framing the scene is used");
        return false;
    }
    const tinygltf::Camera& source = model_.cameras[static_cast<size_t>(placement.camera)];
    const glm::mat4& world = placement.world;
    const glm::vec3 position(world[3]);
    const glm::vec3 forward = -glm::vec3(world[2]);
    const glm::vec3 up(world[1]);
    if (!(glm::length(forward) > 0.0f) || !(glm::length(up) > 0.0f) ||
        !(glm::length(glm::cross(forward, up)) > 0.0f)) {
        report_.leave_out("camera", name +
                                        ": its node's transform gives it no orientation; a "
                                        "camera framing the scene is used");
        return false;
    }
    auto camera = std::make_shared<Camera>();
    if (source.type == "orthographic") {
        const tinygltf::OrthographicCamera& o = source.orthographic;
        const float x = std::fabs(gltf::finite_or(o.xmag, 0.0f));
        const float y = std::fabs(gltf::finite_or(o.ymag, 0.0f));
        const float near = gltf::finite_or(o.znear, -1.0f);
        const float far = gltf::finite_or(o.zfar, -1.0f);
        if (!(x > 0.0f) || !(y > 0.0f) || !(near >= 0.0f) || !(far > near)) {
            report_.leave_out("camera", name +
                                            " has an invalid orthographic projection; a "
                                            "camera framing the scene is used");
            return false;
        }
        camera->set_orthographic(-x, x, -y, y, near, far);
    } else {
        const tinygltf::PerspectiveCamera& p = source.perspective;
        const double yfov = p.yfov;
        const float near = gltf::finite_or(p.znear, -1.0f);
        float far = gltf::finite_or(p.zfar, -1.0f);
        if (!(yfov > 0.0) || !(yfov < kPi) || !(near > 0.0f) || (p.zfar != 0.0 && !(far > near))) {
            report_.leave_out("camera", name +
                                            " has an invalid perspective projection; a "
                                            "camera framing the scene is used");
            return false;
        }
        if (p.zfar == 0.0) {
            // An infinite projection: far enough for everything there is.
            far = far_plane_beyond(world_bounds(scene), position, near);
        }
        const float aspect =
            p.aspectRatio > 0.0 ? gltf::finite_or(p.aspectRatio, options_.aspect) : options_.aspect;
        camera->set_perspective(static_cast<float>(yfov * kDegreesPerRadian), aspect, near, far);
    }
    camera->set_position(position);
    camera->set_target(position + glm::normalize(forward));
    camera->set_up(glm::normalize(up));
    scene.set_camera(camera);
    return true;
}

std::unique_ptr<Scene> GltfImporter::import(std::string& why, bool& has_camera, bool& has_lights) {
    has_camera = false;
    has_lights = false;
    if (!load_(why)) {
        return nullptr;
    }
    report_extensions_();
    report_unsupported_();
    auto scene = std::make_unique<Scene>();
    materials_ = std::make_unique<GltfMaterials>(model_, parent_folder(path_), report_);
    materials_->add_to(*scene);
    const std::vector<int> roots = scene_roots_(why);
    add_nodes_(roots, *scene);
    has_camera = first_camera_.camera >= 0 && place_camera_(first_camera_, *scene);
    has_lights = has_lights_;
    return scene;
}

}  // namespace slv
