// Fuzzes BVH::build with meshes of arbitrary vertex data: degenerate and
// coincident triangles, huge, infinite and NaN coordinates, projective
// transforms with w = 0. The build must terminate and, whenever it reports
// success, hand back a well-formed tree over exactly the triangles it kept.
// Every input is built once more on two to four threads, its work cut far
// finer than by default so that small meshes go through every shared step;
// that build must give the same result to the byte.
//
// Input: a mode byte. Mode 'G' generates one large mesh from a few parameters
// (so a corpus file of a few bytes can ask for 4k triangles); any other mode
// decodes up to four small meshes byte by byte.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "fuzz_input.h"
#include "scene/mesh.h"
#include "util/logger.h"
#include "util/revision.h"

namespace {

using slv::fuzz::FuzzInput;

float choose_float(FuzzInput& in) {
    switch (in.below(14)) {
        case 0:
            return 0.0f;
        case 1:
            return 1.0f;
        case 2:
            return -1.0f;
        case 3:
            return static_cast<float>(static_cast<int>(in.byte()) - 128) * 0.25f;
        case 4:
            return 1e30f;
        case 5:
            return -1e30f;
        case 6:
            return std::numeric_limits<float>::max();
        case 7:
            return std::numeric_limits<float>::lowest();
        case 8:
            return std::numeric_limits<float>::infinity();
        case 9:
            return -std::numeric_limits<float>::infinity();
        case 10:
            return std::numeric_limits<float>::quiet_NaN();
        case 11:
            return std::numeric_limits<float>::denorm_min();
        case 12:
            return 1e-5f * static_cast<float>(in.byte());
        default:
            return in.raw_float();
    }
}

glm::vec3 choose_vec3(FuzzInput& in) {
    const float x = choose_float(in);
    const float y = choose_float(in);
    const float z = choose_float(in);
    return {x, y, z};
}

glm::mat4 choose_transform(FuzzInput& in) {
    glm::mat4 m(1.0f);
    switch (in.below(4)) {
        case 0:
            break;
        case 1:  // scale and translation
            for (int i = 0; i < 3; ++i) {
                m[i][i] = choose_float(in);
                m[3][i] = choose_float(in);
            }
            break;
        case 2:  // anything, including a projective last row
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r) {
                    m[c][r] = choose_float(in);
                }
            }
            break;
        default:  // perspective-like: w = -z, zero on the z = 0 plane
            m[2][3] = -1.0f;
            m[3][3] = 0.0f;
            break;
    }
    return m;
}

std::shared_ptr<slv::Mesh> decode_small_mesh(FuzzInput& in) {
    const uint32_t vertex_count = in.below(32);
    std::vector<slv::Vertex> vertices(vertex_count);
    for (slv::Vertex& v : vertices) {
        v.position = choose_vec3(in);
        if (in.below(4) == 0) {
            v.normal = choose_vec3(in);
            v.tangent = choose_vec3(in);
        } else {
            v.normal = {0.0f, 1.0f, 0.0f};
            v.tangent = {1.0f, 0.0f, 0.0f};
        }
    }
    // The builder trusts indices to lie inside the vertex list, so keep them there.
    std::vector<uint32_t> indices;
    const uint32_t triangle_count = vertex_count == 0 ? 0 : in.below(48);
    for (uint32_t i = 0; i < 3 * triangle_count; ++i) {
        indices.push_back(in.byte() % vertex_count);
    }
    auto mesh = std::make_shared<slv::Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_transform(choose_transform(in));
    mesh->set_material(in.byte());
    return mesh;
}

// One big mesh of independent triangles laid out by a pattern that stresses
// the split search: all coincident, exponentially spaced (very unbalanced
// splits), a dense grid, or a line of slivers.
std::shared_ptr<slv::Mesh> generate_large_mesh(FuzzInput& in) {
    // Bounded so that the fuzzer spends its time on many small inputs.
    const uint32_t triangle_count = 1 + (in.u16() & 0x03ffu) * 4u;
    const uint32_t pattern = in.below(4);
    const float size = choose_float(in);
    std::vector<slv::Vertex> vertices;
    vertices.reserve(3 * triangle_count);
    for (uint32_t t = 0; t < triangle_count; ++t) {
        glm::vec3 base(0.0f);
        switch (pattern) {
            case 0:
                break;
            case 1:
                base.x = std::ldexp(1.0f, static_cast<int>(t % 250) - 125);
                break;
            case 2:
                base = glm::vec3(t % 64, (t / 64) % 64, t / 4096);
                break;
            default:
                base.x = static_cast<float>(t) * 1e-6f;
                break;
        }
        for (int k = 0; k < 3; ++k) {
            slv::Vertex v;
            v.position = base + glm::vec3(k == 1 ? size : 0.0f, k == 2 ? size : 0.0f, 0.0f);
            v.normal = {0.0f, 0.0f, 1.0f};
            v.tangent = {1.0f, 0.0f, 0.0f};
            vertices.push_back(v);
        }
    }
    std::vector<uint32_t> indices(vertices.size());
    for (uint32_t i = 0; i < indices.size(); ++i) {
        indices[i] = i;
    }
    auto mesh = std::make_shared<slv::Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    return mesh;
}

bool all_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// True when every world-space position the builder will compute is finite;
// only then must it keep every triangle.
bool world_positions_finite(const slv::BVH::MeshList& meshes) {
    for (const auto& mesh : meshes) {
        const glm::mat4& m = mesh->get_transform();
        const auto& vertices = mesh->get_vertices();
        for (uint32_t index : mesh->get_indices()) {
            const glm::vec4 p = m * glm::vec4(vertices[index].position, 1.0f);
            if (!all_finite(glm::vec3(p) / p.w)) {
                return false;
            }
        }
    }
    return true;
}

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Kept across inputs, as the ray tracer keeps its BVH: each keeps its threads.
slv::BVH& threaded_builder(unsigned threads) {
    static slv::BVH builders[3];
    slv::BVH& builder = builders[threads - 2];
    slv::BVH::ParallelConfig config;
    config.thread_count = threads;
    config.min_parallel_triangles = 0;
    config.shared_split_triangles = 16;
    config.task_triangles = 6;
    config.grain = 64;
    builder.set_parallel_config(config);
    return builder;
}

bool contains(const slv::BVHNode& node, const glm::vec3& p) {
    return glm::all(glm::lessThanEqual(node.bounds_min, p)) &&
           glm::all(glm::lessThanEqual(p, node.bounds_max));
}

// Walks the tree from the root and checks its shape: every node reached once,
// children after their parent, leaf ranges tiling the triangle index list,
// and (for finite input) bounds enclosing what lies beneath.
void check_tree(const slv::BVH& bvh, bool finite) {
    const auto& nodes = bvh.get_nodes();
    const auto& triangles = bvh.get_triangles();
    const auto& order = bvh.get_triangle_indices();
    const size_t n = triangles.size();
    SLV_FUZZ_CHECK(n > 0);
    SLV_FUZZ_CHECK(order.size() == n);
    if constexpr (!slv::kEarlierRevision) {
        SLV_FUZZ_CHECK(nodes.size() == 2 * n - 1);
    } else {
        SLV_FUZZ_CHECK(!nodes.empty() && nodes.size() <= 2 * n - 1);
    }
    std::vector<int> seen_triangle(n, 0);
    std::vector<int> seen_node(nodes.size(), 0);
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        SLV_FUZZ_CHECK(index < nodes.size());
        SLV_FUZZ_CHECK(seen_node[index]++ == 0);
        const slv::BVHNode& node = nodes[index];
        if (node.is_leaf()) {
            if constexpr (!slv::kEarlierRevision) {
                SLV_FUZZ_CHECK(node.triangle_count == 1);
            }
            SLV_FUZZ_CHECK(node.left_first + size_t{node.triangle_count} <= n);
            for (uint32_t k = 0; k < node.triangle_count; ++k) {
                const uint32_t t = order[node.left_first + k];
                SLV_FUZZ_CHECK(t < n);
                SLV_FUZZ_CHECK(seen_triangle[t]++ == 0);
                if (finite) {
                    SLV_FUZZ_CHECK(contains(node, triangles[t].pos0));
                    SLV_FUZZ_CHECK(contains(node, triangles[t].pos1));
                    SLV_FUZZ_CHECK(contains(node, triangles[t].pos2));
                }
            }
            continue;
        }
        SLV_FUZZ_CHECK(node.left_first > index && node.left_first + 1 < nodes.size());
        for (uint32_t child : {node.left_first, node.left_first + 1}) {
            if (finite) {
                SLV_FUZZ_CHECK(contains(node, nodes[child].bounds_min));
                SLV_FUZZ_CHECK(contains(node, nodes[child].bounds_max));
            }
            stack.push_back(child);
        }
    }
    for (int count : seen_node) {
        SLV_FUZZ_CHECK(count == 1);
    }
    for (int count : seen_triangle) {
        SLV_FUZZ_CHECK(count == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every build logs two info lines; fuzzing runs millions of them.
    slv::Logger::init(slv::LogLevel::Critical);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    slv::BVH::MeshList meshes;
    if (in.byte() == 'G') {
        meshes.push_back(generate_large_mesh(in));
    } else {
        const uint32_t mesh_count = in.below(5);
        for (uint32_t i = 0; i < mesh_count; ++i) {
            meshes.push_back(decode_small_mesh(in));
        }
    }
    size_t input_triangles = 0;
    for (const auto& mesh : meshes) {
        input_triangles += mesh->get_indices().size() / 3;
    }
    const bool finite = world_positions_finite(meshes);

    slv::BVH bvh;
    slv::BVH::ParallelConfig one_thread;
    one_thread.thread_count = 1;
    bvh.set_parallel_config(one_thread);
    const bool built = bvh.build(meshes);
    slv::BVH& threaded = threaded_builder(2 + static_cast<unsigned>(size % 3));
    SLV_FUZZ_CHECK(threaded.build(meshes) == built);
    SLV_FUZZ_CHECK(same_bytes(threaded.get_nodes(), bvh.get_nodes()));
    SLV_FUZZ_CHECK(same_bytes(threaded.get_triangles(), bvh.get_triangles()));
    SLV_FUZZ_CHECK(same_bytes(threaded.get_triangle_indices(), bvh.get_triangle_indices()));
    SLV_FUZZ_CHECK(threaded.get_depth() == bvh.get_depth());
    if (!built) {
        SLV_FUZZ_CHECK(bvh.get_nodes().empty() && bvh.get_triangles().empty() &&
                       bvh.get_triangle_indices().empty());
        // Finite geometry is never refused, however degenerate.
        SLV_FUZZ_CHECK(input_triangles == 0 || !finite);
        return 0;
    }
    SLV_FUZZ_CHECK(bvh.get_triangles().size() <= input_triangles);
    if (finite) {
        SLV_FUZZ_CHECK(bvh.get_triangles().size() == input_triangles);
    }
    check_tree(bvh, finite);
    return 0;
}
