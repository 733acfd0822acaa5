/*
 * Turns one glTF primitive into vertex records and a triangle list. The mode is checked first,
 * then POSITION fixes the vertex count that the other attributes have to match, and the indices
 * come last. Apart from tangents, floats go straight into the Vertex array, through a pointer to a
 * member of the first vertex and a stride of one record, so the array must be sized first. Trouble
 * with the mode, the positions or the indices ends the read with false; trouble with normals,
 * tangents or texture coordinates only drops that attribute.
 */
#include "io/gltf_primitive_reader.h"

#include <utility>
#include <vector>

#include "io/gltf_materials.h"
#include "io/import_report.h"

namespace slv {

namespace {

// Vertex records are read as float arrays with this stride.
constexpr size_t kVertexFloats = sizeof(Vertex) / sizeof(float);

int attribute(const tinygltf::Primitive& primitive, const std::string& name) {
    const auto found = primitive.attributes.find(name);
    return found == primitive.attributes.end() ? -1 : found->second;
}

// The default case would also catch the triangle modes, but drawable_ asks only about modes it has
// refused.
const char* mode_name(int mode) {
    switch (mode) {
        case TINYGLTF_MODE_POINTS:
            return "points";
        case TINYGLTF_MODE_LINE:
            return "lines";
        case TINYGLTF_MODE_LINE_LOOP:
            return "a line loop";
        case TINYGLTF_MODE_LINE_STRIP:
            return "a line strip";
        default:
            return "an unknown mode";
    }
}

// A negative mode counts as unset and becomes triangles, the default in glTF. drawable_ and
// read_triangles_ both go through here, so they agree on the mode.
int mode_of(const tinygltf::Primitive& primitive) {
    return primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
}

// A triangle strip or fan as a triangle list, with glTF's corner order (which
// keeps every triangle's winding); a list stays as it is.
std::vector<uint32_t> triangle_list(int mode, std::vector<uint32_t> order) {
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        return order;
    }
    // Keeps size() - 2 below from wrapping around, as the sizes are unsigned.
    if (order.size() < 3) {
        return {};
    }
    std::vector<uint32_t> list;
    list.reserve((order.size() - 2) * 3);
    for (size_t i = 0; i + 2 < order.size(); ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            // Each odd triangle of a strip swaps its last two corners to keep the winding: the
            // strip 0 1 2 3 gives (0, 1, 2) and then, with i = 1, (1, 3, 2).
            const size_t odd = i % 2;
            list.insert(list.end(), {order[i], order[i + 1 + odd], order[i + 2 - odd]});
        } else {
            // A fan turns about order[0], put last here: 0 1 2 3 gives (1, 2, 0) and (2, 3, 0).
            list.insert(list.end(), {order[i + 1], order[i + 2], order[0]});
        }
    }
    return list;
}

bool outside_unit_square(const std::vector<Vertex>& vertices) {
    for (const Vertex& v : vertices) {
        if (v.tex_coord.x < 0.0f || v.tex_coord.x > 1.0f || v.tex_coord.y < 0.0f ||
            v.tex_coord.y > 1.0f) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The order matters: read_positions_ sizes the vertex array that the attribute readers write into.
// has_tangents is only ever set to true, so the caller has to pass a fresh Result; after false it
// may be partly filled.
bool GltfPrimitiveReader::read(const tinygltf::Primitive& primitive, const MaterialUvs& uvs,
                               const std::string& where, Result& result) const {
    if (!drawable_(primitive, where)) {
        return false;
    }
    const Context context{primitive, where, accessors_.count(attribute(primitive, "POSITION"))};
    if (!read_positions_(context, result)) {
        return false;
    }
    result.geometry.has_normals =
        read_into_(context, "NORMAL", 3, &result.geometry.vertices.data()->normal.x);
    if (!result.geometry.has_normals) {
        for (Vertex& vertex : result.geometry.vertices) {
            vertex.normal = glm::vec3(0.0f);  // a failed read may have left a part
        }
    }
    read_tangents_(context, result);
    read_texture_coordinates_(context, uvs, result);
    return read_triangles_(context, result);
}

bool GltfPrimitiveReader::drawable_(const tinygltf::Primitive& primitive,
                                    const std::string& where) const {
    const int mode = mode_of(primitive);
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        report_.leave_out("points-lines", where + " draws " + std::string(mode_name(mode)) +
                                              "; only triangles are rendered");
        return false;
    }
    if (!primitive.targets.empty()) {
        report_.warn("morph-targets", where +
                                          " has morph targets, which are not supported; "
                                          "its base shape is shown");
    }
    if (primitive.attributes.count("COLOR_0") != 0) {
        report_.warn("vertex-colours", where + " has vertex colours, which are not supported");
    }
    return true;
}

bool GltfPrimitiveReader::read_positions_(const Context& context, Result& result) const {
    const int accessor = attribute(context.primitive, "POSITION");
    if (accessor < 0) {
        report_.leave_out("no-positions", context.where + " has no POSITION attribute");
        return false;
    }
    // Without a first vertex, the pointers taken through data() here and in the attribute readers
    // would have nothing to point to.
    if (context.count == 0) {
        report_.leave_out("no-positions", context.where + ": POSITION (accessor " +
                                              std::to_string(accessor) + ") names no elements");
        return false;
    }
    result.geometry.vertices.resize(context.count);
    std::string problem;
    if (!accessors_.read_floats(accessor, 3, &result.geometry.vertices.data()->position.x,
                                kVertexFloats, problem)) {
        report_.leave_out("accessor", context.where + ": POSITION: " + problem);
        return false;
    }
    return true;
}

int GltfPrimitiveReader::usable_attribute_(const Context& context, const char* name) const {
    const int accessor = attribute(context.primitive, name);
    // read_floats is handed a bare pointer and no vertex count, so this equality ties the number
    // of elements to the size of the array. With 24 positions, a NORMAL of 20 elements gives a
    // warning and -1; an absent attribute gives -1 silently.
    if (accessor >= 0 && accessors_.count(accessor) != context.count) {
        report_.warn("attribute", context.where + ": " + name + " has " +
                                      std::to_string(accessors_.count(accessor)) +
                                      " elements for " + std::to_string(context.count) +
                                      " positions; ignored");
        return -1;
    }
    return accessor;
}

// False covers an absent, a mismatched and an unreadable attribute alike. After a failed read some
// vertices may already be written, so the caller resets the member itself.
bool GltfPrimitiveReader::read_into_(const Context& context, const char* name, uint32_t components,
                                     float* first) const {
    const int accessor = usable_attribute_(context, name);
    if (accessor < 0) {
        return false;
    }
    std::string problem;
    if (!accessors_.read_floats(accessor, components, first, kVertexFloats, problem)) {
        report_.warn("attribute", context.where + ": " + name + ": " + problem + "; ignored");
        return false;
    }
    return true;
}

// The handedness w of glTF tangents has no place in the vertex, so tangents
// go through a list of their own.
void GltfPrimitiveReader::read_tangents_(const Context& context, Result& result) const {
    const int accessor = usable_attribute_(context, "TANGENT");
    if (accessor < 0) {
        return;
    }
    std::vector<float> tangents;
    std::string problem;
    // The vertices are touched only after the whole list was read, so a failure here needs no
    // reset, unlike in read_into_.
    if (!accessors_.read_floats(accessor, 4, tangents, problem)) {
        report_.warn("attribute", context.where + ": TANGENT: " + problem + "; ignored");
        return;
    }
    result.has_tangents = true;
    bool mirrored = false;
    std::vector<Vertex>& vertices = result.geometry.vertices;
    for (size_t i = 0; i < context.count; ++i) {
        // Four floats per vertex: vertex 2 takes its tangent from 8, 9 and 10 and its handedness
        // from 11.
        vertices[i].tangent = glm::vec3(tangents[i * 4], tangents[i * 4 + 1], tangents[i * 4 + 2]);
        mirrored = mirrored || tangents[i * 4 + 3] < 0.0f;
    }
    if (mirrored) {
        report_.warn("mirrored-tangents",
                     context.where +
                         ": tangents of handedness -1 (mirrored texture coordinates) are not "
                         "supported; its normal map bends the other way there");
    }
}

void GltfPrimitiveReader::read_texture_coordinates_(const Context& context, const MaterialUvs& uvs,
                                                    Result& result) const {
    std::vector<Vertex>& vertices = result.geometry.vertices;
    const std::string name = "TEXCOORD_" + std::to_string(uvs.set);
    result.has_uvs = read_into_(context, name.c_str(), 2, &vertices.data()->tex_coord.x);
    if (!result.has_uvs) {
        for (Vertex& vertex : vertices) {
            vertex.tex_coord = glm::vec2(0.0f);  // a failed read may have left a part
        }
        if (uvs.has_maps) {
            report_.warn(
                "no-texture-coordinates",
                context.where + " has no " + name + " for its material's maps; drawn without them");
        }
        return;
    }
    // The appended 1 lets the third column of the matrix shift the coordinates: a scale of 2 and
    // an offset of 0.5 take 0.25 to 1.0. The identity is skipped, as it would change nothing.
    if (uvs.transform != glm::mat3(1.0f)) {
        for (Vertex& vertex : vertices) {
            vertex.tex_coord = glm::vec2(uvs.transform * glm::vec3(vertex.tex_coord, 1.0f));
        }
    }
    // Tested after the transform, because those are the coordinates the vertices keep: 0.75 scaled
    // by 2 lands at 1.5, outside.
    if (uvs.clamps && outside_unit_square(vertices)) {
        report_.warn("clamped-maps",
                     context.where +
                         ": maps that clamp or mirror are sampled that way by the raster pass "
                         "only; the path tracer repeats them outside [0, 1]");
    }
}

bool GltfPrimitiveReader::read_triangles_(const Context& context, Result& result) const {
    std::vector<uint32_t> order;
    // A negative index accessor means the primitive is not indexed, so its vertices are taken in
    // order: 6 positions give 0 to 5, two triangles in list mode.
    if (context.primitive.indices >= 0) {
        std::string problem;
        if (!accessors_.read_indices(context.primitive.indices, order, problem)) {
            report_.leave_out("accessor", context.where + ": indices: " + problem);
            return false;
        }
    } else {
        order.resize(context.count);
        for (size_t i = 0; i < context.count; ++i) {
            order[i] = static_cast<uint32_t>(i);
        }
    }
    // Index values are not compared with the vertex count here; build_checked_mesh drops triangles
    // that go past it.
    result.geometry.indices = triangle_list(mode_of(context.primitive), std::move(order));
    if (result.geometry.indices.empty()) {
        report_.leave_out("no-triangles", context.where + " has no complete triangle");
        return false;
    }
    return true;
}

}  // namespace slv
