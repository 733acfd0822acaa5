#pragma once

#include <string>

#include "io/gltf_accessor_reader.h"
#include "io/gltf_library.h"
#include "io/mesh_builder.h"

namespace slv {

class ImportReport;
struct MaterialUvs;

// The geometry of one glTF primitive as the engine takes it: the attributes
// read straight into vertex records, the indices (or their implied order)
// as a triangle list. Points and lines, and primitives whose positions or
// indices cannot be read, are left out (reported); an optional attribute
// that cannot be used is dropped with a warning.
class GltfPrimitiveReader {
  public:
    struct Result {
        MeshGeometry geometry;
        bool has_tangents = false;
        bool has_uvs = false;
    };

    GltfPrimitiveReader(const GltfAccessorReader& accessors, ImportReport& report)
        : accessors_(accessors), report_(report) {}

    // `uvs` says which texture coordinates the material's maps read, and
    // how they are transformed; `where` names the primitive in the report.
    // False when the primitive gives no triangles.
    bool read(const tinygltf::Primitive& primitive, const MaterialUvs& uvs,
              const std::string& where, Result& result) const;

  private:
    // One primitive's attributes and what they are checked against.
    struct Context {
        const tinygltf::Primitive& primitive;
        const std::string& where;
        size_t count;  // vertices, as POSITION has them
    };

    bool drawable_(const tinygltf::Primitive& primitive, const std::string& where) const;
    bool read_positions_(const Context& context, Result& result) const;
    // The accessor of an optional attribute that matches the positions, or
    // -1 (warned about when it is there but does not match).
    int usable_attribute_(const Context& context, const char* name) const;
    bool read_into_(const Context& context, const char* name, uint32_t components,
                    float* first) const;
    void read_tangents_(const Context& context, Result& result) const;
    void read_texture_coordinates_(const Context& context, const MaterialUvs& uvs,
                                   Result& result) const;
    bool read_triangles_(const Context& context, Result& result) const;

    const GltfAccessorReader& accessors_;
    ImportReport& report_;
};

}  // namespace slv
