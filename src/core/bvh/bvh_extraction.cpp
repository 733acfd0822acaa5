// Extraction: the meshes become world-space vertices and the corners of the
// triangles kept, and in Morton order (bvh_morton_order.cpp) every triangle
// and its split record is written once. A little over 400 lines because
// both passes over the meshes (corners, then records) share their checks and
// their per-mesh placement, each a short function.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bvh/bvh.h"
#include "scene/mesh.h"
#include "util/logger.h"

namespace slv {

namespace {

// A corner index no mesh can have: it marks a triangle gather_corners_ skips.
constexpr uint32_t kSkipped = std::numeric_limits<uint32_t>::max();

// Vertices are addressed with 32 bits here, and node indices (2N - 1 of them)
// with 32 bits on the GPU. Counts every mesh's triangles, whether usable or
// not; false (logged) when the scene is too large.
bool fits_addressing(const BVH::MeshList& meshes, size_t& triangle_total) {
    size_t vertex_total = 0;
    triangle_total = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh) {
            vertex_total += mesh->get_vertices().size();
            triangle_total += mesh->get_indices().size() / 3;
        }
    }
    if (vertex_total > std::numeric_limits<uint32_t>::max() ||
        triangle_total > std::numeric_limits<uint32_t>::max() / 2) {
        SLV_ERROR("Scene too large for the BVH: " + std::to_string(vertex_total) + " vertices, " +
                  std::to_string(triangle_total) + " triangles");
        return false;
    }
    return true;
}

std::string skipped_triangles_message(size_t mesh_index, size_t non_finite) {
    return "Mesh " + std::to_string(mesh_index) + ": skipped " + std::to_string(non_finite) +
           " triangles with non-finite positions";
}

bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The unit normal of the triangle's plane, wound like its corners. A
// triangle with no area has no plane; it can never be hit, so any unit
// vector serves.
glm::vec3 plane_normal(const Triangle& triangle) {
    const glm::vec3 n = glm::cross(triangle.pos1 - triangle.pos0, triangle.pos2 - triangle.pos0);
    const float length = glm::length(n);
    const glm::vec3 unit = n / length;
    return length > 0.0f && is_finite(unit) ? unit : glm::vec3(0.0f, 0.0f, 1.0f);
}

// A unit vector orthogonal to the unit vector n, continuous except where n.z
// changes sign (Duff et al., "Building an Orthonormal Basis, Revisited").
glm::vec3 any_tangent(const glm::vec3& n) {
    const float sign = std::copysign(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    return glm::vec3(1.0f + sign * n.x * n.x * a, sign * n.x * n.y * a, -sign * n.x);
}

// Corners whose transformed normal or tangent came out zero or non-finite
// (a zero vertex normal, a singular model matrix) take the triangle's plane
// instead: a NaN there would turn every sample that meets the triangle into
// a dropped sample, forever.
void repair_frames(Triangle& triangle, const std::array<bool, 3>& normal_ok,
                   const std::array<bool, 3>& tangent_ok) {
    glm::vec3* normals[3] = {&triangle.normal0, &triangle.normal1, &triangle.normal2};
    glm::vec3* tangents[3] = {&triangle.tangent0, &triangle.tangent1, &triangle.tangent2};
    const glm::vec3 plane = plane_normal(triangle);
    for (int corner = 0; corner < 3; ++corner) {
        if (!normal_ok[corner]) {
            *normals[corner] = plane;
        }
        if (!tangent_ok[corner] || !normal_ok[corner]) {
            *tangents[corner] = any_tangent(*normals[corner]);
        }
    }
}

// The usable meshes' vertices (or triangles) laid end to end: the one of list
// index mesh[m] covers [first[m], first[m + 1]).
struct MeshSpans {
    std::vector<size_t> mesh;
    std::vector<size_t> first = {0};
};

// Spans of size(mesh) elements each, over the meshes whose reports do not
// skip them.
template <typename Reports, typename Size>
MeshSpans usable_spans(const BVH::MeshList& meshes, const Reports& reports, Size&& size) {
    MeshSpans spans;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (!reports[i].missing && reports[i].fault == nullptr) {
            spans.mesh.push_back(i);
            spans.first.push_back(spans.first.back() + size(*meshes[i]));
        }
    }
    return spans;
}

// Calls piece(m, begin, end) for the part of [begin, end) in each span it
// overlaps.
template <typename Piece>
void for_each_mesh_piece(const std::vector<size_t>& first, size_t begin, size_t end,
                         Piece&& piece) {
    auto m = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), begin) -
                                 first.begin() - 1);
    while (begin < end) {
        const size_t piece_end = std::min(end, first[m + 1]);
        if (piece_end > begin) {
            piece(m, begin, piece_end);
        }
        begin = piece_end;
        ++m;
    }
}

// Counts found per mesh by the chunks of a shared loop; summed in mesh order
// once the loop is done.
using MeshCounts = std::vector<std::pair<size_t, size_t>>;

// Adds the chunks' counts to the field of their meshes' reports; false when
// there were none.
template <typename Reports, typename Field>
bool add_mesh_counts(const std::vector<MeshCounts>& chunk_counts, Reports& reports, Field field) {
    bool any = false;
    for (const MeshCounts& counts : chunk_counts) {
        for (const auto& [mesh, count] : counts) {
            reports[mesh].*field += count;
            any = true;
        }
    }
    return any;
}

}  // namespace

bool BVH::extract_triangles_(const MeshList& meshes, RangeBounds& scene) {
    size_t triangle_total = 0;
    if (!fits_addressing(meshes, triangle_total)) {
        return false;
    }
    start_threads_(triangle_total);
    std::vector<MeshReport> reports = place_meshes_(meshes);
    // Each vertex is transformed once, not once per triangle using it; the
    // result is the same per-vertex computation.
    transform_vertices_(meshes, reports);
    scene = gather_corners_(meshes, reports);
    report_meshes_(reports);
    return true;
}

// Where each usable mesh's vertices go; the scratch lists sized for them.
std::vector<BVH::MeshReport> BVH::place_meshes_(const MeshList& meshes) {
    std::vector<MeshReport> reports(meshes.size());
    size_t vertices = 0;
    size_t triangles = 0;
    for (size_t i = 0; i < meshes.size(); ++i) {
        const Mesh* mesh = meshes[i].get();
        MeshReport& report = reports[i];
        report.missing = mesh == nullptr;
        report.fault = mesh != nullptr ? mesh->find_index_fault() : nullptr;
        if (report.missing || report.fault != nullptr) {
            continue;
        }
        report.first_vertex = static_cast<uint32_t>(vertices);
        vertices += mesh->get_vertices().size();
        triangles += mesh->get_indices().size() / 3;
    }
    fit_scratch_(world_vertices_, vertices);
    fit_scratch_(corners_, triangles);
    return reports;
}

// Positions go through the full projective transform (divided by w); normals
// and tangents through the normal matrix, renormalised; texture coordinates
// are copied.
void BVH::transform_vertices_(const MeshList& meshes, std::vector<MeshReport>& reports) {
    const MeshSpans spans =
        usable_spans(meshes, reports, [](const Mesh& mesh) { return mesh.get_vertices().size(); });
    const std::vector<size_t>& usable = spans.mesh;
    const std::vector<size_t>& first = spans.first;
    std::vector<MeshCounts> unusable(chunk_count_(first.back()));
    for_each_chunk_(first.back(), [&](size_t begin, size_t end, size_t chunk) {
        for_each_mesh_piece(first, begin, end, [&](size_t m, size_t piece_begin, size_t piece_end) {
            const Mesh& mesh = *meshes[usable[m]];
            const glm::mat4& model = mesh.get_transform();
            const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(model)));
            const std::vector<Vertex>& source = mesh.get_vertices();
            size_t unusable_normals = 0;
            for (size_t v = piece_begin; v < piece_end; ++v) {
                const Vertex& vertex = source[v - first[m]];
                WorldVertex& world = world_vertices_[v];
                const glm::vec4 clip = model * glm::vec4(vertex.position, 1.0f);
                world.position = glm::vec3(clip) / clip.w;
                world.normal = glm::normalize(normal_matrix * vertex.normal);
                world.tangent = glm::normalize(normal_matrix * vertex.tangent);
                world.tex_coord = vertex.tex_coord;
                world.finite = is_finite(world.position);
                world.usable_normal = is_finite(world.normal);
                world.usable_tangent = is_finite(world.tangent);
                unusable_normals += world.usable_normal ? 0 : 1;
            }
            if (unusable_normals > 0) {
                unusable[chunk].emplace_back(usable[m], unusable_normals);
            }
        });
    });
    add_mesh_counts(unusable, reports, &MeshReport::unusable_normals);
}

// Every triangle's corners go to its place in corners_; those with a
// non-finite corner are marked and dropped afterwards. The boxes grow only by
// the corners and centroids of kept triangles: min and max do not depend on
// how often or in which order a vertex is visited, except for the sign of a
// zero, which changes no grid cell and no split plane.
BVH::RangeBounds BVH::gather_corners_(const MeshList& meshes, std::vector<MeshReport>& reports) {
    const MeshSpans spans = usable_spans(
        meshes, reports, [](const Mesh& mesh) { return mesh.get_indices().size() / 3; });
    const std::vector<size_t>& first = spans.first;
    const size_t chunks = chunk_count_(first.back());
    std::vector<RangeBounds> boxes(chunks);
    std::vector<MeshCounts> non_finite(chunks);
    for_each_chunk_(first.back(), [&](size_t begin, size_t end, size_t chunk) {
        for_each_mesh_piece(first, begin, end, [&](size_t m, size_t piece_begin, size_t piece_end) {
            const size_t mesh = spans.mesh[m];
            const size_t skipped =
                gather_mesh_corners_(*meshes[mesh], reports[mesh].first_vertex, first[m],
                                     piece_begin, piece_end, boxes[chunk]);
            if (skipped > 0) {
                non_finite[chunk].emplace_back(mesh, skipped);
            }
        });
    });
    RangeBounds scene;
    for (const RangeBounds& box : boxes) {
        scene.expand(box);
    }
    if (add_mesh_counts(non_finite, reports, &MeshReport::non_finite)) {
        drop_skipped_corners_();
    }
    return scene;
}

// The triangles [begin, end) of the mesh, whose first triangle is number
// first_triangle of the scene and whose first vertex is first_vertex.
// Returns how many it skipped.
size_t BVH::gather_mesh_corners_(const Mesh& mesh, uint32_t first_vertex, size_t first_triangle,
                                 size_t begin, size_t end, RangeBounds& box) {
    const uint32_t* indices = mesh.get_indices().data();
    const auto material = static_cast<int32_t>(mesh.get_material());
    // Grown in a local: growing the box through the reference would chain
    // every triangle's update to the previous one's store.
    RangeBounds grown;
    size_t skipped = 0;
    for (size_t t = begin; t < end; ++t) {
        TriangleCorners& corners = corners_[t];
        const uint32_t* triangle = indices + 3 * (t - first_triangle);
        corners.vertex = {first_vertex + triangle[0], first_vertex + triangle[1],
                          first_vertex + triangle[2]};
        corners.material = material;
        const WorldVertex& a = world_vertices_[corners.vertex[0]];
        const WorldVertex& b = world_vertices_[corners.vertex[1]];
        const WorldVertex& c = world_vertices_[corners.vertex[2]];
        if (!a.finite || !b.finite || !c.finite) {
            corners.vertex[0] = kSkipped;
            ++skipped;
            continue;
        }
        grown.bounds.expand(to_float4(a.position));
        grown.bounds.expand(to_float4(b.position));
        grown.bounds.expand(to_float4(c.position));
        // The centroid exactly as Triangle::get_centroid computes it.
        grown.centroids.expand(to_float4((a.position + b.position + c.position) / 3.0f));
    }
    box.expand(grown);
    return skipped;
}

// Input with non-finite positions is rare enough for one pass on this thread.
void BVH::drop_skipped_corners_() {
    size_t kept = 0;
    for (const TriangleCorners& corners : corners_) {
        if (corners.vertex[0] != kSkipped) {
            corners_[kept++] = corners;
        }
    }
    corners_.resize(kept);
}

void BVH::report_meshes_(const std::vector<MeshReport>& reports) {
    for (size_t mesh_index = 0; mesh_index < reports.size(); ++mesh_index) {
        const MeshReport& report = reports[mesh_index];
        const std::string name = "Mesh " + std::to_string(mesh_index);
        if (report.missing) {
            warn_(name + " is empty, skipping it");
            continue;
        }
        if (report.fault != nullptr) {
            warn_(name + ": " + report.fault + ", skipping it");
            continue;
        }
        if (report.unusable_normals > 0) {
            warn_(name + ": " + std::to_string(report.unusable_normals) +
                  " vertex normals are zero or not finite after the transform; their "
                  "triangles use their own plane there");
        }
        if (report.non_finite > 0) {
            warn_(skipped_triangles_message(mesh_index, report.non_finite));
        }
    }
}

// Every Triangle is written once, straight into its place, together with the
// record the split search reads.
BVH::RangeBounds BVH::emit_triangles_(const SlabPlanes* root_planes,
                                      SlabHistograms& root_histograms) {
    const size_t count = corners_.size();
    triangles_.resize(count);
    triangle_indices_.resize(count);  // filled by the leaves
    fit_scratch_(refs_, count);
    std::vector<RangeBounds> chunk_bounds(chunk_count_(count));
    std::vector<SlabHistograms> chunk_histograms(root_planes != nullptr ? chunk_bounds.size() : 0);
    for_each_chunk_(count, [&](size_t begin, size_t end, size_t chunk) {
        RangeBounds bounds;
        for (size_t i = begin; i < end; ++i) {
            const PrimRef& ref = emit_triangle_(i);
            bounds.bounds.expand(ref.bounds);
            bounds.centroids.expand(ref.centroid);
            if (root_planes != nullptr) {
                add_to_slabs(ref, *root_planes, chunk_histograms[chunk]);
            }
        }
        chunk_bounds[chunk] = bounds;
    });
    RangeBounds root;
    for (const RangeBounds& bounds : chunk_bounds) {
        root.expand(bounds);
    }
    for (const SlabHistograms& histograms : chunk_histograms) {
        add_histograms(root_histograms, histograms);
    }
    return root;
}

// Triangle i of Morton order (of extraction order when morton_order_ is
// empty) and its split record.
const PrimRef& BVH::emit_triangle_(size_t i) {
    const size_t count = corners_.size();
    const bool reordered = !morton_order_.empty();
    const auto source = [&](size_t k) { return reordered ? morton_order_[k].index() : k; };
    // Morton order visits the corners and vertices out of extraction order:
    // fetching them a few triangles ahead hides most of the cache misses.
    constexpr size_t kCornerLead = 16;
    constexpr size_t kVertexLead = 8;
    if (reordered && i + kCornerLead < count) {
        __builtin_prefetch(&corners_[source(i + kCornerLead)]);
    }
    if (reordered && i + kVertexLead < count) {
        for (const uint32_t vertex : corners_[source(i + kVertexLead)].vertex) {
            __builtin_prefetch(&world_vertices_[vertex]);
        }
    }
    const Triangle& triangle = write_triangle_(triangles_[i], corners_[source(i)]);
    PrimRef& ref = refs_[i];
    ref.bounds = Box4();  // grown as Triangle::get_bounds
    ref.bounds.expand(to_float4(triangle.pos0));
    ref.bounds.expand(to_float4(triangle.pos1));
    ref.bounds.expand(to_float4(triangle.pos2));
    ref.centroid = to_float4(triangle.get_centroid());
    ref.set_index(static_cast<uint32_t>(i));
    return ref;
}

// Filled in place: a whole triangle built in a temporary and copied would
// wait for the copy's wide loads to get past the narrow stores that built it.
const Triangle& BVH::write_triangle_(Triangle& triangle, const TriangleCorners& corners) const {
    const WorldVertex& a = world_vertices_[corners.vertex[0]];
    const WorldVertex& b = world_vertices_[corners.vertex[1]];
    const WorldVertex& c = world_vertices_[corners.vertex[2]];
    triangle.pos0 = a.position;
    triangle.pos1 = b.position;
    triangle.pos2 = c.position;
    triangle.normal0 = a.normal;
    triangle.normal1 = b.normal;
    triangle.normal2 = c.normal;
    triangle.uv0 = a.tex_coord;
    triangle.uv1 = b.tex_coord;
    triangle.uv2 = c.tex_coord;
    triangle.tangent0 = a.tangent;
    triangle.tangent1 = b.tangent;
    triangle.tangent2 = c.tangent;
    triangle.material_index = corners.material;
    if (!(a.usable_normal && b.usable_normal && c.usable_normal && a.usable_tangent &&
          b.usable_tangent && c.usable_tangent)) {
        repair_frames(triangle, {a.usable_normal, b.usable_normal, c.usable_normal},
                      {a.usable_tangent, b.usable_tangent, c.usable_tangent});
    }
    return triangle;
}

}  // namespace slv
