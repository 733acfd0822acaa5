/*
 * Turns a glTF accessor index into floats or unsigned indices in two stages: first the byte range
 * is checked, then the elements are copied or converted. Every read goes through locate_, which
 * yields a span of pointer, stride and count; the loops that follow rely on that check and do none
 * of their own. A span with a null pointer means zeros, so that case has to be handled before any
 * byte is loaded. Sparse replacements are written over the base values, so they come last.
 * Failures return false or null with a message that gains context on its way up.
 */
#include "io/gltf_accessor_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace slv {

namespace {

// Accessors without a buffer view are all zeros (plus sparse values); their
// count is not bounded by any data, so it is bounded here.
constexpr size_t kMaxZeroFilledElements = size_t{1} << 24;

// Bytes per component. The 0 for other types doubles as a refusal: locate_accessor_ tests for it
// before any size is multiplied or any byte read.
uint32_t component_size(int component_type) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        default:
            return 0;  // not a component type glTF accessors may have
    }
}

// Components per element, compared by locate_accessor_ with the number the caller asked for. The 0
// for matrices matches no request of 1 to 4 components, so they are refused there.
uint32_t type_components(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR:
            return 1;
        case TINYGLTF_TYPE_VEC2:
            return 2;
        case TINYGLTF_TYPE_VEC3:
            return 3;
        case TINYGLTF_TYPE_VEC4:
            return 4;
        default:
            return 0;  // matrices: never a vertex attribute or index list
    }
}

// Copies the bytes instead of casting the pointer, because offsets and strides come from the file
// and need not be aligned for T.
template <typename T>
T load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

float component_value(const uint8_t* bytes, int component_type, bool normalized) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return load<float>(bytes);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const float v = static_cast<float>(load<int8_t>(bytes));
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
            const float v = static_cast<float>(load<uint8_t>(bytes));
            return normalized ? v / 255.0f : v;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            const float v = static_cast<float>(load<int16_t>(bytes));
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            const float v = static_cast<float>(load<uint16_t>(bytes));
            return normalized ? v / 65535.0f : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            const float v = static_cast<float>(load<uint32_t>(bytes));
            return normalized ? v / 4294967295.0f : v;
        }
        default:
            return 0.0f;
    }
}

// The default branch reads four bytes, so the type must have passed is_index_type first; both
// callers test it before they locate the data.
uint32_t index_value(const uint8_t* bytes, int component_type) {
    switch (component_type) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return load<uint8_t>(bytes);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return load<uint16_t>(bytes);
        default:
            return load<uint32_t>(bytes);
    }
}

bool is_index_type(int component_type) {
    return component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

}  // namespace

// The count as the file declares it. It is compared with the actual bytes only when the accessor
// is read.
size_t GltfAccessorReader::count(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= model_.accessors.size()) {
        return 0;
    }
    return model_.accessors[static_cast<size_t>(index)].count;
}

// The returned pointer refers into the model, so it holds only while the model's accessor list is
// unchanged.
const tinygltf::Accessor* GltfAccessorReader::accessor_(int index, std::string& problem) const {
    if (index < 0 || static_cast<size_t>(index) >= model_.accessors.size()) {
        problem = "accessor " + std::to_string(index) + " does not exist";
        return nullptr;
    }
    return &model_.accessors[static_cast<size_t>(index)];
}

// Turns a view index and offset into a span, or refuses it. Offsets, strides and sizes are in
// bytes. On success `first` is null when the view index is negative; on failure the span may be
// partly filled and must not be used.
bool GltfAccessorReader::locate_(int view_index, size_t offset, size_t count, size_t element_size,
                                 bool strided, Span& span, std::string& problem) const {
    span = Span{};
    span.count = count;
    // Tightly packed unless the view gives a stride of its own below.
    span.stride = element_size;
    if (view_index < 0) {
        if (count > kMaxZeroFilledElements) {
            problem = std::to_string(count) + " elements without data";
            return false;
        }
        return true;
    }
    if (static_cast<size_t>(view_index) >= model_.bufferViews.size()) {
        problem = "buffer view " + std::to_string(view_index) + " does not exist";
        return false;
    }
    const tinygltf::BufferView& view = model_.bufferViews[static_cast<size_t>(view_index)];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model_.buffers.size()) {
        problem = "buffer view " + std::to_string(view_index) + " names no buffer";
        return false;
    }
    const std::vector<unsigned char>& data = model_.buffers[static_cast<size_t>(view.buffer)].data;
    // A stride of 0 in the view means tightly packed. Sparse indices and values pass `strided` as
    // false, so a stride on their view is ignored.
    if (strided && view.byteStride != 0) {
        span.stride = view.byteStride;
    }
    // Everything in 64 bits with each term bounded first, so nothing wraps.
    const uint64_t limit = data.size();
    const uint64_t view_start = view.byteOffset;
    const uint64_t view_length = view.byteLength;
    // Compared by subtraction, because start plus length could wrap; the first test keeps the
    // subtraction from going below zero.
    const bool view_fits = view_start <= limit && view_length <= limit - view_start;
    // The last element needs only its own size, not a whole stride. Three elements of 12 bytes at
    // offset 12 with stride 24 need 12 + 24 * 2 + 12 = 72 bytes, so they fit a view of 72, where
    // counting three full strides would ask for 84. The case of no elements is separate because
    // count - 1 would wrap.
    const uint64_t needed = count == 0 ? 0
                                       : static_cast<uint64_t>(offset) +
                                             static_cast<uint64_t>(span.stride) * (count - 1) +
                                             element_size;
    const bool elements_fit =
        offset <= view_length && count <= limit && span.stride <= limit && needed <= view_length;
    if (!view_fits || !elements_fit) {
        problem =
            "elements lie outside buffer view " + std::to_string(view_index) + " or its buffer";
        return false;
    }
    span.first = data.data() + view_start + offset;
    return true;
}

// Source strides are in bytes, output strides in floats. Only the first `components` floats of
// each output record are written, so other fields of an interleaved record keep their values.
void GltfAccessorReader::convert_(const Span& span, int component_type, uint32_t components,
                                  bool normalized, float* out, size_t out_stride) {
    if (span.first == nullptr) {
        for (size_t i = 0; i < span.count; ++i) {
            std::fill(out + i * out_stride, out + i * out_stride + components, 0.0f);
        }
        return;
    }
    const uint32_t size = component_size(component_type);
    if (component_type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        // The common case, one copy per element.
        for (size_t i = 0; i < span.count; ++i) {
            // The bytes are already floats, so the normalised flag is not consulted and the values
            // are not checked for being finite.
            std::memcpy(out + i * out_stride, span.first + i * span.stride, components * 4);
        }
        return;
    }
    for (size_t i = 0; i < span.count; ++i) {
        const uint8_t* element = span.first + i * span.stride;
        for (uint32_t c = 0; c < components; ++c) {
            out[i * out_stride + c] =
                component_value(element + c * size, component_type, normalized);
        }
    }
}

const tinygltf::Accessor* GltfAccessorReader::locate_accessor_(int index, uint32_t components,
                                                               Span& span,
                                                               std::string& problem) const {
    const tinygltf::Accessor* accessor = accessor_(index, problem);
    if (accessor == nullptr) {
        return nullptr;
    }
    const uint32_t size = component_size(accessor->componentType);
    // The component count must match exactly: a request for 3 floats refuses a VEC4 accessor
    // rather than dropping its last component.
    if (size == 0 || type_components(accessor->type) != components) {
        problem = "accessor " + std::to_string(index) + " has the wrong type";
        return nullptr;
    }
    if (!locate_(accessor->bufferView, accessor->byteOffset, accessor->count, size * components,
                 true, span, problem)) {
        problem = "accessor " + std::to_string(index) + ": " + problem;
        return nullptr;
    }
    return accessor;
}

// `out` must have room for count(index) records of `out_stride` floats. If the sparse step fails,
// the base values have already been written, so the output is not to be used after false.
bool GltfAccessorReader::read_floats(int index, uint32_t components, float* out, size_t out_stride,
                                     std::string& problem) const {
    Span span;
    const tinygltf::Accessor* accessor = locate_accessor_(index, components, span, problem);
    if (accessor == nullptr) {
        return false;
    }
    convert_(span, accessor->componentType, components, accessor->normalized, out, out_stride);
    // Replacements go over the converted base, or over zeros when the accessor has no buffer view;
    // in the other order the base would erase them.
    return !accessor->sparse.isSparse ||
           apply_sparse_(*accessor, components, out, out_stride, problem);
}

bool GltfAccessorReader::read_floats(int index, uint32_t components, std::vector<float>& out,
                                     std::string& problem) const {
    Span span;
    // Located once before resizing, so that a count the data cannot back is refused before memory
    // is allocated for it. The call below locates the accessor again and does the reading.
    if (locate_accessor_(index, components, span, problem) == nullptr) {
        return false;
    }
    out.resize(span.count * components);
    return read_floats(index, components, out.data(), components, problem);
}

// Overwrites single elements of an output that already holds the base values. Replacements are
// applied in stored order, so if a target appears twice the later value stays.
bool GltfAccessorReader::apply_sparse_(const tinygltf::Accessor& accessor, uint32_t components,
                                       float* out, size_t out_stride, std::string& problem) const {
    const auto& sparse = accessor.sparse;
    const int index_type = sparse.indices.componentType;
    // The count and offsets are signed in the parsed model, so negatives are refused here, before
    // the casts to size_t below turn them into huge values.
    if (sparse.count < 0 || static_cast<size_t>(sparse.count) > accessor.count ||
        !is_index_type(index_type) || sparse.indices.byteOffset < 0 ||
        sparse.values.byteOffset < 0) {
        problem = "sparse accessor with invalid indices";
        return false;
    }
    const auto count = static_cast<size_t>(sparse.count);
    Span indices;
    Span values;
    const uint32_t value_size = component_size(accessor.componentType) * components;
    // A negative view index has to be refused here: locate_ would accept it and return a null
    // pointer, which the loop below would read from.
    if (sparse.indices.bufferView < 0 || sparse.values.bufferView < 0 ||
        !locate_(sparse.indices.bufferView, static_cast<size_t>(sparse.indices.byteOffset), count,
                 component_size(index_type), false, indices, problem) ||
        !locate_(sparse.values.bufferView, static_cast<size_t>(sparse.values.byteOffset), count,
                 value_size, false, values, problem)) {
        problem = "sparse accessor: " + (problem.empty() ? "no data" : problem);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t target = index_value(indices.first + i * indices.stride, index_type);
        // Keeps the write inside the caller's records: with 8 elements the last valid target is 7.
        // Replacements made before a bad target stay in the output.
        if (target >= accessor.count) {
            problem = "sparse accessor replaces element " + std::to_string(target) + " of " +
                      std::to_string(accessor.count);
            return false;
        }
        // A span of one element, so convert_ applies the same conversion and normalisation as for
        // the base values.
        const Span one{values.first + i * values.stride, value_size, 1};
        convert_(one, accessor.componentType, components, accessor.normalized,
                 out + static_cast<size_t>(target) * out_stride, out_stride);
    }
    return true;
}

// Indices stay integers throughout, since a trip through float would round large ones. They are
// returned as stored, with no upper limit applied here.
bool GltfAccessorReader::read_indices(int index, std::vector<uint32_t>& out,
                                      std::string& problem) const {
    const tinygltf::Accessor* accessor = accessor_(index, problem);
    if (accessor == nullptr) {
        return false;
    }
    if (!is_index_type(accessor->componentType) || accessor->type != TINYGLTF_TYPE_SCALAR ||
        accessor->sparse.isSparse) {
        problem =
            "index accessor " + std::to_string(index) + " is not a plain list of unsigned integers";
        return false;
    }
    const uint32_t size = component_size(accessor->componentType);
    Span span;
    if (!locate_(accessor->bufferView, accessor->byteOffset, accessor->count, size, true, span,
                 problem)) {
        problem = "index accessor " + std::to_string(index) + ": " + problem;
        return false;
    }
    out.resize(span.count);
    // Without a buffer view every index is 0; there is no pointer to load from, so the loop below
    // must not run.
    if (span.first == nullptr) {
        std::fill(out.begin(), out.end(), 0u);
        return true;
    }
    for (size_t i = 0; i < span.count; ++i) {
        out[i] = index_value(span.first + i * span.stride, accessor->componentType);
    }
    return true;
}

}  // namespace slv
