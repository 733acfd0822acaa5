#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "resource/gpu_handle.h"
#include "scene/vertex.h"

namespace slv {

// An indexed triangle list with a model transform and the index of its
// material in the scene's material list. The CPU copies feed the BVH builder;
// upload_to_gpu builds the vertex array the G-buffer pass draws.
//
// Invariant relied on by every consumer: the index count is a multiple of
// three and every index names a vertex. upload_to_gpu and compute_tangents
// refuse a mesh that breaks it instead of reading out of bounds.
//
// The mesh owns its vertex array and two buffers through registry handles
// (created through the ResourceManager); releasing, replacing the data and
// destroying an uploaded mesh need the GL context current.
class Mesh {
  public:
    Mesh() = default;
    ~Mesh();

    // A mesh owns GL objects; it lives in a shared pointer and is never copied.
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    Mesh(Mesh&&) = delete;
    Mesh& operator=(Mesh&&) = delete;

    // Replacing the data of an uploaded mesh releases its GL objects, so a
    // later upload_to_gpu starts from scratch and nothing leaks. The arrays
    // are taken by value: a caller that hands over its own (std::move) saves
    // the copy, which matters for meshes of millions of vertices.
    void set_vertices(std::vector<Vertex> vertices);
    void set_indices(std::vector<uint32_t> indices);
    void set_material(uint32_t index) { material_index_ = index; }
    void set_transform(const glm::mat4& transform) { transform_ = transform; }
    // Replaces the whole transform by a pure translation; any rotation or
    // scale set before is gone.
    void set_position(const glm::vec3& position) {
        transform_ = glm::mat4(1.0f);
        transform_[3] = glm::vec4(position, 1.0f);
    }

    // Creates the vertex array and the vertex and index buffers from the CPU
    // copies. True when the mesh is (or already was) on the GPU.
    bool upload_to_gpu();
    // Deletes the GL objects of an uploaded mesh; nothing happens otherwise.
    void release_gpu_resources();
    // Recomputes every vertex tangent from positions, normals and texture
    // coordinates (per-triangle tangents summed per vertex, then normalised).
    void compute_tangents();

    const std::vector<Vertex>& get_vertices() const { return vertices_; }
    const std::vector<uint32_t>& get_indices() const { return indices_; }
    uint32_t get_material() const { return material_index_; }
    const glm::mat4& get_transform() const { return transform_; }
    uint32_t get_vao() const { return vao_.get(); }
    uint32_t get_vbo() const { return vbo_.get(); }
    uint32_t get_ebo() const { return ebo_.get(); }
    bool is_uploaded() const { return uploaded_; }
    // Null when the index list forms whole triangles over the vertex list,
    // otherwise what is wrong with it. Every consumer (the raster upload, the
    // BVH, tangent generation) refuses a mesh with a fault as a whole, so
    // primary and secondary rays always see the same geometry.
    const char* find_index_fault() const;

  private:
    void destroy_gpu_objects_();

    std::vector<Vertex> vertices_;
    std::vector<uint32_t> indices_;
    uint32_t material_index_ = 0;
    glm::mat4 transform_{1.0f};
    VertexArrayHandle vao_;
    BufferHandle vbo_;
    BufferHandle ebo_;
    bool uploaded_ = false;
};

}  // namespace slv
