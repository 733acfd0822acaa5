#include "resource/resource_manager.h"

#include <algorithm>

#include <glm/glm.hpp>

#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

// The registry's own format table: no half-float formats and no RGB32F, which
// fall back to RGBA8 like any unknown value.
GlTextureFormat registry_texture_format(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8:
        case TextureFormat::RG8:
        case TextureFormat::RGB8:
        case TextureFormat::RGBA8:
        case TextureFormat::R32F:
        case TextureFormat::RG32F:
        case TextureFormat::RGBA32F:
        case TextureFormat::Depth24Stencil8:
            return gl_texture_format(format);
        case TextureFormat::R16F:
        case TextureFormat::RG16F:
        case TextureFormat::RGB16F:
        case TextureFormat::RGBA16F:
        case TextureFormat::RGB32F:
            break;
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

// Magnification knows only nearest and linear; the mipmap variants choose by
// their first word.
GLenum registry_mag_filter(TextureFilter filter) {
    switch (filter) {
        case TextureFilter::Nearest:
        case TextureFilter::NearestMipmapNearest:
        case TextureFilter::NearestMipmapLinear:
            return GL_NEAREST;
        case TextureFilter::Linear:
        case TextureFilter::LinearMipmapNearest:
        case TextureFilter::LinearMipmapLinear:
            break;
    }
    return GL_LINEAR;
}

}  // namespace

ResourceManager& ResourceManager::instance() {
    static ResourceManager manager;
    return manager;
}

ResourceManager::~ResourceManager() { release(); }

bool ResourceManager::initialize() {
    if (initialized_) {
        SLV_WARN("ResourceManager already initialized");
        return true;
    }
    initialized_ = true;
    SLV_INFO("ResourceManager initialized successfully");
    return true;
}

void ResourceManager::release() {
    if (!initialized_) {
        return;
    }
    SLV_INFO("Releasing ResourceManager resources...");
    for (const auto& [handle, texture] : textures_) {
        glDeleteTextures(1, &texture.id);
    }
    textures_.clear();
    for (const auto& [handle, buffer] : buffers_) {
        glDeleteBuffers(1, &buffer.id);
    }
    buffers_.clear();
    for (const auto& [handle, framebuffer] : framebuffers_) {
        glDeleteFramebuffers(1, &framebuffer.id);
    }
    framebuffers_.clear();
    initialized_ = false;
    SLV_INFO("ResourceManager released");
}

// ---------------------------------------------------------------- buffers

uint32_t ResourceManager::create_buffer(const BufferDescription& desc) {
    const GLenum target = gl_buffer_target(desc.type);
    GLuint id = 0;
    glGenBuffers(1, &id);
    glBindBuffer(target, id);
    glBufferData(target, static_cast<GLsizeiptr>(desc.size), desc.data,
                 gl_buffer_usage(desc.usage));
    glBindBuffer(target, 0);
    buffers_[id] = BufferResource{id, desc.type, desc.usage, desc.size};
    SLV_DEBUG("Buffer created: " + std::to_string(id) + " size: " + std::to_string(desc.size));
    return id;
}

void ResourceManager::update_buffer(uint32_t handle, size_t offset, size_t size, const void* data) {
    const auto found = buffers_.find(handle);
    if (found == buffers_.end()) {
        SLV_ERROR("Attempting to update unknown buffer: " + std::to_string(handle));
        return;
    }
    // The engine queries no GL errors, so a range OpenGL would reject is
    // refused here with a message instead of failing silently.
    const size_t buffer_size = found->second.size;
    if (offset > buffer_size || size > buffer_size - offset) {
        SLV_ERROR("Buffer update out of bounds: " + std::to_string(handle));
        return;
    }
    const GLenum target = gl_buffer_target(found->second.type);
    glBindBuffer(target, handle);
    glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    glBindBuffer(target, 0);
}

void ResourceManager::bind_buffer(uint32_t handle, uint32_t binding) {
    const auto found = buffers_.find(handle);
    if (found == buffers_.end()) {
        SLV_ERROR("Attempting to bind unknown buffer: " + std::to_string(handle));
        return;
    }
    switch (found->second.type) {
        case BufferType::Uniform:
            glBindBufferBase(GL_UNIFORM_BUFFER, binding, handle);
            return;
        case BufferType::Storage:
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, handle);
            return;
        default:
            SLV_ERROR("Buffer type not supported for bind_buffer");
            return;
    }
}

void ResourceManager::destroy_buffer(uint32_t handle) {
    if (buffers_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown buffer: " + std::to_string(handle));
        return;
    }
    glDeleteBuffers(1, &handle);
    SLV_DEBUG("Buffer destroyed: " + std::to_string(handle));
}

bool ResourceManager::is_buffer_valid(uint32_t handle) const { return buffers_.count(handle) != 0; }

// ---------------------------------------------------------------- textures

uint32_t ResourceManager::create_texture(const TextureDescription& desc) {
    const GlTextureFormat gl = registry_texture_format(desc.format);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internal_format),
                 static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height), 0,
                 gl.pixel_format, gl.pixel_type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    static_cast<GLint>(gl_texture_filter(desc.filter)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    static_cast<GLint>(registry_mag_filter(desc.filter)));
    const auto wrap = static_cast<GLint>(gl_texture_wrap(desc.wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (desc.generate_mipmaps) {
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_[id] = TextureResource{id, desc.width, desc.height, desc.format};
    SLV_DEBUG("Texture created: " + std::to_string(id));
    return id;
}

uint32_t ResourceManager::create_texture(uint32_t width, uint32_t height, TextureFormat format) {
    TextureDescription desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.filter = TextureFilter::Linear;
    desc.wrap = TextureWrap::ClampToEdge;
    desc.generate_mipmaps = false;
    return create_texture(desc);
}

uint32_t ResourceManager::create_texture(const std::string& path) {
    Texture texture;
    if (!texture.load_from_file(path, true)) {
        SLV_ERROR("Failed to load texture: " + path);
        return 0;
    }
    const TextureResource record{texture.get_id(), texture.get_width(), texture.get_height(),
                                 texture.get_format()};
    // From here on the registry owns the GL texture; the temporary must not
    // delete it when it goes out of scope.
    texture.release_ownership();
    textures_[record.id] = record;
    return record.id;
}

void ResourceManager::destroy_texture(uint32_t handle) {
    if (textures_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown texture: " + std::to_string(handle));
        return;
    }
    glDeleteTextures(1, &handle);
    SLV_DEBUG("Texture destroyed: " + std::to_string(handle));
}

bool ResourceManager::is_texture_valid(uint32_t handle) const {
    return textures_.count(handle) != 0;
}

bool ResourceManager::is_framebuffer_valid(uint32_t handle) const {
    return framebuffers_.count(handle) != 0;
}

void ResourceManager::bind_image_texture(uint32_t texture, uint32_t unit, bool read, bool write) {
    GLenum access = GL_READ_ONLY;
    if (read && write) {
        access = GL_READ_WRITE;
    } else if (write) {
        access = GL_WRITE_ONLY;
    }
    glBindImageTexture(unit, texture, 0, GL_FALSE, 0, access, GL_RGBA32F);
}

void ResourceManager::bind_texture_to_unit(uint32_t texture, uint32_t unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// ---------------------------------------------------------------- framebuffers

uint32_t ResourceManager::create_framebuffer(const FramebufferDescription& desc) {
    GLint max_attachments = 0;
    GLint max_draw_buffers = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max_attachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max_draw_buffers);
    const auto limit = static_cast<uint32_t>(std::min(max_attachments, max_draw_buffers));
    if (desc.color_attachment_count > limit) {
        SLV_ERROR("Too many color attachments: " + std::to_string(desc.color_attachment_count) +
                  " (at most " + std::to_string(limit) + ")");
        return 0;
    }

    GLuint id = 0;
    glGenFramebuffers(1, &id);
    glBindFramebuffer(GL_FRAMEBUFFER, id);

    TextureDescription attachment;
    attachment.width = desc.width;
    attachment.height = desc.height;
    attachment.format = TextureFormat::RGBA32F;
    attachment.filter = TextureFilter::Nearest;
    attachment.wrap = TextureWrap::ClampToEdge;
    attachment.generate_mipmaps = false;

    std::vector<uint32_t> colors;
    std::vector<GLenum> draw_buffers;
    for (uint32_t i = 0; i < desc.color_attachment_count; ++i) {
        const uint32_t texture = create_texture(attachment);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, texture, 0);
        colors.push_back(texture);
        draw_buffers.push_back(GL_COLOR_ATTACHMENT0 + i);
    }
    uint32_t depth = 0;
    if (desc.has_depth) {
        attachment.format = TextureFormat::Depth24Stencil8;
        depth = create_texture(attachment);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth,
                               0);
    }
    if (!draw_buffers.empty()) {
        glDrawBuffers(static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
    }

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        SLV_ERROR("Framebuffer is not complete!");
        delete_framebuffer_(id, colors, depth);
        return 0;
    }
    framebuffers_[id] = FramebufferResource{id, desc.width, desc.height, colors, depth};
    SLV_DEBUG("Framebuffer created: " + std::to_string(id));
    return id;
}

void ResourceManager::destroy_framebuffer(uint32_t handle) {
    const auto found = framebuffers_.find(handle);
    if (found == framebuffers_.end()) {
        SLV_WARN("Attempting to destroy unknown framebuffer: " + std::to_string(handle));
        return;
    }
    const FramebufferResource record = found->second;
    framebuffers_.erase(found);
    delete_framebuffer_(record.id, record.color_attachments, record.depth_attachment);
    SLV_DEBUG("Framebuffer destroyed: " + std::to_string(handle));
}

void ResourceManager::delete_framebuffer_(uint32_t framebuffer, const std::vector<uint32_t>& colors,
                                          uint32_t depth) {
    for (const uint32_t color : colors) {
        destroy_texture(color);
    }
    if (depth != 0) {
        destroy_texture(depth);
    }
    glDeleteFramebuffers(1, &framebuffer);
}

uint32_t ResourceManager::get_framebuffer_color_attachment(uint32_t handle, uint32_t index) {
    const FramebufferResource* framebuffer = find_framebuffer(handle);
    if (framebuffer == nullptr) {
        SLV_ERROR("Invalid framebuffer handle: " + std::to_string(handle));
        return 0;
    }
    if (index >= framebuffer->color_attachments.size()) {
        SLV_ERROR("Color attachment index out of range: " + std::to_string(index));
        return 0;
    }
    return framebuffer->color_attachments[index];
}

uint32_t ResourceManager::get_framebuffer_depth_attachment(uint32_t handle) {
    const FramebufferResource* framebuffer = find_framebuffer(handle);
    if (framebuffer == nullptr) {
        SLV_ERROR("Invalid framebuffer handle: " + std::to_string(handle));
        return 0;
    }
    return framebuffer->depth_attachment;
}

// ---------------------------------------------------------------- vertex arrays

uint32_t ResourceManager::create_vertex_array() {
    GLuint id = 0;
    glGenVertexArrays(1, &id);
    SLV_DEBUG("Vertex array created: " + std::to_string(id));
    return id;
}

void ResourceManager::destroy_vertex_array(uint32_t handle) {
    glDeleteVertexArrays(1, &handle);
    SLV_DEBUG("Vertex array destroyed: " + std::to_string(handle));
}

// ---------------------------------------------------------------- inspection

const ResourceManager::TextureResource* ResourceManager::find_texture(uint32_t handle) const {
    const auto found = textures_.find(handle);
    return found == textures_.end() ? nullptr : &found->second;
}

const ResourceManager::BufferResource* ResourceManager::find_buffer(uint32_t handle) const {
    const auto found = buffers_.find(handle);
    return found == buffers_.end() ? nullptr : &found->second;
}

const ResourceManager::FramebufferResource* ResourceManager::find_framebuffer(
    uint32_t handle) const {
    const auto found = framebuffers_.find(handle);
    return found == framebuffers_.end() ? nullptr : &found->second;
}

}  // namespace slv
