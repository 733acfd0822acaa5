#include "core/bvh/bvh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "core/bvh/compact_triangle.h"
#include "core/bvh/gpu_triangle.h"
#include "core/bvh/morton_entry.h"
#include "core/bvh/morton_grid.h"
#include "core/bvh/slab_planes.h"
#include "core/bvh/triangle_attributes.h"
#include "resource/buffer.h"
#include "scene/mesh.h"
#include "util/logger.h"
#include "util/revision.h"

namespace slv {

namespace {

constexpr float kNoSplit = std::numeric_limits<float>::max();
// The earlier engine stops splitting at this many triangles.
constexpr uint32_t kEarlierMaxLeafSize = 4;
// Ranges of up to this many triangles are searched without histograms.
constexpr uint32_t kSmallRange = 4;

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

bool has_zero_component(Float4 v) { return v[0] == 0.0f || v[1] == 0.0f || v[2] == 0.0f; }

// min and max of non-NaN floats do not depend on the order of accumulation,
// except that +0 and -0 tie and the first one seen wins. A box with no zero
// coordinate is therefore bit-identical to the box accumulated in range order.
bool is_order_independent(const Box4& box) {
    return !has_zero_component(box.min) && !has_zero_component(box.max);
}

// Least-significant-digit radix sort over the 30 code bits in three 10-bit
// passes. It is stable, so equal codes keep their input order and every build
// of the same meshes gives the same bytes.
void radix_sort_by_code(BVH::ScratchVector<MortonEntry>& entries) {
    constexpr int kDigitBits = 10;
    constexpr int kPasses = 3;
    constexpr uint32_t kBuckets = 1u << kDigitBits;
    constexpr int kCodeShift = 32;
    // All three digit histograms come from one read of the keys.
    std::array<std::array<size_t, kBuckets>, kPasses> offsets{};
    for (const MortonEntry& entry : entries) {
        for (int pass = 0; pass < kPasses; ++pass) {
            ++offsets[pass][(entry.key >> (kCodeShift + kDigitBits * pass)) & (kBuckets - 1)];
        }
    }
    BVH::ScratchVector<MortonEntry> scratch(entries.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        size_t sum = 0;
        for (size_t& offset : offsets[pass]) {
            sum += std::exchange(offset, sum);
        }
        const int shift = kCodeShift + kDigitBits * pass;
        for (const MortonEntry& entry : entries) {
            scratch[offsets[pass][(entry.key >> shift) & (kBuckets - 1)]++] = entry;
        }
        entries.swap(scratch);
    }
}

// Count and box of the triangles in each slab of one axis.
struct SlabHistogram {
    std::array<Box4, kSlabCount> bounds;
    alignas(16) std::array<uint32_t, kSlabCount> counts;

    // Clears the counts with a few vector stores; a default member
    // initialiser would have the compiler zero the whole histogram first.
    SlabHistogram() { std::memset(counts.data(), 0, sizeof(counts)); }

    void add(uint32_t slab, const Box4& box) {
        bounds[slab].expand(box);
        ++counts[slab];
    }

    // Bit s set when slab s holds a triangle: the sweeps visit only those.
    int occupied() const {
        int mask = 0;
        for (int quad = 0; quad < kSlabCount / 4; ++quad) {
            Int4 quad_counts;
            std::memcpy(&quad_counts, &counts[4 * quad], sizeof(quad_counts));
            mask |= lane_mask(quad_counts != 0) << (4 * quad);
        }
        return mask;
    }
};

int lowest_slab(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }
int highest_slab(int mask) { return 31 - __builtin_clz(static_cast<unsigned>(mask)); }

float weighted_area(uint32_t left_count, float left_area, uint32_t right_count, float right_area) {
    return static_cast<float>(left_count) * left_area +
           static_cast<float>(right_count) * right_area;
}

// Surface area heuristic with traversal and intersection cost 1, normalised by
// the parent's area; the earlier engine compares the raw weighted areas.
float split_cost(float weighted, float parent_area) {
    if constexpr (kEarlierRevision) {
        return weighted;
    } else {
        if (parent_area <= 0.0f) {
            return 1.0f;
        }
        return 1.0f + weighted / parent_area;
    }
}

}  // namespace

uint32_t BVH::PrimRef::index() const {
    const float lane = centroid[3];
    uint32_t index = 0;
    std::memcpy(&index, &lane, sizeof(index));
    return index;
}

void BVH::PrimRef::set_index(uint32_t index) {
    float lane = 0.0f;
    std::memcpy(&lane, &index, sizeof(lane));
    centroid[3] = lane;
}

BVH::BVH() = default;
BVH::~BVH() = default;

bool BVH::build(const MeshList& meshes) {
    clear();
    warnings_.next_round();
    SLV_INFO("Building BVH...");
    if (!extract_triangles_(meshes)) {
        return false;
    }
    if (corners_.empty()) {
        ScratchVector<WorldVertex>().swap(world_vertices_);
        warn_("No triangles to build BVH");
        return false;
    }
    // The earlier engine keeps the extraction order.
    ScratchVector<MortonEntry> morton_order;
    if constexpr (!kEarlierRevision) {
        morton_order = sort_triangles_by_morton_();
    }
    emit_triangles_(morton_order);

    const uint32_t count = static_cast<uint32_t>(triangles_.size());
    triangle_indices_.resize(count);
    std::iota(triangle_indices_.begin(), triangle_indices_.end(), 0u);

    const size_t max_nodes = 2 * static_cast<size_t>(count) - 1;
    if (nodes_.capacity() < max_nodes) {
        nodes_.reserve(max_nodes);
    }
    nodes_.emplace_back();
    build_recursive_(0, 0, count);

    for (uint32_t i = 0; i < count; ++i) {
        triangle_indices_[i] = refs_[i].index();
    }
    ScratchVector<PrimRef>().swap(refs_);
    depth_ = measure_depth_();

    SLV_INFO("BVH built: " + std::to_string(nodes_.size()) + " nodes, " + std::to_string(count) +
             " triangles");
    return true;
}

void BVH::clear() {
    depth_ = 0;
    nodes_.clear();
    triangles_.clear();
    triangle_indices_.clear();
    world_vertices_.clear();
    corners_.clear();
    refs_.clear();
}

// Positions go through the full projective transform (divided by w); normals
// and tangents through the normal matrix, renormalised; texture coordinates
// are copied.
size_t BVH::append_world_vertices_(const Mesh& mesh, ScratchVector<WorldVertex>& out) {
    const glm::mat4& model = mesh.get_transform();
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(model)));
    size_t unusable_normals = 0;
    for (const Vertex& vertex : mesh.get_vertices()) {
        WorldVertex& world = out.emplace_back();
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
    return unusable_normals;
}

void BVH::warn_(const std::string& message) {
    if (warnings_.first_report(message)) {
        SLV_WARN(message);
    }
}

// Children always come after their parent in nodes_, so one pass in index
// order sees every parent's level before its children's.
uint32_t BVH::measure_depth_() const {
    // The root's level is 1; its entry is written by the loop's start value.
    std::vector<uint32_t> level(nodes_.size(), 1);
    uint32_t depth = nodes_.empty() ? 0 : 1;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const BVHNode& node = nodes_[i];
        if (node.triangle_count == 0) {
            level[node.left_first] = level[i] + 1;
            level[node.left_first + 1] = level[i] + 1;
            depth = std::max(depth, level[i] + 1);
        }
    }
    return depth;
}

bool BVH::extract_triangles_(const MeshList& meshes) {
    size_t vertex_total = 0;
    size_t triangle_total = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh) {
            vertex_total += mesh->get_vertices().size();
            triangle_total += mesh->get_indices().size() / 3;
        }
    }
    // Vertices are addressed with 32 bits here, and node indices (2N - 1 of
    // them) with 32 bits on the GPU.
    if (vertex_total > std::numeric_limits<uint32_t>::max() ||
        triangle_total > std::numeric_limits<uint32_t>::max() / 2) {
        SLV_ERROR("Scene too large for the BVH: " + std::to_string(vertex_total) + " vertices, " +
                  std::to_string(triangle_total) + " triangles");
        return false;
    }
    world_vertices_.clear();
    world_vertices_.reserve(vertex_total);
    corners_.clear();
    corners_.reserve(triangle_total);

    for (size_t mesh_index = 0; mesh_index < meshes.size(); ++mesh_index) {
        const Mesh* mesh = meshes[mesh_index].get();
        const std::string name = "Mesh " + std::to_string(mesh_index);
        if (mesh == nullptr) {
            warn_(name + " is empty, skipping it");
            continue;
        }
        if (const char* fault = mesh->find_index_fault()) {
            warn_(name + ": " + fault + ", skipping it");
            continue;
        }
        // Each vertex is transformed once, not once per triangle using it;
        // the result is the same per-vertex computation.
        const auto base = static_cast<uint32_t>(world_vertices_.size());
        const size_t unusable_normals = append_world_vertices_(*mesh, world_vertices_);
        if (unusable_normals > 0) {
            warn_(name + ": " + std::to_string(unusable_normals) +
                  " vertex normals are zero or not finite after the transform; their "
                  "triangles use their own plane there");
        }
        const std::vector<uint32_t>& indices = mesh->get_indices();
        const int32_t material = static_cast<int32_t>(mesh->get_material());
        size_t non_finite = 0;
        for (size_t i = 0; i < indices.size(); i += 3) {
            const TriangleCorners corners{
                {base + indices[i], base + indices[i + 1], base + indices[i + 2]}, material};
            if (!world_vertices_[corners.vertex[0]].finite ||
                !world_vertices_[corners.vertex[1]].finite ||
                !world_vertices_[corners.vertex[2]].finite) {
                ++non_finite;
                continue;
            }
            for (const uint32_t vertex : corners.vertex) {
                world_vertices_[vertex].referenced = true;
            }
            corners_.push_back(corners);
        }
        if (non_finite > 0) {
            warn_(skipped_triangles_message(mesh_index, non_finite));
        }
    }
    return true;
}

BVH::ScratchVector<MortonEntry> BVH::sort_triangles_by_morton_() const {
    // The box of the vertices the triangles use, visited once each. min and
    // max do not depend on the visiting order except for the sign of a zero,
    // which changes no grid cell.
    AABB scene_box;
    for (const WorldVertex& vertex : world_vertices_) {
        if (vertex.referenced) {
            scene_box.expand(vertex.position);
        }
    }
    const MortonGrid grid(scene_box);

    ScratchVector<MortonEntry> entries(corners_.size());
    for (size_t i = 0; i < corners_.size(); ++i) {
        const std::array<uint32_t, 3>& v = corners_[i].vertex;
        // The centroid exactly as Triangle::get_centroid computes it.
        const glm::vec3 centroid =
            (world_vertices_[v[0]].position + world_vertices_[v[1]].position +
             world_vertices_[v[2]].position) /
            3.0f;
        entries[i] = MortonEntry(grid.code(centroid), static_cast<uint32_t>(i));
    }
    radix_sort_by_code(entries);
    return entries;
}

// Every Triangle is written once, straight into its place, together with the
// record the split search reads.
void BVH::emit_triangles_(const ScratchVector<MortonEntry>& order) {
    const size_t count = corners_.size();
    triangles_.reserve(count);
    refs_.reserve(count);  // filled below, not cleared first
    const auto source = [&order](size_t i) { return order.empty() ? i : order[i].index(); };
    // Morton order visits the corners and vertices out of extraction order:
    // fetching them a few triangles ahead hides most of the cache misses.
    constexpr size_t kCornerLead = 16;
    constexpr size_t kVertexLead = 8;
    const bool reordered = !order.empty();
    for (size_t i = 0; i < count; ++i) {
        if (reordered && i + kCornerLead < count) {
            __builtin_prefetch(&corners_[source(i + kCornerLead)]);
        }
        if (reordered && i + kVertexLead < count) {
            for (const uint32_t vertex : corners_[source(i + kVertexLead)].vertex) {
                __builtin_prefetch(&world_vertices_[vertex]);
            }
        }
        const TriangleCorners& corners = corners_[source(i)];
        const WorldVertex& a = world_vertices_[corners.vertex[0]];
        const WorldVertex& b = world_vertices_[corners.vertex[1]];
        const WorldVertex& c = world_vertices_[corners.vertex[2]];
        // Filled in place: a whole triangle built in a temporary and copied
        // would wait for the copy's wide loads to get past the narrow stores
        // that built it.
        Triangle& triangle = triangles_.emplace_back();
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
        PrimRef& ref = refs_.emplace_back();  // an empty box: grown as Triangle::get_bounds
        ref.bounds.expand(to_float4(triangle.pos0));
        ref.bounds.expand(to_float4(triangle.pos1));
        ref.bounds.expand(to_float4(triangle.pos2));
        ref.centroid = to_float4(triangle.get_centroid());
        ref.set_index(static_cast<uint32_t>(i));
    }
    ScratchVector<WorldVertex>().swap(world_vertices_);
    ScratchVector<TriangleCorners>().swap(corners_);
}

// Depth first, left child first, so node indices come out exactly as a
// recursion over left children would number them. The pending right children
// live on an explicit stack: a badly unbalanced tree (one triangle split off
// per level) cannot overflow the call stack.
void BVH::build_recursive_(uint32_t node_index, uint32_t start, uint32_t count) {
    struct Task {
        RangeBounds range;
        uint32_t node_index;
        uint32_t start;
        uint32_t count;
    };
    // Tasks are written and read field by field: a task copied whole right
    // after its fields were stored would wait for the stores to drain (the
    // wide loads of the copy cannot take their data from the narrow stores).
    std::vector<Task> pending;
    Task& root = pending.emplace_back();
    root.range = {calculate_bounds_(start, count), calculate_centroid_bounds_(start, count)};
    root.node_index = node_index;
    root.start = start;
    root.count = count;

    while (!pending.empty()) {
        RangeBounds range = pending.back().range;
        node_index = pending.back().node_index;
        start = pending.back().start;
        count = pending.back().count;
        pending.pop_back();
        for (;;) {
            nodes_[node_index].bounds_min = to_vec3(range.bounds.min);
            nodes_[node_index].bounds_max = to_vec3(range.bounds.max);
            const uint32_t max_leaf_size = kEarlierRevision ? kEarlierMaxLeafSize : 1;
            if (count <= max_leaf_size) {
                make_leaf_(node_index, start, count);
                break;
            }
            if (!kEarlierRevision && count == 2) {
                split_pair_(node_index, start, range);
                break;
            }
            int axis = 0;
            float position = 0.0f;
            SplitSides sides;
            if (!choose_split_(start, count, range, axis, position, sides)) {
                make_leaf_(node_index, start, count);
                break;
            }
            RangeBounds left_range;
            Task& right = pending.emplace_back();
            const uint32_t left_count =
                partition_(start, count, axis, position, sides, left_range, right.range);

            const uint32_t left_first = static_cast<uint32_t>(nodes_.size());
            nodes_[node_index].left_first = left_first;
            nodes_[node_index].triangle_count = 0;
            nodes_.emplace_back();
            nodes_.emplace_back();
            right.node_index = left_first + 1;
            right.start = start + left_count;
            right.count = count - left_count;
            node_index = left_first;
            count = left_count;
            range = left_range;
        }
    }
}

// Half of all interior nodes hold two triangles. They take the same search,
// fallbacks and front-swap pass as any range, written out for two: the second
// triangle moves ahead of the first only when it alone lies left of the plane
// (when both or neither do, the median split keeps the order), and each leaf's
// bounds are its triangle's box.
void BVH::split_pair_(uint32_t node_index, uint32_t start, const RangeBounds& range) {
    int axis = 0;
    float position = 0.0f;
    SplitSides sides;
    choose_split_(start, 2, range, axis, position, sides);
    const bool first_left = refs_[start].centroid[axis] < position;
    const bool second_left = refs_[start + 1].centroid[axis] < position;
    if (second_left && !first_left) {
        std::swap(refs_[start], refs_[start + 1]);
    }
    const auto left_first = static_cast<uint32_t>(nodes_.size());
    nodes_[node_index].left_first = left_first;
    nodes_[node_index].triangle_count = 0;
    for (uint32_t side = 0; side < 2; ++side) {
        BVHNode& leaf = nodes_.emplace_back();
        leaf.bounds_min = to_vec3(refs_[start + side].bounds.min);
        leaf.bounds_max = to_vec3(refs_[start + side].bounds.max);
        make_leaf_(left_first + side, start + side, 1);
    }
}

void BVH::make_leaf_(uint32_t node_index, uint32_t start, uint32_t count) {
    nodes_[node_index].left_first = start;
    nodes_[node_index].triangle_count = count;
}

bool BVH::choose_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                        float& position, SplitSides& sides) const {
    const float cost = find_best_split_(start, count, range, axis, position, sides);
    if constexpr (kEarlierRevision) {
        // A split that costs at least the leaf ends the recursion here.
        const float leaf_cost = range.bounds.surface_area() * static_cast<float>(count);
        return cost != kNoSplit && !(cost >= leaf_cost);
    } else {
        if (cost == kNoSplit || cost >= static_cast<float>(count)) {
            // No plane pays: split the centroid box in the middle of the first
            // axis that has an extent. The median split of partition_ catches
            // the case where this leaves one side empty.
            sides.known = false;
            const Float4 extent = range.centroids.max - range.centroids.min;
            for (int a = 0; a < 3; ++a) {
                if (extent[a] > kMinExtent) {
                    axis = a;
                    position = (range.centroids.min[a] + range.centroids.max[a]) * 0.5f;
                    break;
                }
            }
        }
        return true;
    }
}

uint32_t BVH::partition_(uint32_t start, uint32_t count, int axis, float position,
                         const SplitSides& sides, RangeBounds& left, RangeBounds& right) {
    const uint32_t end = start + count;
    const uint32_t next =
        sides.known ? move_left_to_front_<false>(start, count, axis, position, left, right)
                    : move_left_to_front_<true>(start, count, axis, position, left, right);
    uint32_t left_count = next - start;
    if (left_count == 0 || left_count == count) {
        // Nothing moved, so the median split works on the range as it was.
        // (A plane the search priced has triangles on both sides.)
        left_count = count / 2;
        left = {calculate_bounds_(start, left_count),
                calculate_centroid_bounds_(start, left_count)};
        right = {calculate_bounds_(start + left_count, count - left_count),
                 calculate_centroid_bounds_(start + left_count, count - left_count)};
        return left_count;
    }
    // The left side keeps its order, so the boxes grown here are exactly
    // those of the range; the right side is reordered, and the search's boxes
    // are unions of slabs, so those are only kept when no coordinate is a
    // zero of either sign (the one value whose bits depend on the order).
    if (sides.known) {
        left.bounds = sides.left;
        right.bounds = sides.right;
        if (!is_order_independent(left.bounds)) {
            left.bounds = calculate_bounds_(start, left_count);
        }
    }
    if (!is_order_independent(right.bounds)) {
        right.bounds = calculate_bounds_(next, end - next);
    }
    // Centroid boxes only feed plane positions and extents, where a zero's
    // sign never changes a value, so their order does not matter.
    return left_count;
}

// Front-swap pass in index order. The boxes grow in locals: growing them
// through the references would chain every triangle's update to the previous
// one's store. The side test compares all lanes and keeps the axis's bit,
// which lets the record stay in registers (a lane picked by a variable index
// goes through memory). When the search already has the sides' bounds, only
// the centroid boxes grow.
template <bool kGrowBounds>
uint32_t BVH::move_left_to_front_(uint32_t start, uint32_t count, int axis, float position,
                                  RangeBounds& left, RangeBounds& right) {
    RangeBounds grown_left;
    RangeBounds grown_right;
    const Float4 plane = {position, position, position, position};
    const int axis_bit = 1 << axis;
    const uint32_t end = start + count;
    uint32_t next = start;
    for (uint32_t i = start; i < end; ++i) {
        const PrimRef ref = refs_[i];
        if ((lane_mask(ref.centroid < plane) & axis_bit) != 0) {
            if constexpr (kGrowBounds) {
                grown_left.bounds.expand(ref.bounds);
            }
            grown_left.centroids.expand(ref.centroid);
            refs_[i] = refs_[next];
            refs_[next] = ref;
            ++next;
        } else {
            if constexpr (kGrowBounds) {
                grown_right.bounds.expand(ref.bounds);
            }
            grown_right.centroids.expand(ref.centroid);
        }
    }
    left = grown_left;
    right = grown_right;
    return next;
}

// The literal search passes over the range once per candidate plane. This one
// sorts each triangle once per axis into the 16 slabs between the planes, with
// the very same comparison, so every plane sees the same two sides and boxes.
// Planes with no triangle between them split the range identically and cost
// the same, so only the first plane after each occupied slab is priced: with
// the earliest plane winning ties, the others could never be chosen.
float BVH::find_best_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                            float& position, SplitSides& sides) const {
    axis = 0;
    position = 0.0f;
    if (count == 2) {
        return find_pair_split_(start, range, axis, position);
    }
    if (count <= kSmallRange) {
        return find_small_split_(start, count, range, axis, position, sides);
    }

    const SlabPlanes planes(range.centroids);

    // Inactive axes are classified too (every triangle lands in slab 0): a
    // fixed three-axis loop is cheaper than skipping them.
    std::array<SlabHistogram, 3> histograms;
    for (uint32_t i = start; i < start + count; ++i) {
        const PrimRef& ref = refs_[i];
        const Int4 slab = planes.slabs(ref.centroid);
        for (int a = 0; a < 3; ++a) {
            histograms[a].add(static_cast<uint32_t>(slab[a]), ref.bounds);
        }
    }

    const float parent_area = range.bounds.surface_area();
    float best_cost = kNoSplit;
    // The cost grows with the weighted area, so a candidate that does not
    // weigh less than the best one cannot cost strictly less.
    float best_weighted = std::numeric_limits<float>::infinity();
    int best_slab = 0;
    for (int a = 0; a < 3; ++a) {
        if (!planes.active(a)) {
            continue;
        }
        const SlabHistogram& histogram = histograms[a];
        const int occupied = histogram.occupied();
        if ((occupied & (occupied - 1)) == 0) {
            continue;  // one slab: no plane has triangles on both sides
        }
        // right_area[s], right_count[s]: the occupied slabs above slab s,
        // summed from the top down; each step hands its sums to the next
        // occupied slab below.
        std::array<float, kSlabCount> right_area;
        std::array<uint32_t, kSlabCount> right_count;
        Box4 side;
        uint32_t side_count = 0;
        int below = occupied;
        for (int slab = highest_slab(below); (below ^= 1 << slab) != 0;) {
            side.expand(histogram.bounds[slab]);
            side_count += histogram.counts[slab];
            slab = highest_slab(below);
            right_area[slab] = side.surface_area();
            right_count[slab] = side_count;
        }
        side = Box4();
        side_count = 0;
        for (int left = occupied ^ (1 << highest_slab(occupied)); left != 0; left &= left - 1) {
            const int slab = lowest_slab(left);
            side.expand(histogram.bounds[slab]);
            side_count += histogram.counts[slab];
            const float weighted =
                weighted_area(side_count, side.surface_area(), right_count[slab], right_area[slab]);
            if (weighted >= best_weighted) {
                continue;
            }
            const float cost = split_cost(weighted, parent_area);
            if (cost < best_cost) {
                best_cost = cost;
                best_weighted = weighted;
                axis = a;
                best_slab = slab;
                sides.left = side;
            }
        }
    }
    if (best_cost == kNoSplit) {
        return best_cost;
    }
    position = planes.plane(axis, best_slab + 1);
    const SlabHistogram& chosen = histograms[axis];
    sides.right = Box4();
    for (int above = chosen.occupied() >> (best_slab + 1) << (best_slab + 1); above != 0;
         above &= above - 1) {
        sides.right.expand(chosen.bounds[lowest_slab(above)]);
    }
    sides.known = true;
    return best_cost;
}

// A few triangles: each one's slabs are found once and every plane after an
// occupied slab is priced from the triangles themselves, which costs less
// than filling and sweeping three 16-slab histograms. The planes, sides and
// boxes are those of the histogram search (a box's union can differ only in
// the sign of a zero, which no area shows), visited in the same order.
float BVH::find_small_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                             float& position, SplitSides& sides) const {
    const SlabPlanes planes(range.centroids);
    std::array<Int4, kSmallRange> slabs;
    std::array<int, 3> occupied{};
    for (uint32_t j = 0; j < count; ++j) {
        slabs[j] = planes.slabs(refs_[start + j].centroid);
        for (int a = 0; a < 3; ++a) {
            occupied[a] |= 1 << slabs[j][a];
        }
    }
    const float parent_area = range.bounds.surface_area();
    float best_cost = kNoSplit;
    for (int a = 0; a < 3; ++a) {
        // Inactive axes hold every triangle in slab 0, like a one-slab axis.
        if ((occupied[a] & (occupied[a] - 1)) == 0) {
            continue;
        }
        for (int below = occupied[a] ^ (1 << highest_slab(occupied[a])); below != 0;
             below &= below - 1) {
            const int slab = lowest_slab(below);
            // Indexed by "goes left": which side a triangle takes is as good
            // as random, so it picks a box instead of a branch.
            std::array<Box4, 2> boxes;
            uint32_t left_count = 0;
            for (uint32_t j = 0; j < count; ++j) {
                const bool goes_left = slabs[j][a] <= slab;
                boxes[goes_left].expand(refs_[start + j].bounds);
                left_count += goes_left;
            }
            const Box4& left = boxes[1];
            const Box4& right = boxes[0];
            const float cost = split_cost(weighted_area(left_count, left.surface_area(),
                                                        count - left_count, right.surface_area()),
                                          parent_area);
            if (cost < best_cost) {
                best_cost = cost;
                axis = a;
                position = planes.plane(a, slab + 1);
                sides = {left, right, true};
            }
        }
    }
    return best_cost;
}

// Two triangles: a plane splits them exactly when it lies above the lower
// centroid and at or below the higher one, and every such plane prices the
// same two boxes (addition commutes), so the first such plane of the first
// axis that has one wins, as in the full search.
float BVH::find_pair_split_(uint32_t start, const RangeBounds& range, int& axis,
                            float& position) const {
    const float weighted = weighted_area(1, refs_[start].bounds.surface_area(), 1,
                                         refs_[start + 1].bounds.surface_area());
    for (int a = 0; a < 3; ++a) {
        const float lo = range.centroids.min[a];
        const float hi = range.centroids.max[a];
        const float extent = hi - lo;
        if (extent < kMinExtent) {
            continue;
        }
        for (int i = 1; i < kSlabCount; ++i) {
            const float plane = lo + extent * (static_cast<float>(i) * kSlabWidth);
            if (plane > lo) {
                if (!(plane <= hi)) {
                    break;  // the planes only grow: none splits on this axis
                }
                // All splitting planes cost the same; if the first does not
                // beat "no split" (overflowing areas), none does.
                const float cost = split_cost(weighted, range.bounds.surface_area());
                if (!(cost < kNoSplit)) {
                    return kNoSplit;
                }
                axis = a;
                position = plane;
                return cost;
            }
        }
    }
    return kNoSplit;
}

Box4 BVH::calculate_bounds_(uint32_t start, uint32_t count) const {
    Box4 box;
    for (uint32_t i = start; i < start + count; ++i) {
        box.expand(refs_[i].bounds);
    }
    return box;
}

Box4 BVH::calculate_centroid_bounds_(uint32_t start, uint32_t count) const {
    Box4 box;
    for (uint32_t i = start; i < start + count; ++i) {
        box.expand(refs_[i].centroid);
    }
    return box;
}

bool BVH::upload_to_gpu(Buffer& nodes, Buffer& triangles, Buffer& attributes) const {
    if (nodes_.empty() || triangles_.empty()) {
        SLV_ERROR("Cannot upload empty BVH to GPU");
        return false;
    }
    std::vector<CompactTriangle> compact;
    std::vector<TriangleAttributes> shading;
    compact.reserve(triangle_indices_.size());
    shading.reserve(triangle_indices_.size());
    for (const uint32_t index : triangle_indices_) {
        compact.push_back(make_compact_triangle(triangles_[index]));
        shading.push_back(make_triangle_attributes(triangles_[index]));
    }

    const size_t compact_bytes = compact.size() * sizeof(CompactTriangle);
    const size_t shading_bytes = shading.size() * sizeof(TriangleAttributes);
    if (!nodes.create(BufferType::Storage, nodes_.size() * sizeof(BVHNode), nodes_.data(),
                      BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH nodes to GPU");
        return false;
    }
    if (!triangles.create(BufferType::Storage, compact_bytes, compact.data(),
                          BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH compact triangles to GPU");
        return false;
    }
    if (!attributes.create(BufferType::Storage, shading_bytes, shading.data(),
                           BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH triangle attributes to GPU");
        return false;
    }
    SLV_INFO("BVH uploaded to GPU: " + std::to_string(nodes_.size()) + " nodes, " +
             std::to_string(compact.size()) + " triangles (" + std::to_string(compact_bytes >> 10) +
             "KB compact + " + std::to_string(shading_bytes >> 10) + "KB attr)");
    return true;
}

bool BVH::upload_to_gpu(Buffer& nodes, Buffer& triangles) const {
    if (nodes_.empty() || triangles_.empty()) {
        SLV_ERROR("Cannot upload empty BVH to GPU");
        return false;
    }
    std::vector<GPUTriangle> records;
    records.reserve(triangle_indices_.size());
    for (const uint32_t index : triangle_indices_) {
        records.push_back(make_gpu_triangle(triangles_[index]));
    }
    if (!nodes.create(BufferType::Storage, nodes_.size() * sizeof(BVHNode), nodes_.data(),
                      BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH nodes to GPU");
        return false;
    }
    if (!triangles.create(BufferType::Storage, records.size() * sizeof(GPUTriangle), records.data(),
                          BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH triangles to GPU");
        return false;
    }
    SLV_INFO("BVH uploaded to GPU successfully");
    return true;
}

}  // namespace slv
