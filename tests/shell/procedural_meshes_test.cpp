// The demo geometry builders: counts, the exact vertices of the box and quad
// tables, winding, and the UV sphere's layout and tangents.
#include "shell/procedural_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace slv {
namespace {

// One NaN or infinite component makes this false, so a bad vector shows up even when the other two
// are fine.
bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A builder is expected to hand back CPU data only: identity transform, no vertex array and
// nothing uploaded, so these tests need no GL fixture.
void expect_fresh_mesh(const Mesh& mesh, uint32_t material) {
    EXPECT_EQ(mesh.get_material(), material);
    EXPECT_EQ(mesh.get_transform(), glm::mat4(1.0f));
    EXPECT_FALSE(mesh.is_uploaded());
    EXPECT_EQ(mesh.get_vao(), 0u);
}

// Geometric normal of triangle k, unnormalised (right-hand rule over A, B, C).
glm::vec3 winding_normal(const Mesh& mesh, size_t k) {
    const auto& v = mesh.get_vertices();
    const auto& i = mesh.get_indices();
    const glm::vec3 a = v[i[3 * k]].position;
    // The length is twice the triangle's area, so a collapsed triangle gives almost zero; the
    // sphere test relies on this. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), pointing at a
    // viewer who sees them counter-clockwise.
    return glm::cross(v[i[3 * k + 1]].position - a, v[i[3 * k + 2]].position - a);
}

TEST(CreateBox, MatchesTheFaceTable) {
    // All six bounds differ in magnitude, so a swapped axis or a mixed-up minimum and maximum
    // cannot give a matching position.
    const auto mesh = create_box({-1, -2, -3}, {4, 5, 6}, 3);
    expect_fresh_mesh(*mesh, 3);
    const auto& v = mesh->get_vertices();
    // Six faces of four vertices each: corners are not shared between faces, because each face
    // needs its own normal. These are ASSERTs because the loop below indexes up to vertex 23 and
    // index 35.
    ASSERT_EQ(v.size(), 24u);
    ASSERT_EQ(mesh->get_indices().size(), 36u);

    struct Face {
        glm::vec3 corners[4];
        glm::vec3 normal;
        glm::vec3 tangent;
    };
    const float ax = -1, ay = -2, az = -3, bx = 4, by = 5, bz = 6;
    // Rows run +Z, -Z, +Y, -Y, +X, -X, which is the order the vertices must have. Corners go
    // counter-clockwise seen from outside, and the tangent points from corner 0 to corner 1, where
    // u grows from 0 to 1.
    const Face faces[] = {
        {{{ax, ay, bz}, {bx, ay, bz}, {bx, by, bz}, {ax, by, bz}}, {0, 0, 1}, {1, 0, 0}},
        {{{bx, ay, az}, {ax, ay, az}, {ax, by, az}, {bx, by, az}}, {0, 0, -1}, {-1, 0, 0}},
        {{{ax, by, bz}, {bx, by, bz}, {bx, by, az}, {ax, by, az}}, {0, 1, 0}, {1, 0, 0}},
        {{{ax, ay, az}, {bx, ay, az}, {bx, ay, bz}, {ax, ay, bz}}, {0, -1, 0}, {1, 0, 0}},
        {{{bx, ay, bz}, {bx, ay, az}, {bx, by, az}, {bx, by, bz}}, {1, 0, 0}, {0, 0, -1}},
        {{{ax, ay, az}, {ax, ay, bz}, {ax, by, bz}, {ax, by, az}}, {-1, 0, 0}, {0, 0, 1}},
    };
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t f = 0; f < 6; ++f) {
        SCOPED_TRACE("face " + std::to_string(f));
        for (uint32_t c = 0; c < 4; ++c) {
            const Vertex& vertex = v[4 * f + c];
            EXPECT_EQ(vertex.position, faces[f].corners[c]);
            EXPECT_EQ(vertex.normal, faces[f].normal);
            EXPECT_EQ(vertex.tex_coord, uvs[c]);
            EXPECT_EQ(vertex.tangent, faces[f].tangent);
        }
        // Both triangles start at the face's first vertex and share the diagonal to its third.
        // Face 2 gives 8, 9, 10 and 8, 10, 11.
        const std::vector<uint32_t> expected = {4 * f, 4 * f + 1, 4 * f + 2,
                                                4 * f, 4 * f + 2, 4 * f + 3};
        const std::vector<uint32_t> actual(mesh->get_indices().begin() + 6 * f,
                                           mesh->get_indices().begin() + 6 * f + 6);
        EXPECT_EQ(actual, expected);
    }
}

TEST(CreateBox, UnitCubeCornerVertices) {
    const auto mesh = create_box({-1, -1, -1}, {1, 1, 1}, 0);
    const auto& v = mesh->get_vertices();
    ASSERT_EQ(v.size(), 24u);
    EXPECT_EQ(v[0].position, glm::vec3(-1, -1, 1));
    EXPECT_EQ(v[0].normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(v[0].tex_coord, glm::vec2(0, 0));
    EXPECT_EQ(v[0].tangent, glm::vec3(1, 0, 0));
    // Vertex 23 is 4 * 5 + 3, the last corner of the last (-X) face, so the two ends of the vertex
    // array are pinned with literal values.
    EXPECT_EQ(v[23].position, glm::vec3(-1, 1, -1));
    EXPECT_EQ(v[23].normal, glm::vec3(-1, 0, 0));
    EXPECT_EQ(v[23].tex_coord, glm::vec2(0, 1));
}

// Seen from the side its normal points to, every box triangle is
// counter-clockwise, and every tangent lies in its face.
TEST(CreateBox, TrianglesWindCounterClockwiseFromOutside) {
    const auto mesh = create_box({0, 0, 0}, {1, 2, 3}, 0);
    const auto& v = mesh->get_vertices();
    const auto& indices = mesh->get_indices();
    for (size_t k = 0; k < indices.size() / 3; ++k) {
        SCOPED_TRACE("triangle " + std::to_string(k));
        // A box normal is constant across its face, so the triangle's first vertex speaks for all
        // three.
        const glm::vec3 normal = v[indices[3 * k]].normal;
        // Triangle 0 has the edges (1,0,0) and (1,2,0), whose cross product (0,0,2) gives a dot
        // product of 2 with the normal (0,0,1).
        EXPECT_GT(glm::dot(winding_normal(*mesh, k), normal), 0.0f);
        EXPECT_EQ(glm::dot(v[indices[3 * k]].tangent, normal), 0.0f);
    }
}

// The corners are not sorted: with a > b the faces swap sides and their
// normals point into the box, as given.
TEST(CreateBox, CornersAreNotSorted) {
    const auto mesh = create_box({1, 1, 1}, {-1, -1, -1}, 0);
    for (const Vertex& vertex : mesh->get_vertices()) {
        // The box is centred on the origin, so a position also points outward and a negative dot
        // product means an inward normal. Vertex 0 is (1,1,-1) with normal (0,0,1), giving -1.
        EXPECT_LT(glm::dot(vertex.normal, vertex.position), 0.0f);
    }
    EXPECT_EQ(mesh->get_vertices()[0].position, glm::vec3(1, 1, -1));
}

TEST(CreateQuad, KeepsCornersOrderAndNormalAsGiven) {
    // These corners wind about +Y: the edges (0,0,2) and (2,0,2) have the cross product (0,4,0).
    const glm::vec3 p[] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}};
    const glm::vec3 normal(0.5f, -3.0f, 7.0f);  // not unit, not matching the winding
    const auto mesh = create_quad(p[0], p[1], p[2], p[3], normal, 2);
    expect_fresh_mesh(*mesh, 2);
    const auto& v = mesh->get_vertices();
    ASSERT_EQ(v.size(), 4u);
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].position, p[i]);
        EXPECT_EQ(v[i].normal, normal);
        EXPECT_EQ(v[i].tex_coord, uvs[i]);
        EXPECT_EQ(v[i].tangent, glm::vec3(1, 0, 0));  // fixed, whatever the orientation
    }
    EXPECT_EQ(mesh->get_indices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(CreateSphere, SmallSphereLayout) {
    // The capture has to exist before the sphere is built, since the message is logged during the
    // build.
    test::LogCapture log;
    // Four segments and two rings give (2 + 1) * (4 + 1) = 15 vertices and 4 * 2 * 6 = 48 indices.
    // Vertex numbers are ring * 5 + segment, so 5 and 9 are the two ends of the equator and 14 is
    // the last south pole vertex.
    const auto mesh = create_sphere(1.0f, 4, 2, 6);
    EXPECT_EQ(log.count("Computed tangents for mesh"), 1);
    expect_fresh_mesh(*mesh, 6);
    const auto& v = mesh->get_vertices();
    const auto& indices = mesh->get_indices();
    ASSERT_EQ(v.size(), 15u);
    ASSERT_EQ(indices.size(), 48u);
    EXPECT_EQ(v[0].position, glm::vec3(0, 1, 0));
    EXPECT_EQ(v[0].tex_coord, glm::vec2(0, 0));
    EXPECT_NEAR(v[5].position.x, 1.0f, 1e-7f);
    EXPECT_NEAR(v[5].position.y, 0.0f, 1e-7f);
    EXPECT_NEAR(v[5].position.z, 0.0f, 1e-7f);
    // Exact equality holds only because the radius is 1.
    EXPECT_EQ(v[5].normal, v[5].position);
    EXPECT_EQ(v[5].tex_coord, glm::vec2(0, 0.5f));
    // The seam repeats segment 0 (to single precision) with u = 1.
    EXPECT_NEAR(glm::length(v[9].position - v[5].position), 0.0f, 1e-6f);
    EXPECT_EQ(v[9].tex_coord, glm::vec2(1, 0.5f));
    EXPECT_EQ(v[14].tex_coord, glm::vec2(1, 1));
    EXPECT_NEAR(v[14].position.y, -1.0f, 1e-7f);
    // Each cell joins two vertices of one ring to the two below. Triangle 0, 5, 1 is collapsed, as
    // 0 and 1 both lie on the north pole; likewise 13 and 14 below both lie on the south pole.
    EXPECT_EQ((std::vector<uint32_t>(indices.begin(), indices.begin() + 6)),
              (std::vector<uint32_t>{0, 5, 1, 1, 5, 6}));
    EXPECT_EQ((std::vector<uint32_t>(indices.end() - 3, indices.end())),
              (std::vector<uint32_t>{9, 13, 14}));
}

TEST(CreateSphere, DemoSphereCountsRadiusAndClockwiseWinding) {
    const float radius = 0.5f;
    const auto mesh = create_sphere(radius, 32, 16, 4);
    const auto& v = mesh->get_vertices();
    const auto& indices = mesh->get_indices();
    // 17 * 33 = 561 vertices and 32 * 16 * 6 = 3072 indices.
    ASSERT_EQ(v.size(), 561u);
    ASSERT_EQ(indices.size(), 3072u);
    for (const Vertex& vertex : v) {
        EXPECT_NEAR(glm::length(vertex.position), radius, 1e-6f);
        EXPECT_NEAR(glm::length(vertex.normal), 1.0f, 1e-6f);
    }
    size_t proper_triangles = 0;
    for (size_t k = 0; k < indices.size() / 3; ++k) {
        // Areas grow with the square of the radius, so the cutoff below does too: here 1e-6 * 0.25
        // = 2.5e-7.
        const glm::vec3 n = winding_normal(*mesh, k);
        // Pole triangles have two corners that coincide up to rounding.
        if (glm::length(n) < 1e-6f * radius * radius) {
            continue;
        }
        ++proper_triangles;
        // The position points outward from the centre, so a negative dot product means clockwise
        // from outside, the opposite of the box.
        EXPECT_LT(glm::dot(n, v[indices[3 * k]].position), 0.0f) << "triangle " << k;
    }
    // Each pole ring contributes one degenerate triangle per segment.
    EXPECT_EQ(proper_triangles, indices.size() / 3 - 2 * 32);
}

// Every tangent is finite and unit length (pole vertices included); away from
// the poles it follows increasing u, the direction (-sin phi, 0, cos phi).
TEST(CreateSphere, TangentsAreFiniteUnitAndFollowU) {
    const uint32_t segments = 32;
    const uint32_t rings = 16;
    const auto mesh = create_sphere(2.0f, segments, rings, 0);
    const auto& v = mesh->get_vertices();
    for (uint32_t i = 0; i <= rings; ++i) {
        for (uint32_t j = 0; j <= segments; ++j) {
            SCOPED_TRACE("ring " + std::to_string(i) + " segment " + std::to_string(j));
            const Vertex& vertex = v[i * (segments + 1) + j];
            ASSERT_TRUE(is_finite(vertex.tangent));
            EXPECT_NEAR(glm::length(vertex.tangent), 1.0f, 1e-5f);
            // All vertices of a pole ring share one point, where u has no single direction, so
            // only finiteness and length are checked there.
            if (i == 0 || i == rings) {
                continue;
            }
            const float phi = 2.0f * 3.14159265f * static_cast<float>(j) / segments;
            const glm::vec3 along_u(-std::sin(phi), 0.0f, std::cos(phi));
            // Between unit vectors, 0.99 allows about 8 degrees of deviation. Segment 8 of 32 has
            // phi = pi / 2 and expects roughly (-1, 0, 0).
            EXPECT_GT(glm::dot(vertex.tangent, along_u), 0.99f);
        }
    }
}

// Without segments or rings there are no triangles; the vertices stay finite
// and the mesh cannot be uploaded.
TEST(CreateSphere, ZeroSegmentsOrRingsGiveFiniteTriangleFreeMesh) {
    struct Case {
        uint32_t segments;
        uint32_t rings;
    };
    // Each count is zero alone and then together with the other, so a division by either would
    // surface as a non-finite value below.
    const Case cases[] = {{0, 8}, {8, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.segments) + " segments, " + std::to_string(c.rings) +
                     " rings");
        test::LogCapture log;
        const auto mesh = create_sphere(1.0f, c.segments, c.rings, 1);
        EXPECT_EQ(log.count("Cannot compute tangents: mesh is empty"), 1);
        EXPECT_TRUE(mesh->get_indices().empty());
        // The cases give 9, 9 and 1 vertices.
        EXPECT_EQ(mesh->get_vertices().size(), (c.rings + 1u) * (c.segments + 1u));
        for (const Vertex& vertex : mesh->get_vertices()) {
            EXPECT_TRUE(is_finite(vertex.position));
            EXPECT_TRUE(is_finite(vertex.normal));
            EXPECT_TRUE(is_finite(vertex.tangent));
            EXPECT_TRUE(std::isfinite(vertex.tex_coord.x) && std::isfinite(vertex.tex_coord.y));
        }
        test::LogCapture upload_log;
        // The mesh has vertices but no indices, and the refusal must name the indices.
        EXPECT_FALSE(mesh->upload_to_gpu());
        EXPECT_EQ(upload_log.count("Cannot upload mesh: no indices"), 1);
    }
}

}  // namespace
}  // namespace slv
