#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bvh/aabb.h"
#include "core/bvh/box4.h"
#include "core/bvh/bvh_node.h"
#include "core/bvh/morton_entry.h"
#include "core/bvh/triangle.h"
#include "util/huge_page_allocator.h"
#include "util/repeat_filter.h"

namespace slv {

class Buffer;
class Mesh;

// Bounding volume hierarchy over all triangles of a scene, built on the CPU
// and uploaded into the storage buffers the ray-tracing shader traverses.
//
// The build flattens the meshes into world-space triangles, orders them along
// a 30-bit Morton curve and splits top-down with a surface area heuristic over
// 15 fixed planes per axis, falling back to midpoint and then median splits;
// every leaf holds one triangle, so N triangles give 2N - 1 nodes. The earlier
// engine skips the Morton step, stops at leaves of up to four triangles (or
// wherever splitting stops paying) and uses an unnormalised split cost.
//
// The result is reproducible to the byte: everything is single precision in a
// fixed order, and triangles with equal Morton codes keep their input order.
class BVH {
  public:
    using MeshList = std::vector<std::shared_ptr<Mesh>>;
    // The build's scratch arrays: large, filled once and dropped at the end.
    template <typename T>
    using ScratchVector = std::vector<T, HugePageAllocator<T>>;

    BVH();
    ~BVH();
    BVH(const BVH&) = delete;
    BVH& operator=(const BVH&) = delete;
    BVH(BVH&&) noexcept = default;
    BVH& operator=(BVH&&) noexcept = default;

    // Rebuilds from scratch over the meshes in list order. False (and empty)
    // when they hold no usable triangle. Empty mesh pointers and meshes whose
    // index list is not whole triangles over their vertices are skipped as a
    // whole (the raster pass refuses them too), triangles with non-finite
    // positions one by one; zero or non-finite normals and tangents fall back
    // to the triangle's own plane. Each kind of fault is one warning per mesh,
    // logged again only when it changes or comes back after a clean build, so
    // rebuilding the same scene on every camera move does not repeat them.
    bool build(const MeshList& meshes);
    // Empties the three lists, keeping their capacity.
    void clear();

    // Current layout: node array, CompactTriangle array and TriangleAttributes
    // array (storage bindings 2, 3 and 4 of the ray tracer). Each buffer is
    // (re)created as a static storage buffer; false on an empty hierarchy.
    bool upload_to_gpu(Buffer& nodes, Buffer& triangles, Buffer& attributes) const;
    // Earlier layout: node array and one GPUTriangle array (bindings 2 and 3).
    bool upload_to_gpu(Buffer& nodes, Buffer& triangles) const;

    const std::vector<BVHNode>& get_nodes() const { return nodes_; }
    // Triangles in Morton order (extraction order in the earlier engine).
    const std::vector<Triangle>& get_triangles() const { return triangles_; }
    // Leaf order: the triangles of leaf L are
    // triangles_[triangle_indices_[L.left_first + k]] for k < L.triangle_count.
    const std::vector<uint32_t>& get_triangle_indices() const { return triangle_indices_; }
    bool empty() const { return nodes_.empty(); }
    // Levels of the built tree, counting the root (1 for a single leaf, 0 when
    // empty). A traversal that keeps the far child of every interior node it
    // passes needs a stack of get_depth() - 1 entries.
    uint32_t get_depth() const { return depth_; }

  private:
    // A mesh vertex carried into world space.
    struct WorldVertex {
        glm::vec3 position{0.0f};
        glm::vec3 normal{0.0f};
        glm::vec3 tangent{0.0f};
        glm::vec2 tex_coord{0.0f};
        bool finite = false;
        bool usable_normal = false;   // unit length after the transform
        bool usable_tangent = false;  // likewise
        bool referenced = false;      // by a kept triangle
    };
    // One kept triangle during extraction: its corners in world_vertices_.
    struct TriangleCorners {
        std::array<uint32_t, 3> vertex{};
        int32_t material = 0;
    };
    // A triangle's bounds and centroid, in the order of the range being split.
    // The builder reads these instead of the 136-byte triangles. The spare
    // fourth lane of the centroid carries the triangle's position in
    // triangles_, so a record is three SIMD registers.
    struct PrimRef {
        Box4 bounds;
        Float4 centroid = {0.0f, 0.0f, 0.0f, 0.0f};

        uint32_t index() const;
        void set_index(uint32_t index);
    };
    // Bounds of a node's range, handed down so a child never rescans them.
    struct RangeBounds {
        Box4 bounds;
        Box4 centroids;
    };
    // The bounds of the triangles on each side of the chosen plane, when the
    // search priced that plane (not for a fallback split).
    struct SplitSides {
        Box4 left;
        Box4 right;
        bool known = false;
    };

    // Returns how many of the mesh's vertices have no usable normal.
    static size_t append_world_vertices_(const Mesh& mesh, ScratchVector<WorldVertex>& out);
    // Warns through warnings_ (once per unchanged condition).
    void warn_(const std::string& message);
    // Levels of the finished tree.
    uint32_t measure_depth_() const;
    // False (logged) when the scene is beyond 32-bit addressing.
    bool extract_triangles_(const MeshList& meshes);
    // The triangles' order along the Morton curve.
    ScratchVector<MortonEntry> sort_triangles_by_morton_() const;
    // Writes triangles_ and refs_ in `order` (extraction order when empty)
    // and drops the extraction scratch.
    void emit_triangles_(const ScratchVector<MortonEntry>& order);
    void build_recursive_(uint32_t node_index, uint32_t start, uint32_t count);
    void make_leaf_(uint32_t node_index, uint32_t start, uint32_t count);
    // Splits a two-triangle range into its two leaves.
    void split_pair_(uint32_t node_index, uint32_t start, const RangeBounds& range);
    // The plane to split the range at; false when the range stays a leaf.
    bool choose_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                       float& position, SplitSides& sides) const;
    // Moves the triangles left of the plane to the front of the range (the
    // median when one side would be empty) and returns the left count.
    uint32_t partition_(uint32_t start, uint32_t count, int axis, float position,
                        const SplitSides& sides, RangeBounds& left, RangeBounds& right);
    // The front-swap pass of partition_; returns the end of the left side.
    template <bool kGrowBounds>
    uint32_t move_left_to_front_(uint32_t start, uint32_t count, int axis, float position,
                                 RangeBounds& left, RangeBounds& right);
    float find_best_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                           float& position, SplitSides& sides) const;
    float find_pair_split_(uint32_t start, const RangeBounds& range, int& axis,
                           float& position) const;
    float find_small_split_(uint32_t start, uint32_t count, const RangeBounds& range, int& axis,
                            float& position, SplitSides& sides) const;
    Box4 calculate_bounds_(uint32_t start, uint32_t count) const;
    Box4 calculate_centroid_bounds_(uint32_t start, uint32_t count) const;

    std::vector<BVHNode> nodes_;
    std::vector<Triangle> triangles_;
    std::vector<uint32_t> triangle_indices_;
    uint32_t depth_ = 0;
    RepeatFilter warnings_;
    // Build scratch, empty outside build(): all meshes' vertices in world
    // space and each kept triangle's corners, in extraction and then Morton
    // order (the triangles are written once, in their final order), and the
    // split records, parallel to triangle_indices_.
    ScratchVector<WorldVertex> world_vertices_;
    ScratchVector<TriangleCorners> corners_;
    ScratchVector<PrimRef> refs_;
};

}  // namespace slv
