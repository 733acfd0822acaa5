// The OBJ importer's one class (obj_importer.h): groups, materials and their
// maps of one file into an engine scene. Over 400 lines because each OBJ and
// MTL concept is a short function of the same object.
#include "io/obj_importer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <tiny_obj_loader.h>

#include <glm/glm.hpp>

#include "io/import_report.h"
#include "io/local_file.h"
#include "io/material_without_maps.h"
#include "io/mesh_builder.h"
#include "resource/image_file.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace slv {

namespace {

// Faces that name no material get this grey (the usual default of
// modelling tools).
constexpr float kDefaultAlbedo = 0.8f;

// OBJ files written on Windows name files with backslashes.
std::string portable_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Reads the material libraries an OBJ file names, relative to its folder,
// through the importer's file access, and notes where each came from.
class LibraryReader : public tinyobj::MaterialReader {
  public:
    // The report and the library list are held by reference, so a reader must not outlive them.
    // import() makes one on its stack for a single LoadObj call.
    LibraryReader(std::string folder, ImportReport& report,
                  std::vector<ObjImporter::Library>& libraries)
        : folder_(std::move(folder)), report_(report), libraries_(libraries) {}

    // The parser calls this while it reads the OBJ text, once for each library name it tries. A
    // library that cannot be read is reported here and adds nothing to the material list, so faces
    // that ask for its materials end up with no usable id and get the grey default.
    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn,
                    std::string* err) override {
        const std::string path = resolve_reference(folder_, portable_name(name));
        std::string bytes;
        std::string problem;
        if (!read_local_file(path, bytes, problem)) {
            report_.error("missing:" + path, "material library " + path + " cannot be read: " +
                                                 problem + "; its materials are grey");
            return false;
        }
        // This must run before LoadMtl, because the list's current size is the index of the first
        // material this library will append. If an earlier library gave three materials, this one
        // is noted with first_material 3, and library_folder_ relies on that.
        libraries_.push_back({materials->size(), parent_folder(path)});
        std::istringstream text(std::move(bytes));
        tinyobj::LoadMtl(names, materials, &text, warn, err);
        return true;
    }

  private:
    std::string folder_;
    ImportReport& report_;
    std::vector<ObjImporter::Library>& libraries_;
};

// Negative and non-finite channels become 0, while nothing is capped at 1, so a strong emission
// survives: (-0.5, NaN, 12) gives (0, 0, 12).
glm::vec3 colour(const tinyobj::real_t* rgb) {
    glm::vec3 c(rgb[0], rgb[1], rgb[2]);
    for (int i = 0; i < 3; ++i) {
        c[i] = std::isfinite(c[i]) ? std::max(c[i], 0.0f) : 0.0f;
    }
    return c;
}

bool any_positive(const glm::vec3& v) { return v.x > 0.0f || v.y > 0.0f || v.z > 0.0f; }

// A Blinn-Phong exponent as the engine's roughness: the Beckmann slope
// variance of the same highlight is alpha^2 = 2 / (Ns + 2), and the engine's
// roughness is sqrt(alpha).
float roughness_from_exponent(float exponent) {
    // A negative or non-finite exponent counts as 0, which gives the roughest result, (2 / 2)^0.25
    // = 1. Larger exponents go towards 0: Ns 30 gives (2 / 32)^0.25 = 0.5.
    const float ns = std::isfinite(exponent) ? std::max(exponent, 0.0f) : 0.0f;
    return std::pow(2.0f / (ns + 2.0f), 0.25f);
}

// Whether a 0-based index (-1: none given) names one of `count` elements.
bool names_one_of(int index, size_t count) {
    return index >= 0 && static_cast<size_t>(index) < count;
}

// MTL illumination models 4, 6, 7 and 9 are glass of one kind or another.
bool is_glass_model(int illum) { return illum == 4 || illum == 6 || illum == 7 || illum == 9; }

// Every pixel grey: a height (bump) map rather than a normal map.
bool is_grey(const DecodedImage& image) {
    // Walks four bytes per pixel, ignores alpha and compares exactly, so a single coloured pixel
    // is enough to settle it. A flat normal such as (128, 128, 255) fails at once on its blue
    // channel. An image without pixels counts as grey.
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != image.rgba[i + 1] || image.rgba[i] != image.rgba[i + 2]) {
            return false;
        }
    }
    return true;
}

// An MTL material's values as an engine material (the README's table): glass
// (dissolve or a glass illumination model), a light (Ke with no Kd), a metal
// (a mirror, illum 3, or Pm), or diffuse. Pr and Pm, MTL's PBR extension,
// win over what Ns and illum say.
std::shared_ptr<Material> make_material(const tinyobj::material_t& source) {
    // The order of the branches decides when several apply: glass comes before light, and light
    // before metal. A material with d 0.5 and illum 3 therefore becomes glass, not a mirror.
    auto material = std::make_shared<Material>();
    const glm::vec3 diffuse = colour(source.diffuse);
    const glm::vec3 emission = colour(source.emission);
    // A Pr of 0 cannot be told from a missing one, so both fall back to the roughness derived from
    // Ns.
    const float roughness =
        source.roughness > 0.0f ? source.roughness : roughness_from_exponent(source.shininess);
    MaterialType type = MaterialType::Diffuse;
    glm::vec3 albedo = diffuse;
    if (source.dissolve < 1.0f || is_glass_model(source.illum)) {
        type = MaterialType::Dielectric;
        // A black filter, which is also what the parser leaves when Tf is missing, would let no
        // light through, so it is replaced by clear white.
        const glm::vec3 filter = colour(source.transmittance);
        albedo = any_positive(filter) ? filter : glm::vec3(1.0f);
        // The parser's default index is 1, which would not bend light at all. That and anything
        // lower becomes 1.5, a usual value for glass.
        material->set_ior(source.ior > 1.0f ? source.ior : 1.5f);
    } else if (any_positive(emission) && !any_positive(diffuse)) {
        type = MaterialType::Emissive;
    } else if (source.illum == 3 || source.metallic > 0.0f) {
        // A mirror reflects its specular colour.
        type = MaterialType::Metal;
        // Pm decides which colour counts: with illum 3 and Pm 0.5 the albedo is Kd and the
        // metallic value 0.5, while illum 3 alone takes Ks and a metallic value of 1.
        albedo = source.metallic > 0.0f ? diffuse : colour(source.specular);
        material->set_metallic(source.metallic > 0.0f ? source.metallic : 1.0f);
    }
    material->set_type(type);
    material->set_albedo(albedo);
    // Only an infinite Pr can still be non-finite here, since the value made from Ns is always
    // finite.
    material->set_roughness(std::isfinite(roughness) ? roughness : 1.0f);
    // Emission is set for every type, so a surface with both Kd and Ke stays diffuse, glass or
    // metal and keeps its glow.
    material->set_emission(emission);
    return material;
}

// One engine mesh being gathered from the faces of a group with one
// material: corners that repeat a position / coordinate / normal triple
// share a vertex.
struct MeshGatherer {
    // The indices are 0-based as the parser gives them, with -1 for a texture coordinate or normal
    // the face does not name.
    struct Corner {
        int position;
        int tex_coord;
        int normal;
        bool operator==(const Corner& o) const {
            return position == o.position && tex_coord == o.tex_coord && normal == o.normal;
        }
    };
    // The two large odd factors keep small indices from cancelling out: with a plain XOR, (1, 1,
    // 0) and (2, 2, 0) would both hash to 0. The cast through uint32_t keeps -1 from being
    // sign-extended over the upper bits.
    struct CornerHash {
        size_t operator()(const Corner& c) const {
            return (static_cast<size_t>(static_cast<uint32_t>(c.position)) *
                    0x9E3779B97F4A7C15ull) ^
                   (static_cast<size_t>(static_cast<uint32_t>(c.tex_coord)) *
                    0xC2B2AE3D27D4EB4Full) ^
                   static_cast<size_t>(static_cast<uint32_t>(c.normal));
        }
    };

    // The vertex of a corner whose indices were checked, added when new.
    uint32_t add(const Corner& corner, const tinyobj::attrib_t& attrib) {
        // The value offered is the index the vertex will have once it is pushed below, so each new
        // entry must be matched by exactly one push_back. For a known corner the map stays as it
        // is and the earlier index is returned.
        const auto [entry, added] =
            vertex_of.try_emplace(corner, static_cast<uint32_t>(geometry.vertices.size()));
        if (!added) {
            return entry->second;
        }
        Vertex vertex;
        // Positions lie flat in threes, so position 4 starts at element 12. Widening before the
        // multiplication keeps large indices from overflowing int.
        const auto p = static_cast<size_t>(corner.position) * 3;
        vertex.position =
            glm::vec3(attrib.vertices[p], attrib.vertices[p + 1], attrib.vertices[p + 2]);
        if (corner.normal >= 0) {
            const auto n = static_cast<size_t>(corner.normal) * 3;
            vertex.normal =
                glm::vec3(attrib.normals[n], attrib.normals[n + 1], attrib.normals[n + 2]);
        }
        if (corner.tex_coord >= 0) {
            // Images are uploaded top row first; OBJ counts v upwards.
            const auto t = static_cast<size_t>(corner.tex_coord) * 2;
            vertex.tex_coord = glm::vec2(attrib.texcoords[t], 1.0f - attrib.texcoords[t + 1]);
        }
        geometry.vertices.push_back(vertex);
        // One corner without a normal clears the flag for the whole mesh, and build_checked_mesh
        // then makes flat normals for all its triangles, even those that came with their own.
        all_normals = all_normals && corner.normal >= 0;
        // In the same way, one corner without a texture coordinate makes the whole mesh use its
        // material without maps.
        all_tex_coords = all_tex_coords && corner.tex_coord >= 0;
        return entry->second;
    }

    MeshGeometry geometry;
    // Maps each distinct corner to its index in geometry.vertices.
    std::unordered_map<Corner, uint32_t, CornerHash> vertex_of;
    bool all_normals = true;
    bool all_tex_coords = true;
};

// The faces of one group as one gatherer per material, in the order the
// materials first appear, with counts of what had to be left out.
struct GroupFaces {
    // The int is the parser's material id, -1 for none. Faces refer to a gatherer by its position
    // here, so entries are only ever appended.
    std::vector<std::pair<int, MeshGatherer>> meshes;
    size_t unknown_references = 0;  // a corner names what does not exist
    size_t short_faces = 0;         // fewer than three corners
};

// Walks the faces with a running offset into the shared index list, drops the ones that cannot be
// used and sorts the others by material. Every index is checked here, because MeshGatherer::add
// reads the attribute arrays without checking.
GroupFaces gather_faces(const tinyobj::mesh_t& mesh, const tinyobj::attrib_t& attrib) {
    const size_t positions = attrib.vertices.size() / 3;
    const size_t normals = attrib.normals.size() / 3;
    const size_t tex_coords = attrib.texcoords.size() / 2;
    // A position is required, while -1 is accepted for the other two. Any other negative or too
    // large index refuses the whole face.
    const auto exists = [&](const MeshGatherer::Corner& c) {
        return names_one_of(c.position, positions) &&
               (c.tex_coord == -1 || names_one_of(c.tex_coord, tex_coords)) &&
               (c.normal == -1 || names_one_of(c.normal, normals));
    };
    GroupFaces faces;
    std::map<int, size_t> mesh_of_material;
    size_t offset = 0;
    for (size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
        const size_t corners = mesh.num_face_vertices[f];
        if (corners != 3 || offset + 3 > mesh.indices.size()) {
            // Triangulation leaves only faces of fewer than three corners.
            faces.short_faces += corners < 3 ? 1 : 0;
            // A skipped face still owns its indices. Without this step every later face would read
            // the corners of its neighbour: a two-corner face at offset 6 must leave the offset at
            // 8.
            offset += corners;
            continue;
        }
        MeshGatherer::Corner face[3];
        for (size_t c = 0; c < 3; ++c) {
            const tinyobj::index_t& index = mesh.indices[offset + c];
            face[c] = {index.vertex_index, index.texcoord_index, index.normal_index};
        }
        // The offset moves on before the check below, so a refused face cannot put the following
        // ones out of step.
        offset += 3;
        if (!std::all_of(face, face + 3, exists)) {
            ++faces.unknown_references;
            continue;
        }
        const int id = f < mesh.material_ids.size() ? mesh.material_ids[f] : -1;
        // The current count is the position a new gatherer will take, so faces with materials 5,
        // 2, 5 go to gatherers 0, 1, 0. As this comes after the checks, a material whose faces
        // were all refused gets no gatherer.
        const auto [slot, added] = mesh_of_material.try_emplace(id, faces.meshes.size());
        if (added) {
            faces.meshes.emplace_back(id, MeshGatherer());
        }
        // Looked up afresh for every face, because adding a gatherer can move the others in memory
        // and leave an older reference dangling.
        MeshGatherer& gatherer = faces.meshes[slot->second].second;
        for (const MeshGatherer::Corner& corner : face) {
            gatherer.geometry.indices.push_back(gatherer.add(corner, attrib));
        }
    }
    return faces;
}

}  // namespace

// folder_ is computed from path_, not from the parameter, which has been moved from by then. This
// needs path_ to stay declared before folder_ in the class. The report is kept by reference and
// must outlive the importer.
ObjImporter::ObjImporter(std::string path, ImportReport& report)
    : path_(std::move(path)), folder_(parent_folder(path_)), report_(report) {}

ObjImporter::~ObjImporter() = default;

// The entries are in ascending order of first_material, so the last one that starts at or before
// the material wins. With libraries starting at 0 and 3, material 2 belongs to the first and
// material 4 to the second. With no match, the OBJ file's own folder is used.
std::string ObjImporter::library_folder_(size_t material) const {
    std::string folder = folder_;
    for (const Library& library : libraries_) {
        if (library.first_material <= material) {
            folder = library.folder;
        }
    }
    return folder;
}

// Each path is opened and decoded at most once, however many materials share it. The pointer
// returned is owned by images_ and stays valid as long as the importer, since entries are never
// removed.
const DecodedImage* ObjImporter::image_(const std::string& path, const std::string& what) {
    const auto found = images_.find(path);
    if (found != images_.end()) {
        return found->second.get();
    }
    // This creates a null entry before anything can fail. The early return below leaves it null,
    // so a bad image is remembered and not reported again for the next material that names it.
    std::unique_ptr<DecodedImage>& slot = images_[path];
    ImageFile file;
    if (!open_map_image(path, file)) {
        report_refused_map_image(what, path, file, report_);
        return nullptr;
    }
    slot = decode_map_image(file, what + " (" + path + ")", report_);
    return slot.get();
}

// Returns null when the image is unusable or is a height map sent in as a normal map. The callers
// store that null, so the material simply goes without the map.
std::shared_ptr<Texture> ObjImporter::map_(const std::string& material, const std::string& role,
                                           const std::string& folder, const std::string& name,
                                           const tinyobj::texture_option_t& options,
                                           const TexelRecipe& recipe, TextureSlot slot) {
    const std::string path = resolve_reference(folder, portable_name(name));
    const DecodedImage* image = image_(path, material + ", " + role);
    if (image == nullptr) {
        return nullptr;
    }
    if (recipe.kind == TexelRecipe::Kind::Normal && is_grey(*image)) {
        report_.warn("height-map", material + ": " + role + " " + path +
                                       " is a height map; only normal maps are supported");
        return nullptr;
    }
    // Only the first two components are looked at. The map is still used after the warning, but
    // without its offset or scale.
    if (options.origin_offset[0] != 0.0f || options.origin_offset[1] != 0.0f ||
        options.scale[0] != 1.0f || options.scale[1] != 1.0f) {
        report_.warn("obj:texture-options", material + ": " + role +
                                                " offsets and scales (-o, -s) are not supported; "
                                                "ignored");
    }
    SamplerState sampler;
    if (options.clamp) {
        sampler.wrap_s = TextureWrap::ClampToEdge;
        sampler.wrap_t = TextureWrap::ClampToEdge;
    }
    // This only places a request; import() has the baker do the work once all materials are
    // converted. The decoded pixels stay in images_ until then.
    return baker_.request(path, *image, recipe, sampler, slot);
}

// The values must be set before the maps, because add_maps_ reads the type, albedo and emission
// chosen by make_material. The flags are taken from the slots that were really filled, so a map
// that failed to load does not count.
ObjImporter::Converted ObjImporter::convert_(const tinyobj::material_t& source,
                                             const std::string& folder) {
    Converted out;
    out.material = make_material(source);
    add_maps_(source, folder, *out.material);
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        out.has_maps = out.has_maps || out.material->get_texture(static_cast<TextureSlot>(slot));
    }
    out.has_normal_map = out.material->get_texture(TextureSlot::Normal) != nullptr;
    return out;
}

void ObjImporter::add_maps_(const tinyobj::material_t& source, const std::string& folder,
                            Material& material) {
    const std::string name = "material '" + source.name + "'";
    const MaterialType type = material.get_type();
    const bool reflects = type != MaterialType::Emissive;
    // The factor is whatever albedo make_material chose: Kd for a diffuse surface, but the filter
    // colour or white for glass, and Ks for a mirror without Pm.
    if (reflects && !source.diffuse_texname.empty()) {
        // MTL multiplies the map by Kd.
        material.set_albedo_texture(
            map_(name, "map_Kd", folder, source.diffuse_texname, source.diffuse_texopt,
                 TexelRecipe::srgb_colour(material.get_albedo()), TextureSlot::Albedo));
    }
    // When a material has both statements, norm wins over map_Bump, and the options must come from
    // the same statement as the name.
    const bool norm = !source.normal_texname.empty();
    const std::string& bump = norm ? source.normal_texname : source.bump_texname;
    const tinyobj::texture_option_t& bump_options =
        norm ? source.normal_texopt : source.bump_texopt;
    if (reflects && !bump.empty()) {
        const float scale =
            std::isfinite(bump_options.bump_multiplier) ? bump_options.bump_multiplier : 1.0f;
        material.set_normal_texture(map_(name, norm ? "norm" : "map_Bump", folder, bump,
                                         bump_options, TexelRecipe::normal(scale),
                                         TextureSlot::Normal));
    }
    // With a Ke of zero the map would have nothing to light up, so it is not even loaded. This
    // does not depend on the type: a diffuse surface with some Ke gets its map too.
    if (!source.emissive_texname.empty() && any_positive(material.get_emission())) {
        material.set_emission_texture(
            map_(name, "map_Ke", folder, source.emissive_texname, source.emissive_texopt,
                 TexelRecipe::srgb_colour(glm::vec3(1.0f)), TextureSlot::Emission));
    }
    // Given the four types make_material can set, this leaves glass and metal.
    if (type != MaterialType::Diffuse && reflects && !source.roughness_texname.empty()) {
        material.set_roughness_texture(
            map_(name, "map_Pr", folder, source.roughness_texname, source.roughness_texopt,
                 TexelRecipe::scaled_channel(0, 1.0f), TextureSlot::Roughness));
    }
    // The map alone does not make a metal: without illum 3 or a positive Pm the type is something
    // else, and map_Pm is passed over.
    if (type == MaterialType::Metal && !source.metallic_texname.empty()) {
        material.set_metallic_texture(
            map_(name, "map_Pm", folder, source.metallic_texname, source.metallic_texopt,
                 TexelRecipe::scaled_channel(0, 1.0f), TextureSlot::Metallic));
    }
    const std::pair<const char*, const std::string*> unsupported[] = {
        {"map_Ka", &source.ambient_texname},
        {"map_Ks", &source.specular_texname},
        {"map_Ns", &source.specular_highlight_texname},
        {"map_d", &source.alpha_texname},
        {"disp", &source.displacement_texname},
        {"refl", &source.reflection_texname},
    };
    for (const auto& [statement, texture] : unsupported) {
        if (!texture->empty()) {
            report_.warn(std::string("obj:") + statement,
                         name + ": " + statement + " maps are not supported; ignored");
        }
    }
}

// An OBJ material id doubles as its scene index, because import() adds the converted materials
// first and in the same order. Anything added here, such as the grey default, comes after them and
// leaves those indices alone.
uint32_t ObjImporter::scene_index_(int id, bool with_maps, Scene& scene) {
    if (id < 0 || static_cast<size_t>(id) >= converted_.size()) {
        // The default is made when first needed and then shared by every group, so a file whose
        // faces all have materials gets no extra one.
        if (default_index_ < 0) {
            auto grey = std::make_shared<Material>();
            grey->set_albedo(glm::vec3(kDefaultAlbedo));
            default_index_ = static_cast<int32_t>(scene.add_material(grey));
        }
        return static_cast<uint32_t>(default_index_);
    }
    Converted& entry = converted_[static_cast<size_t>(id)];
    if (with_maps || !entry.has_maps) {
        return static_cast<uint32_t>(id);
    }
    return index_without_maps(*entry.material, entry.without_maps, scene);
}

// Call this once per importer: the libraries, the converted materials and the default index are
// kept in members and not reset, and they only fit the scene built here.
std::unique_ptr<Scene> ObjImporter::import(std::string& why) {
    std::string bytes;
    std::string problem;
    if (!read_local_file(path_, bytes, problem)) {
        why = problem;
        return nullptr;
    }
    std::istringstream text(std::move(bytes));
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string error;
    LibraryReader libraries(folder_, report_, libraries_);
    // The first flag asks for triangulation, which gather_faces depends on; the second turns off
    // the fallback vertex colours. During this call the reader fills both materials and
    // libraries_.
    const bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &text,
                                         &libraries, true, false);
    // The parser's warnings arrive as one text and are reported line by line. This comes before
    // the result is checked, so they are also kept for a file that fails.
    std::istringstream warnings(warning);
    for (std::string line; std::getline(warnings, line);) {
        if (!line.empty()) {
            report_.warn("parser", line);
        }
    }
    if (!parsed) {
        // Only the first line of the error is used. If there is no line break, find gives npos and
        // substr keeps the whole text.
        why = error.empty() ? "not an OBJ file" : error.substr(0, error.find('\n'));
        return nullptr;
    }

    auto scene = std::make_unique<Scene>();
    // Scene index, converted_ index and OBJ id must stay equal, so no material may be skipped or
    // added in between.
    for (size_t i = 0; i < materials.size(); ++i) {
        converted_.push_back(convert_(materials[i], library_folder_(i)));
        scene->add_material(converted_.back().material);
    }
    // Runs after the loop because by then every map has been requested.
    baker_.bake_all(report_);
    for (const tinyobj::shape_t& shape : shapes) {
        add_group_(shape, attrib, *scene);
    }
    return scene;
}

void ObjImporter::add_group_(const tinyobj::shape_t& shape, const tinyobj::attrib_t& attrib,
                             Scene& scene) {
    const std::string group = "group '" + shape.name + "'";
    // Only the lines and points are left out; faces in the same group are still built below.
    if (!shape.lines.indices.empty() || !shape.points.indices.empty()) {
        report_.leave_out("points-lines", group + " has lines or points; only faces are rendered");
    }
    GroupFaces faces = gather_faces(shape.mesh, attrib);
    if (faces.unknown_references > 0) {
        report_.leave_out("index-range", group + ": " + std::to_string(faces.unknown_references) +
                                             " faces name a vertex, texture coordinate or "
                                             "normal that does not exist; left out");
    }
    if (faces.short_faces > 0) {
        report_.leave_out("short-faces", group + ": " + std::to_string(faces.short_faces) +
                                             " faces have fewer than three corners; left out");
    }
    for (auto& [id, gatherer] : faces.meshes) {
        gatherer.geometry.has_normals = gatherer.all_normals;
        const bool has_uvs = gatherer.all_tex_coords;
        const bool known = id >= 0 && static_cast<size_t>(id) < converted_.size();
        const bool normal_map = known && converted_[static_cast<size_t>(id)].has_normal_map;
        // Tangents are worth making only if a normal map was loaded and every corner has texture
        // coordinates. Otherwise the mesh gets a material that has no normal map.
        auto mesh =
            build_checked_mesh(std::move(gatherer.geometry), normal_map && has_uvs, group, report_);
        // With no triangle left there is no mesh, and no material index is asked for either, so
        // the scene gains no default or map-less copy that nothing uses.
        if (mesh) {
            mesh->set_material(scene_index_(id, has_uvs, scene));
            scene.add_mesh(mesh);
        }
    }
}

}  // namespace slv
