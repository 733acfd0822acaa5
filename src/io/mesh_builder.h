#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/vertex.h"

namespace slv {

class ImportReport;
class Mesh;

// The geometry of one engine mesh as an importer has read it from a file,
// before anything was checked.
struct MeshGeometry {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;  // triangle list: 3k, 3k + 1, 3k + 2
    bool has_normals = false;       // false: the file gives none, make flat ones
};

// Turns what a file says into a mesh the engine can trust (see Mesh: whole
// triangles over existing vertices, finite positions, unit normals):
//   - a trailing incomplete triangle, triangles naming a vertex that does not
//     exist and triangles with a non-finite corner are left out (one line
//     each in the report, naming `where`);
//   - without normals every triangle gets its own three corners with the flat
//     normal of its face (counter-clockwise front);
//   - normals of zero or non-finite length get the area-weighted normal of
//     the faces around their vertex, other normals are scaled to unit length
//     (a warning each);
//   - with `compute_tangents` the engine computes tangents from the texture
//     coordinates (for normal maps).
// Returns null when no triangle is left.
std::shared_ptr<Mesh> build_checked_mesh(MeshGeometry geometry, bool compute_tangents,
                                         const std::string& where, ImportReport& report);

}  // namespace slv
