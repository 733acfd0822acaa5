/*
 * Checks, down to the byte, what a built BVH writes into its three GPU buffers: nodes, compact
 * position records and shading attributes. The tests build a tree from a small mesh, upload it and
 * read the stores back through GL. For one triangle the expected words are written out by hand;
 * for many they are rebuilt on the CPU with the record makers and compared as raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bvh_checks.h"
#include "bvh_test_meshes.h"
#include "core/bvh/bvh.h"
#include "core/bvh/compact_triangle.h"
#include "core/bvh/triangle_attributes.h"
#include "resource/buffer.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

using BvhUpload = GlTest;

std::vector<uint8_t> bytes_of(const Buffer& buffer) {
    return read_buffer_bytes(buffer.get_id(), 0, buffer.get_size());
}

// Takes the object representation as it is, so padding inside T takes part in a comparison too.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& records) {
    std::vector<uint8_t> bytes(records.size() * sizeof(T));
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), records.data(), bytes.size());
    }
    return bytes;
}

// Each corner has its own axis as normal, its own axis as tangent and its own uv, so swapped
// corners or fields change the uploaded bytes.
std::shared_ptr<Mesh> right_triangle(uint32_t material) {
    return make_mesh({make_vertex({0, 0, 0}, {0, 0, 1}, {0.1f, 0.2f}, {1, 0, 0}),
                      make_vertex({1, 0, 0}, {0, 1, 0}, {0.3f, 0.4f}, {0, 1, 0}),
                      make_vertex({0, 1, 0}, {1, 0, 0}, {0.5f, 0.6f}, {0, 0, 1})},
                     {0, 1, 2}, material);
}

TEST_F(BvhUpload, RefusesAnEmptyHierarchy) {
    BVH bvh;
    Buffer nodes, triangles, attributes;
    LogCapture log;
    EXPECT_FALSE(bvh.upload_to_gpu(nodes, triangles, attributes));
    // The first upload meets a BVH that was never built, this one a BVH whose build was refused;
    // both must log the message, hence the count of 2.
    EXPECT_FALSE(bvh.build({}));
    EXPECT_FALSE(bvh.upload_to_gpu(nodes, triangles, attributes));
    EXPECT_EQ(log.count("Cannot upload empty BVH to GPU"), 2);
    EXPECT_EQ(nodes.get_id(), 0u);
    EXPECT_EQ(triangles.get_id(), 0u);
    EXPECT_EQ(attributes.get_id(), 0u);
}

TEST_F(BvhUpload, OneTriangleRecordsByteForByte) {
    BVH bvh;
    ASSERT_TRUE(bvh.build({right_triangle(2)}));
    Buffer nodes, triangles, attributes;
    LogCapture log;
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles, attributes));
    // The sizes are whole kilobytes rounded down: 48 and 112 bytes both print as 0KB.
    EXPECT_TRUE(log.contains("BVH uploaded to GPU: 1 nodes, 1 triangles (0KB compact + 0KB attr)"));
    EXPECT_EQ(nodes.get_type(), BufferType::Storage);
    EXPECT_EQ(nodes.get_usage(), BufferUsage::Static);
    ASSERT_EQ(nodes.get_size(), 32u);
    ASSERT_EQ(triangles.get_size(), 48u);
    ASSERT_EQ(attributes.get_size(), 112u);

    // A node mixes floats with integers in words 3 and 7, so it is read as raw words and only the
    // bounds are reinterpreted as floats.
    const auto node = read_buffer<uint32_t>(nodes.get_id(), 8);
    const auto as_float = [](uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    EXPECT_EQ(glm::vec3(as_float(node[0]), as_float(node[1]), as_float(node[2])),
              glm::vec3(0, 0, 0));
    EXPECT_EQ(node[3], 0u);  // left_first
    EXPECT_EQ(glm::vec3(as_float(node[4]), as_float(node[5]), as_float(node[6])),
              glm::vec3(1, 1, 0));
    EXPECT_EQ(node[7], 1u);  // triangle_count

    // Rows (0, 0, 0, int 2), (1, 0, 0, 0), (0, 1, 0, 0).
    const auto compact = read_buffer<uint32_t>(triangles.get_id(), 12);
    const float one = 1.0f;
    uint32_t one_bits;
    std::memcpy(&one_bits, &one, 4);
    const std::vector<uint32_t> expected_compact = {0, 0, 0, 2,        one_bits, 0,
                                                    0, 0, 0, one_bits, 0,        0};
    EXPECT_EQ(compact, expected_compact);

    const auto attr = read_buffer<float>(attributes.get_id(), 28);
    // Three normals padded to four floats, three uv pairs, two floats of padding, then two padded
    // tangents: 12 + 6 + 2 + 8 = 28 floats. Only the tangents of the first two corners appear; the
    // third, (0, 0, 1), has no place in the record.
    const std::vector<float> expected_attr = {0, 0, 1,    0,    0,    1,    0,    0,    1, 0,
                                              0, 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0, 0,
                                              1, 0, 0,    0,    0,    1,    0,    0};
    EXPECT_EQ(attr, expected_attr);
}

TEST_F(BvhUpload, NegativeMaterialIndexKeepsItsBits) {
    BVH bvh;
    // The cast wraps to 4294967293, whose bits read back as int32_t are -3 again; a conversion
    // through float would not keep them.
    ASSERT_TRUE(bvh.build({right_triangle(static_cast<uint32_t>(-3))}));
    Buffer nodes, triangles, attributes;
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles, attributes));
    const auto row = read_buffer<int32_t>(triangles.get_id(), 4);
    EXPECT_EQ(row[3], -3);
}

// Records come in leaf order (record i is triangles_[triangle_indices_[i]]), padding is zero, sizes
// are 32 K, 48 N, 112 N, and uploading again into the same buffers replaces their stores.
TEST_F(BvhUpload, LeafOrderedArraysForManyTriangles) {
    std::mt19937 rng(99);
    BVH bvh;
    Buffer nodes, triangles, attributes;
    ASSERT_TRUE(bvh.build({random_mesh(rng, 400)}));
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles, attributes));

    // The second mesh is smaller, so a store left at its old size would fail the size checks: 100
    // triangles give 2 * 100 - 1 = 199 nodes.
    ASSERT_TRUE(bvh.build({random_mesh(rng, 100)}));
    LogCapture log;
    ASSERT_TRUE(bvh.upload_to_gpu(nodes, triangles, attributes));
    EXPECT_TRUE(
        log.contains("BVH uploaded to GPU: 199 nodes, 100 triangles (4KB compact + 10KB attr)"));
    EXPECT_EQ(nodes.get_size(), 199u * 32u);
    EXPECT_EQ(triangles.get_size(), 100u * 48u);
    EXPECT_EQ(attributes.get_size(), 100u * 112u);

    std::vector<CompactTriangle> compact;
    std::vector<TriangleAttributes> shading;
    // Going through the index list puts the expected records in leaf order, which may differ from
    // the order of get_triangles().
    for (const uint32_t index : bvh.get_triangle_indices()) {
        compact.push_back(make_compact_triangle(bvh.get_triangles()[index]));
        shading.push_back(make_triangle_attributes(bvh.get_triangles()[index]));
    }
    EXPECT_EQ(bytes_of(nodes), bytes_of(bvh.get_nodes()));
    EXPECT_EQ(bytes_of(triangles), bytes_of(compact));
    const std::vector<uint8_t> attr = bytes_of(attributes);
    // Must stop the test on a mismatch, because the loop below indexes attr up to 100 * 112 bytes.
    ASSERT_EQ(attr, bytes_of(shading));
    for (size_t record = 0; record < 100; ++record) {
        // Byte offsets of the padding floats: one after each normal, two after the uvs and one
        // after each tangent.
        for (const size_t pad : {12u, 28u, 44u, 72u, 76u, 92u, 108u}) {
            for (size_t b = 0; b < 4; ++b) {
                ASSERT_EQ(attr[record * 112 + pad + b], 0)
                    << "record " << record << " byte " << pad;
            }
        }
    }
}

}  // namespace
}  // namespace slv::test
