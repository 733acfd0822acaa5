/*
 * Manages the life of a single GL buffer object, with the name 0 standing for an empty buffer.
 * create() allocates the storage, update() rewrites part of it, and the bind calls look up the GL
 * target from the stored type. Moves, release() and release_ownership() all leave a name of 0
 * behind, which keeps an object from being deleted twice. Deletion goes through delete_object_().
 */
#include "resource/buffer.h"

#include <utility>

#include "util/gl.h"
#include "util/logger.h"
#include "util/process_exit.h"

namespace slv {

uint32_t gl_buffer_target(BufferType type) {
    switch (type) {
        case BufferType::Vertex:
            return GL_ARRAY_BUFFER;
        case BufferType::Index:
            return GL_ELEMENT_ARRAY_BUFFER;
        case BufferType::Uniform:
            return GL_UNIFORM_BUFFER;
        case BufferType::Storage:
            return GL_SHADER_STORAGE_BUFFER;
    }
    return GL_ARRAY_BUFFER;
}

uint32_t gl_buffer_usage(BufferUsage usage) {
    switch (usage) {
        case BufferUsage::Static:
            return GL_STATIC_DRAW;
        case BufferUsage::Dynamic:
            return GL_DYNAMIC_DRAW;
        case BufferUsage::Stream:
            return GL_STREAM_DRAW;
    }
    return GL_STATIC_DRAW;
}

Buffer::Buffer(Buffer&& other) noexcept
    : id_(other.id_), type_(other.type_), size_(other.size_), usage_(other.usage_) {
    // The source must forget the name, or its destructor would delete the object that now belongs
    // here.
    other.id_ = 0;
    other.size_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    // Without this check a self-move would release the buffer and then copy the emptied fields.
    if (&other == this) {
        return *this;
    }
    release();
    id_ = other.id_;
    type_ = other.type_;
    size_ = other.size_;
    usage_ = other.usage_;
    other.id_ = 0;
    other.size_ = 0;
    return *this;
}

Buffer::~Buffer() { delete_object_(); }

bool Buffer::create(BufferType type, size_t size, const void* data, BufferUsage usage) {
    if (id_ != 0) {
        SLV_INFO("Buffer already created, releasing old buffer");
        delete_object_();
    }
    type_ = type;
    size_ = size;
    usage_ = usage;

    const GLenum target = gl_buffer_target(type_);
    ProcessExit::watch();
    glGenBuffers(1, &id_);
    glBindBuffer(target, id_);
    // With null data the storage is allocated but its contents are undefined until update() writes
    // them.
    glBufferData(target, static_cast<GLsizeiptr>(size_), data, gl_buffer_usage(usage_));
    glBindBuffer(target, 0);
    SLV_INFO("Buffer created successfully");
    return true;
}

void Buffer::update(size_t offset, size_t size, const void* data) {
    if (id_ == 0) {
        SLV_ERROR("Cannot update invalid buffer");
        return;
    }
    // Written so that offset + size cannot wrap around and slip past the check.
    if (offset > size_ || size > size_ - offset) {
        SLV_ERROR("Buffer update out of bounds");
        return;
    }
    const GLenum target = gl_buffer_target(type_);
    glBindBuffer(target, id_);
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    glBindBuffer(target, 0);
}

void Buffer::bind() const {
    if (id_ == 0) {
        SLV_WARN("Attempting to bind invalid buffer");
        return;
    }
    glBindBuffer(gl_buffer_target(type_), id_);
}

// For Uniform and Storage buffers, as GL has no indexed binding points for the vertex and index
// targets.
void Buffer::bind_base(uint32_t index) const {
    if (id_ == 0) {
        SLV_WARN("Attempting to bind invalid buffer");
        return;
    }
    glBindBufferBase(gl_buffer_target(type_), index, id_);
}

// Clears the target whichever buffer is bound there, and works on an empty buffer too.
void Buffer::unbind() const { glBindBuffer(gl_buffer_target(type_), 0); }

// Type and usage keep their values; only the name and size are reset.
void Buffer::release() {
    delete_object_();
    size_ = 0;
}

uint32_t Buffer::release_ownership() {
    size_ = 0;
    return std::exchange(id_, 0);
}

// Once the process exits the object is left to the driver (util/process_exit.h).
void Buffer::delete_object_() {
    if (id_ != 0 && !ProcessExit::started()) {
        glDeleteBuffers(1, &id_);
    }
    // Cleared even when the deletion was skipped, so a further call does nothing.
    id_ = 0;
}

}  // namespace slv
