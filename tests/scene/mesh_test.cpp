// CPU side of Mesh: tangents, index validation, transform setters. No GL.
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "support/log_capture.h"

namespace slv {
namespace {

void expect_near(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vertex make_vertex(glm::vec3 position, glm::vec3 normal, glm::vec2 tex_coord) {
    Vertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.tex_coord = tex_coord;
    vertex.tangent = glm::vec3(7.0f);  // must be overwritten
    return vertex;
}

// Unit square in z = 0 facing +Z, triangles (0,1,2), (0,2,3).
std::vector<Vertex> unit_square(bool mirror_u) {
    const glm::vec3 corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vertex> vertices;
    for (int i = 0; i < 4; ++i) {
        glm::vec2 uv = uvs[i];
        if (mirror_u) {
            uv.x = 1.0f - uv.x;
        }
        vertices.push_back(make_vertex(corners[i], {0, 0, 1}, uv));
    }
    return vertices;
}

const std::vector<uint32_t> kSquareIndices = {0, 1, 2, 0, 2, 3};

TEST(MeshTangents, UnitSquareFollowsIncreasingU) {
    struct Case {
        const char* name;
        bool mirror_u;
        glm::vec3 tangent;
    };
    const Case cases[] = {
        {"u along +X", false, {1, 0, 0}},
        {"u mirrored: the determinant's sign carries through", true, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.set_vertices(unit_square(c.mirror_u));
        mesh.set_indices(kSquareIndices);
        test::LogCapture log;
        mesh.compute_tangents();
        EXPECT_TRUE(log.contains("Computed tangents for mesh"));
        for (const Vertex& vertex : mesh.get_vertices()) {
            expect_near(vertex.tangent, c.tangent);
            expect_near(vertex.normal, {0, 0, 1});  // other fields untouched
        }
        EXPECT_FALSE(mesh.is_uploaded());
    }
}

// Collinear texture coordinates give a zero determinant; the factor 1 is used
// instead of dividing by zero: T = dv2 * e1 - dv1 * e2.
TEST(MeshTangents, CollinearTexCoordsUseFactorOne) {
    Mesh mesh;
    mesh.set_vertices({make_vertex({0, 0, 0}, {0, 0, 1}, {0, 0}),
                       make_vertex({1, 0, 0}, {0, 0, 1}, {1, 1}),
                       make_vertex({0, 1, 0}, {0, 0, 1}, {2, 2})});
    mesh.set_indices({0, 1, 2});
    mesh.compute_tangents();
    const glm::vec3 expected = glm::vec3(2, -1, 0) / std::sqrt(5.0f);
    for (const Vertex& vertex : mesh.get_vertices()) {
        expect_near(vertex.tangent, expected);
    }
}

// The raw tangent is made orthogonal to the first corner's normal only, and
// the summed tangent is not orthogonalised again.
TEST(MeshTangents, OrthogonalisesAgainstFirstCornerNormalOnly) {
    const glm::vec3 tilted = glm::normalize(glm::vec3(1, 0, 1));
    Mesh mesh;
    mesh.set_vertices({make_vertex({0, 0, 0}, tilted, {0, 0}),
                       make_vertex({1, 0, 0}, {0, 0, 1}, {1, 0}),
                       make_vertex({0, 1, 0}, {0, 0, 1}, {0, 1})});
    mesh.set_indices({0, 1, 2});
    mesh.compute_tangents();
    // (1,0,0) minus its part along (1,0,1)/sqrt2 is (0.5, 0, -0.5).
    const glm::vec3 expected = glm::normalize(glm::vec3(0.5f, 0.0f, -0.5f));
    for (const Vertex& vertex : mesh.get_vertices()) {
        expect_near(vertex.tangent, expected);
    }
}

// Vertices that receive no tangent (unused, or only in triangles whose tangent
// vanishes) get a finite unit tangent orthogonal to their normal, while the
// other vertices keep the values of the algorithm.
TEST(MeshTangents, VanishingTangentsGetUnitFallbackOrthogonalToNormal) {
    const glm::vec3 normals[] = {
        {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, glm::normalize(glm::vec3(1, 1, 1)),
        {0, 0, 0},  // no normal at all: any unit tangent
    };
    for (const glm::vec3& normal : normals) {
        SCOPED_TRACE("normal " + std::to_string(normal.x) + " " + std::to_string(normal.y) + " " +
                     std::to_string(normal.z));
        std::vector<Vertex> vertices = unit_square(false);
        vertices.push_back(make_vertex({5, 5, 5}, normal, {0.5f, 0.5f}));  // 4: unused
        // 5, 6, 7: a pole-like triangle, two corners at one position and one v.
        vertices.push_back(make_vertex({0, 1, 0}, normal, {0.0f, 0.0f}));
        vertices.push_back(make_vertex({1, 0, 0}, normal, {0.0f, 0.5f}));
        vertices.push_back(make_vertex({0, 1, 0}, normal, {0.25f, 0.0f}));
        std::vector<uint32_t> indices = kSquareIndices;
        indices.insert(indices.end(), {5, 6, 7});

        Mesh mesh;
        mesh.set_vertices(vertices);
        mesh.set_indices(indices);
        mesh.compute_tangents();
        const std::vector<Vertex>& result = mesh.get_vertices();
        for (size_t i = 0; i < 4; ++i) {
            expect_near(result[i].tangent, {1, 0, 0});
        }
        for (size_t i = 4; i < result.size(); ++i) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            ASSERT_TRUE(is_finite(result[i].tangent));
            EXPECT_NEAR(glm::length(result[i].tangent), 1.0f, 1e-6f);
            EXPECT_NEAR(glm::dot(result[i].tangent, normal), 0.0f, 1e-6f);
        }
    }
}

// A triangle whose two corners coincide up to rounding (as at the lower pole
// of a UV sphere) has no tangent of its own; its rounding noise must not tilt
// the tangent of the vertex it shares with real triangles.
TEST(MeshTangents, TriangleWithoutAreaDoesNotTiltItsNeighbours) {
    std::vector<Vertex> vertices = unit_square(false);
    vertices.push_back(make_vertex({1, 2, 0}, {0, 0, 1}, {0.0f, 1.0f}));
    vertices.push_back(make_vertex({1, 2, 1e-7f}, {0, 0, 1}, {1.0f, 1.5f}));
    std::vector<uint32_t> indices = kSquareIndices;
    indices.insert(indices.end(), {2, 4, 5});
    Mesh mesh;
    mesh.set_vertices(vertices);
    mesh.set_indices(indices);
    mesh.compute_tangents();
    for (size_t i = 0; i < 4; ++i) {
        expect_near(mesh.get_vertices()[i].tangent, {1, 0, 0});
    }
    for (const Vertex& vertex : mesh.get_vertices()) {
        EXPECT_NEAR(glm::length(vertex.tangent), 1.0f, 1e-6f);
    }
}

// Only rounding makes a triangle flat: a needle whose height is 1e-4 of its
// length is a real triangle and keeps its tangent (along increasing u, which
// its texture coordinates put along its short side), at any size and place.
TEST(MeshTangents, NeedleTrianglesKeepTheirTangent) {
    struct Case {
        const char* name;
        float scale;
        glm::vec3 offset;
    };
    const Case cases[] = {
        {"unit size", 1.0f, {0, 0, 0}},
        {"a hundredth of that", 0.01f, {0, 0, 0}},
        {"away from the origin", 1.0f, {5, -2, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto corner = [&](float x, float y) { return c.offset + c.scale * glm::vec3(x, y, 0); };
        Mesh mesh;
        mesh.set_vertices({make_vertex(corner(0, 0), {0, 0, 1}, {0, 0}),
                           make_vertex(corner(1, 0), {0, 0, 1}, {0, 1}),
                           make_vertex(corner(1, 1e-4f), {0, 0, 1}, {1, 1})});
        mesh.set_indices({0, 1, 2});
        mesh.compute_tangents();
        for (const Vertex& vertex : mesh.get_vertices()) {
            expect_near(vertex.tangent, {0, 1, 0}, 1e-3f);
        }
    }
}

TEST(MeshTangents, EmptyMeshWarnsAndChangesNothing) {
    struct Case {
        const char* name;
        bool with_vertices;
        bool with_indices;
    };
    const Case cases[] = {
        {"no vertices, no indices", false, false},
        {"vertices, no indices", true, false},
        {"indices, no vertices", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        if (c.with_vertices) {
            mesh.set_vertices(unit_square(false));
        }
        if (c.with_indices) {
            mesh.set_indices(kSquareIndices);
        }
        test::LogCapture log;
        mesh.compute_tangents();
        EXPECT_EQ(log.count("Cannot compute tangents: mesh is empty"), 1);
        EXPECT_FALSE(log.contains("Computed tangents"));
        for (const Vertex& vertex : mesh.get_vertices()) {
            EXPECT_EQ(vertex.tangent, glm::vec3(7.0f));
        }
    }
}

// An index list that does not form whole triangles over the vertex list would
// make the tangent pass read and write out of bounds; it is refused.
TEST(MeshTangents, BrokenIndexListIsRefusedWithOneError) {
    struct Case {
        std::vector<uint32_t> indices;
        const char* message;
    };
    const Case cases[] = {
        {{0, 1, 2, 0}, "Cannot compute tangents: index count is not a multiple of three"},
        {{0, 1}, "Cannot compute tangents: index count is not a multiple of three"},
        {{0, 1, 2, 0, 2, 4}, "Cannot compute tangents: index out of range"},
        {{0, 1, 0xffffffffu}, "Cannot compute tangents: index out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Mesh mesh;
        mesh.set_vertices(unit_square(false));
        mesh.set_indices(c.indices);
        test::LogCapture log;
        mesh.compute_tangents();
        EXPECT_EQ(log.count(c.message), 1);
        EXPECT_EQ(log.count("[error]"), 1);
        EXPECT_FALSE(log.contains("Computed tangents"));
        for (const Vertex& vertex : mesh.get_vertices()) {
            EXPECT_EQ(vertex.tangent, glm::vec3(7.0f));
        }
    }
}

TEST(Mesh, NewMeshHasInitialValues) {
    Mesh mesh;
    EXPECT_TRUE(mesh.get_vertices().empty());
    EXPECT_TRUE(mesh.get_indices().empty());
    EXPECT_EQ(mesh.get_material(), 0u);
    EXPECT_EQ(mesh.get_transform(), glm::mat4(1.0f));
    EXPECT_EQ(mesh.get_vao(), 0u);
    EXPECT_EQ(mesh.get_vbo(), 0u);
    EXPECT_EQ(mesh.get_ebo(), 0u);
    EXPECT_FALSE(mesh.is_uploaded());
}

TEST(Mesh, SetPositionReplacesRotationByPureTranslation) {
    Mesh mesh;
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
    mesh.set_transform(rotation);
    EXPECT_EQ(mesh.get_transform(), rotation);
    mesh.set_position({1, 2, 3});
    glm::mat4 translation(1.0f);
    translation[3] = glm::vec4(1, 2, 3, 1);
    EXPECT_EQ(mesh.get_transform(), translation);
}

TEST(Mesh, SettersStoreCopies) {
    std::vector<Vertex> vertices = unit_square(false);
    std::vector<uint32_t> indices = kSquareIndices;
    Mesh mesh;
    mesh.set_vertices(vertices);
    mesh.set_indices(indices);
    mesh.set_material(4);
    vertices[0].position = glm::vec3(9.0f);
    indices[0] = 3;
    EXPECT_EQ(mesh.get_vertices()[0].position, glm::vec3(0.0f));
    EXPECT_EQ(mesh.get_indices(), kSquareIndices);
    EXPECT_EQ(mesh.get_material(), 4u);
}

}  // namespace
}  // namespace slv
