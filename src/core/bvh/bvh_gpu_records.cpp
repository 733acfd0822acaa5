// GPU records: the hierarchy written into the storage buffers the
// ray-tracing shader reads, in the layout of each engine revision.
#include <string>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/bvh/compact_triangle.h"
#include "core/bvh/gpu_triangle.h"
#include "core/bvh/triangle_attributes.h"
#include "resource/buffer.h"
#include "util/logger.h"

namespace slv {
// Splits every triangle into two parallel arrays, so record k of the triangles buffer and record k
// of the attributes buffer describe the same triangle and one index serves both. An empty
// hierarchy is refused before any buffer is touched.
bool BVH::upload_to_gpu(Buffer& nodes, Buffer& triangles, Buffer& attributes) const {
    if (nodes_.empty() || triangles_.empty()) {
        SLV_ERROR("Cannot upload empty BVH to GPU");
        return false;
    }
    std::vector<CompactTriangle> compact;
    std::vector<TriangleAttributes> shading;
    compact.reserve(triangle_indices_.size());
    shading.reserve(triangle_indices_.size());
    // Records follow triangle_indices_, not triangles_, because a leaf names a run of consecutive
    // records: with left_first 6 and triangle_count 2 it reads records 6 and 7, made from
    // triangles_[triangle_indices_[6]] and triangles_[triangle_indices_[7]].
    for (const uint32_t index : triangle_indices_) {
        compact.push_back(make_compact_triangle(triangles_[index]));
        shading.push_back(make_triangle_attributes(triangles_[index]));
    }

    const size_t compact_bytes = compact.size() * sizeof(CompactTriangle);
    const size_t shading_bytes = shading.size() * sizeof(TriangleAttributes);
    // Nodes need no conversion: BVHNode already has the shader's 32-byte layout, so 1000 nodes go
    // up as 32000 bytes.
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
    // A failure here returns false with the nodes and triangles buffers already created; nothing
    // is rolled back.
    if (!attributes.create(BufferType::Storage, shading_bytes, shading.data(),
                           BufferUsage::Static)) {
        SLV_ERROR("Failed to upload BVH triangle attributes to GPU");
        return false;
    }
    // The shift by 10 rounds down to whole KB, so 1023 bytes are logged as 0KB.
    SLV_INFO("BVH uploaded to GPU: " + std::to_string(nodes_.size()) + " nodes, " +
             std::to_string(compact.size()) + " triangles (" + std::to_string(compact_bytes >> 10) +
             "KB compact + " + std::to_string(shading_bytes >> 10) + "KB attr)");
    return true;
}

// The variant with a single GPUTriangle record per triangle, for a shader that reads no separate
// attributes buffer.
bool BVH::upload_to_gpu(Buffer& nodes, Buffer& triangles) const {
    if (nodes_.empty() || triangles_.empty()) {
        SLV_ERROR("Cannot upload empty BVH to GPU");
        return false;
    }
    std::vector<GPUTriangle> records;
    records.reserve(triangle_indices_.size());
    // Leaf order again, so the same node ranges index these records.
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
