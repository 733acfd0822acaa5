#pragma once

#include <cstddef>
#include <cstdint>

namespace slv {

// Binding target of a buffer. Values outside the list are treated as Vertex.
enum class BufferType : uint32_t {
    Vertex = 0,   // GL_ARRAY_BUFFER
    Index = 1,    // GL_ELEMENT_ARRAY_BUFFER
    Uniform = 2,  // GL_UNIFORM_BUFFER
    Storage = 3,  // GL_SHADER_STORAGE_BUFFER
};

// Usage hint given to the driver. Values outside the list are treated as Static.
enum class BufferUsage : uint32_t {
    Static = 0,   // GL_STATIC_DRAW
    Dynamic = 1,  // GL_DYNAMIC_DRAW
    Stream = 2,   // GL_STREAM_DRAW
};

// GL enums of the two enumerations; shared with the resource manager so both
// map them the same way.
uint32_t gl_buffer_target(BufferType type);
uint32_t gl_buffer_usage(BufferUsage usage);

// Owns one GL buffer object of a fixed kind. Move-only; a moved-from buffer is
// empty. Operations that bind the buffer bind 0 to its target afterwards.
class Buffer {
  public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    // (Re)allocates `size` bytes, filled from `data` unless it is null.
    bool create(BufferType type, size_t size, const void* data, BufferUsage usage);
    // Rewrites bytes [offset, offset + size); a range past the allocation is refused.
    void update(size_t offset, size_t size, const void* data);
    void bind() const;
    void bind_base(uint32_t index) const;
    void unbind() const;
    // Deletes the GL object (unlike unique_ptr::release, which gives it up).
    void release();
    // Gives up ownership: returns the GL name and leaves this buffer empty
    // without deleting the object, which now belongs to the caller (the
    // resource registry's adopt_buffer).
    uint32_t release_ownership();

    uint32_t get_id() const { return id_; }
    BufferType get_type() const { return type_; }
    size_t get_size() const { return size_; }
    BufferUsage get_usage() const { return usage_; }
    bool is_valid() const { return id_ != 0; }

  private:
    void delete_object_();

    uint32_t id_ = 0;
    BufferType type_ = BufferType::Vertex;
    size_t size_ = 0;
    BufferUsage usage_ = BufferUsage::Static;
};

}  // namespace slv
