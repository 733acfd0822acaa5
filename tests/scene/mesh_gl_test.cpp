// Mesh upload against a real GL context: the vertex array layout, the
// registry entries and the lifetime of the three GL objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "resource/resource_manager.h"
#include "scene/mesh.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

using MeshGlTest = test::GlTest;

// Gives every vertex its own position and texture coordinate, so a wrong stride or order shows up
// on read-back. Vertex 2, for example, has position (2, 2.5, -2) and coordinate (0.5, 0.5). These
// values are exact in float, which allows comparison with ==. The points lie on one line, which
// does no harm because nothing is drawn.
std::vector<Vertex> triangle_pair_vertices() {
    std::vector<Vertex> vertices(4);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const float f = static_cast<float>(i);
        vertices[i].position = glm::vec3(f, f + 0.5f, -f);
        vertices[i].normal = glm::vec3(0, 0, 1);
        vertices[i].tex_coord = glm::vec2(f * 0.25f, 1.0f - f * 0.25f);
        vertices[i].tangent = glm::vec3(1, 0, 0);
    }
    return vertices;
}

// Two triangles sharing the edge 0-2. The highest index is 3, the last valid one for four
// vertices.
const std::vector<uint32_t> kIndices = {0, 1, 2, 0, 2, 3};

// The mesh is returned by pointer so that a test can destroy it with reset() and then inspect what
// is left in GL and in the registry.
std::unique_ptr<Mesh> make_mesh() {
    auto mesh = std::make_unique<Mesh>();
    mesh->set_vertices(triangle_pair_vertices());
    mesh->set_indices(kIndices);
    return mesh;
}

GLint get_integer(GLenum name) {
    // A query that GL rejects leaves the variable untouched, so the result is then 0 rather than
    // garbage.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Reads the state of the vertex array bound at the time of the call, so the caller must bind the
// one it wants to inspect first.
GLint get_attribute(GLuint location, GLenum name) {
    GLint value = 0;
    glGetVertexAttribiv(location, name, &value);
    return value;
}

// Asks the registry, not GL. Tests pair it with the live object counts because a buffer could
// vanish from one and remain in the other.
bool buffer_registered(uint32_t handle) {
    return ResourceManager::instance().is_buffer_valid(handle);
}

TEST_F(MeshGlTest, UploadBuildsTheVertexLayoutTheShadersRead) {
    auto mesh = make_mesh();
    test::LogCapture log;
    ASSERT_TRUE(mesh->upload_to_gpu());
    EXPECT_EQ(log.count("Mesh uploaded to GPU successfully"), 1);
    ASSERT_TRUE(mesh->is_uploaded());
    ASSERT_NE(mesh->get_vao(), 0u);
    ASSERT_TRUE(glIsVertexArray(mesh->get_vao()));

    // Nothing stays bound after the upload.
    EXPECT_EQ(get_integer(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(get_integer(GL_ARRAY_BUFFER_BINDING), 0);

    struct Attribute {
        GLuint location;
        GLint components;
        uintptr_t offset;
    };
    // The offsets add up from 4-byte floats: position takes 12 bytes, the normal ends at 24, the
    // texture coordinate adds 8 to reach 32, and the tangent adds 12, which makes the stride 44.
    const Attribute expected[] = {{0, 3, 0}, {1, 3, 12}, {2, 2, 24}, {3, 3, 32}};
    // The index buffer binding belongs to the vertex array, so it can be read only while this one
    // is bound. The attribute queries in the loop depend on the same binding.
    glBindVertexArray(mesh->get_vao());
    EXPECT_EQ(static_cast<uint32_t>(get_integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)), mesh->get_ebo());
    for (const Attribute& attribute : expected) {
        SCOPED_TRACE("location " + std::to_string(attribute.location));
        EXPECT_EQ(get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
        EXPECT_EQ(get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_SIZE),
                  attribute.components);
        EXPECT_EQ(get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_TYPE), GL_FLOAT);
        EXPECT_EQ(get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_FALSE);
        EXPECT_EQ(get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 44);
        // Each attribute remembers the buffer that was bound when its pointer was set, so it still
        // names the vertex buffer although GL_ARRAY_BUFFER itself is now unbound.
        EXPECT_EQ(static_cast<uint32_t>(
                      get_attribute(attribute.location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)),
                  mesh->get_vbo());
        void* pointer = nullptr;
        glGetVertexAttribPointerv(attribute.location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), attribute.offset);
    }
    // Location 4 is the first one past the layout and must stay disabled.
    EXPECT_EQ(get_attribute(4, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
    glBindVertexArray(0);

    // Both buffers hold the CPU copies and are registered as static buffers.
    const auto vertices = test::read_buffer<Vertex>(mesh->get_vbo(), 4);
    for (size_t i = 0; i < vertices.size(); ++i) {
        EXPECT_EQ(vertices[i].position, mesh->get_vertices()[i].position);
        EXPECT_EQ(vertices[i].tex_coord, mesh->get_vertices()[i].tex_coord);
        EXPECT_EQ(vertices[i].tangent, mesh->get_vertices()[i].tangent);
    }
    EXPECT_EQ(test::read_buffer<uint32_t>(mesh->get_ebo(), kIndices.size()), kIndices);
    const ResourceManager& resources = ResourceManager::instance();
    const auto* vertex_record = resources.find_buffer(mesh->get_vbo());
    const auto* index_record = resources.find_buffer(mesh->get_ebo());
    ASSERT_NE(vertex_record, nullptr);
    ASSERT_NE(index_record, nullptr);
    EXPECT_EQ(vertex_record->type, BufferType::Vertex);
    EXPECT_EQ(vertex_record->usage, BufferUsage::Static);
    // Sizes are in bytes: 4 vertices of 44 bytes make 176, and below 6 indices of 4 bytes make 24.
    EXPECT_EQ(vertex_record->size, 4u * 44u);
    EXPECT_EQ(index_record->type, BufferType::Index);
    EXPECT_EQ(index_record->usage, BufferUsage::Static);
    EXPECT_EQ(index_record->size, kIndices.size() * 4u);
}

TEST_F(MeshGlTest, SecondUploadWarnsAndChangesNothing) {
    auto mesh = make_mesh();
    ASSERT_TRUE(mesh->upload_to_gpu());
    const uint32_t vao = mesh->get_vao();
    const uint32_t vbo = mesh->get_vbo();
    const uint32_t ebo = mesh->get_ebo();
    // The count alone would miss an upload that deletes and recreates the objects, so the names
    // are saved as well and both are compared.
    const test::LiveGlObjects before = test::count_live_gl_objects();

    test::LogCapture log;
    // The call still returns true, because the mesh is on the GPU as the caller asked.
    EXPECT_TRUE(mesh->upload_to_gpu());
    EXPECT_EQ(log.count("Mesh already uploaded to GPU"), 1);
    EXPECT_FALSE(log.contains("uploaded to GPU successfully"));
    EXPECT_EQ(mesh->get_vao(), vao);
    EXPECT_EQ(mesh->get_vbo(), vbo);
    EXPECT_EQ(mesh->get_ebo(), ebo);
    EXPECT_EQ(test::count_live_gl_objects().total(), before.total());
}

// Every refused upload logs one error, reports false and creates no GL object.
TEST_F(MeshGlTest, RefusedUploadsCreateNothing) {
    struct Case {
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
        const char* message;
    };
    // Vertices are checked before indices, so a mesh with neither reports the missing vertices. In
    // the last case index 4 is one past the end of four vertices.
    const Case cases[] = {
        {{}, kIndices, "Cannot upload mesh: no vertices"},
        {{}, {}, "Cannot upload mesh: no vertices"},
        {triangle_pair_vertices(), {}, "Cannot upload mesh: no indices"},
        {triangle_pair_vertices(),
         {0, 1, 2, 3},
         "Cannot upload mesh: index count is not a multiple of three"},
        {triangle_pair_vertices(), {0, 1, 2, 0, 2, 4}, "Cannot upload mesh: index out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Mesh mesh;
        mesh.set_vertices(c.vertices);
        mesh.set_indices(c.indices);
        const test::LiveGlObjects before = test::count_live_gl_objects();
        test::LogCapture log;
        EXPECT_FALSE(mesh.upload_to_gpu());
        EXPECT_EQ(log.count(c.message), 1);
        // Together with the line above this proves that the expected message is the sole error, so
        // a single fault is not reported by several checks.
        EXPECT_EQ(log.count("[error]"), 1);
        EXPECT_FALSE(mesh.is_uploaded());
        EXPECT_EQ(mesh.get_vao(), 0u);
        EXPECT_EQ(mesh.get_vbo(), 0u);
        EXPECT_EQ(mesh.get_ebo(), 0u);
        const test::LiveGlObjects after = test::count_live_gl_objects();
        EXPECT_EQ(after.vertex_arrays, before.vertex_arrays);
        EXPECT_EQ(after.buffers, before.buffers);
    }
}

TEST_F(MeshGlTest, ReleaseDestroysObjectsAndReuploadCreatesFreshOnes) {
    // Counted before the mesh exists, so returning to this total shows that the mesh left nothing
    // behind.
    const test::LiveGlObjects baseline = test::count_live_gl_objects();
    auto mesh = make_mesh();

    test::LogCapture quiet;
    mesh->release_gpu_resources();  // never uploaded: nothing happens
    EXPECT_TRUE(quiet.lines().empty());

    ASSERT_TRUE(mesh->upload_to_gpu());
    // The names must be saved first: releasing sets the getters to 0, and the registry could then
    // no longer be asked about the old buffers.
    const uint32_t vbo = mesh->get_vbo();
    const uint32_t ebo = mesh->get_ebo();
    mesh->release_gpu_resources();
    EXPECT_FALSE(mesh->is_uploaded());
    EXPECT_EQ(mesh->get_vao(), 0u);
    EXPECT_EQ(mesh->get_vbo(), 0u);
    EXPECT_EQ(mesh->get_ebo(), 0u);
    EXPECT_FALSE(buffer_registered(vbo));
    EXPECT_FALSE(buffer_registered(ebo));
    EXPECT_EQ(test::count_live_gl_objects().total(), baseline.total());

    // The mesh keeps its vertices and indices on the CPU side after a release, so it can be
    // uploaded again without setting them anew.
    ASSERT_TRUE(mesh->upload_to_gpu());
    EXPECT_TRUE(mesh->is_uploaded());
    EXPECT_TRUE(glIsVertexArray(mesh->get_vao()));
    EXPECT_TRUE(buffer_registered(mesh->get_vbo()));
    EXPECT_TRUE(buffer_registered(mesh->get_ebo()));
    mesh->release_gpu_resources();
    mesh->release_gpu_resources();  // second release: nothing left to delete
    EXPECT_EQ(test::count_live_gl_objects().total(), baseline.total());
}

// Replacing the data of an uploaded mesh frees the old objects at once, so
// uploading the new data does not leak the old ones.
TEST_F(MeshGlTest, ReplacingDataOfUploadedMeshReleasesOldObjects) {
    struct Case {
        const char* name;
        void (*replace)(Mesh&);
    };
    const Case cases[] = {
        {"set_vertices", [](Mesh& mesh) { mesh.set_vertices(triangle_pair_vertices()); }},
        {"set_indices",
         [](Mesh& mesh) {
             // Shrinks the list from six indices to three, so the later read-back shows that the
             // new list was uploaded.
             mesh.set_indices({0, 1, 2});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::LiveGlObjects baseline = test::count_live_gl_objects();
        auto mesh = make_mesh();
        ASSERT_TRUE(mesh->upload_to_gpu());
        const uint32_t vbo = mesh->get_vbo();
        const uint32_t ebo = mesh->get_ebo();

        // No release is called here; the setter itself has to free the vertex array and both
        // buffers, even though it replaces the data of just one of them.
        c.replace(*mesh);
        EXPECT_FALSE(mesh->is_uploaded());
        EXPECT_EQ(mesh->get_vao(), 0u);
        EXPECT_FALSE(buffer_registered(vbo));
        EXPECT_FALSE(buffer_registered(ebo));
        EXPECT_EQ(test::count_live_gl_objects().total(), baseline.total());

        // Only one of the two arrays was replaced. The upload succeeds because the mesh still
        // holds the other.
        ASSERT_TRUE(mesh->upload_to_gpu());
        EXPECT_EQ(test::read_buffer<uint32_t>(mesh->get_ebo(), mesh->get_indices().size()),
                  mesh->get_indices());
        // Destroying the mesh must free the second set of objects too, which brings the total back
        // to the baseline.
        mesh.reset();
        EXPECT_EQ(test::count_live_gl_objects().total(), baseline.total());
    }
}

TEST_F(MeshGlTest, DestroyedMeshLeavesNothingInTheRegistry) {
    const test::LiveGlObjects baseline = test::count_live_gl_objects();
    auto mesh = make_mesh();
    ASSERT_TRUE(mesh->upload_to_gpu());
    // The names are copied while the mesh is alive, since they are needed for the checks after it
    // has been destroyed.
    const uint32_t vao = mesh->get_vao();
    const uint32_t vbo = mesh->get_vbo();
    const uint32_t ebo = mesh->get_ebo();
    ASSERT_TRUE(buffer_registered(vbo));
    ASSERT_TRUE(buffer_registered(ebo));

    // The capture starts before the destruction, so a complaint about a buffer freed twice or
    // unknown to the registry would be seen.
    test::LogCapture log;
    mesh.reset();
    EXPECT_FALSE(log.contains("[warning]"));
    EXPECT_FALSE(log.contains("[error]"));
    EXPECT_FALSE(buffer_registered(vbo));
    EXPECT_FALSE(buffer_registered(ebo));
    // GL reports false for a deleted name, which covers the vertex array; the registry checks
    // above cover the two buffers.
    EXPECT_FALSE(glIsVertexArray(vao));
    EXPECT_EQ(test::count_live_gl_objects().total(), baseline.total());
}

// The vertex array keeps its index buffer when another buffer is created as
// an index buffer afterwards (create_buffer binds and unbinds its target).
TEST_F(MeshGlTest, VertexArrayKeepsItsIndexBufferAcrossLaterBufferCreation) {
    auto mesh = make_mesh();
    ASSERT_TRUE(mesh->upload_to_gpu());
    BufferDescription other;
    other.type = BufferType::Index;
    other.size = 12;
    ResourceManager& resources = ResourceManager::instance();
    // Binding an index buffer changes whichever vertex array is bound at that moment. This works
    // because the upload left none bound; otherwise the mesh would lose its own index buffer here.
    const uint32_t handle = resources.create_buffer(other);
    glBindVertexArray(mesh->get_vao());
    EXPECT_EQ(static_cast<uint32_t>(get_integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)), mesh->get_ebo());
    glBindVertexArray(0);
    // The extra buffer belongs to this test, and destroying the mesh would not free it.
    resources.destroy_buffer(handle);
}

}  // namespace
}  // namespace slv
