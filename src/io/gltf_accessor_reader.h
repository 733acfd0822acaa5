#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/gltf_library.h"

namespace slv {

// Reads glTF accessors with every reference and byte range checked against
// the file: an accessor, its buffer view and buffer must exist, and every
// element must lie inside the view and the view inside its buffer. Elements
// of any component type are converted to float as glTF defines it
// (normalised integers to [0, 1] or [-1, 1], others by value), which also
// covers quantised meshes. Sparse accessors are applied.
class GltfAccessorReader {
  public:
    explicit GltfAccessorReader(const tinygltf::Model& model) : model_(model) {}

    // The elements of accessor `index`, `components` floats each (the
    // accessor's type must have exactly that many). False with `problem`
    // set when the accessor cannot be read.
    bool read_floats(int index, uint32_t components, std::vector<float>& out,
                     std::string& problem) const;
    // The same, written straight into records: element i goes to
    // out + i * out_stride (in floats), for count(index) elements.
    bool read_floats(int index, uint32_t components, float* out, size_t out_stride,
                     std::string& problem) const;
    // The elements of a scalar accessor of unsigned integers (indices).
    bool read_indices(int index, std::vector<uint32_t>& out, std::string& problem) const;
    // The element count, or 0 for an index that names no accessor.
    size_t count(int index) const;

  private:
    // Where `count` elements of `element_size` bytes lie, `stride` apart.
    struct Span {
        const uint8_t* first = nullptr;  // null: no buffer view, all zeros
        size_t stride = 0;
        size_t count = 0;
    };

    const tinygltf::Accessor* accessor_(int index, std::string& problem) const;
    // The elements of buffer view `view` from `offset` on, checked.
    bool locate_(int view, size_t offset, size_t count, size_t element_size, bool strided,
                 Span& span, std::string& problem) const;
    // The accessor and its checked span; null when it cannot be read.
    const tinygltf::Accessor* locate_accessor_(int index, uint32_t components, Span& span,
                                               std::string& problem) const;
    // Reads `span` as floats of the given component type, element i to
    // out + i * out_stride.
    static void convert_(const Span& span, int component_type, uint32_t components, bool normalized,
                         float* out, size_t out_stride);
    bool apply_sparse_(const tinygltf::Accessor& accessor, uint32_t components, float* out,
                       size_t out_stride, std::string& problem) const;

    const tinygltf::Model& model_;
};

}  // namespace slv
