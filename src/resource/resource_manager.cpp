// The registry's tables, one section a kind of object (buffers, textures
// and texture arrays, framebuffers, vertex arrays, samplers and the wrappers
// handed over), each with its create, destroy and query operations. Over 400
// lines because five tables live here; what builds composite objects has
// files of its own (texture_array_builder, framebuffer_builder).
#include "resource/resource_manager.h"

#include <string>
#include <utility>

#include "resource/framebuffer_builder.h"
#include "resource/texture_array_builder.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/process_exit.h"

namespace slv {

namespace {

// Once the process exits, objects are forgotten instead of deleted.
bool gl_is_gone() { return ProcessExit::started(); }

}  // namespace

namespace detail {

// Entry point for code that knows only a kind and a name. resource_manager.h itself includes
// gpu_handle.h, so a handle could not call the class directly without a circular include.
void destroy_registered(GpuObjectKind kind, uint32_t name) {
    ResourceManager::instance().destroy(kind, name);
}

}  // namespace detail

// The function-local static is initialised on the first call, once even when threads race for it.
// What is static is the pointer, so exit destroys no registry object.
ResourceManager& ResourceManager::instance() {
    // Never destroyed (see the header): it outlives every handle.
    static ResourceManager* const manager = new ResourceManager();
    return *manager;
}

// Runs inside the first instance() call, so before any object can be recorded; gl_is_gone() later
// asks the same ProcessExit.
ResourceManager::ResourceManager() { ProcessExit::watch(); }

// Sets up no GL state and gates no other operation: create_* works without it. The flag only
// decides whether release() deletes anything.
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
    // The tables stay filled here, so a handle that goes later still finds its entry and is
    // forgotten without a warning.
    if (gl_is_gone()) {
        initialized_ = false;
        return;
    }
    SLV_INFO("Releasing ResourceManager resources...");
    delete_everything_();
    initialized_ = false;
    SLV_INFO("ResourceManager released");
}

// Framebuffer attachments are entries of the texture table and go with it.
void ResourceManager::delete_everything_() {
    // Attachment textures are deleted in this loop, which is why the framebuffer loop below calls
    // GL directly and does not go through FramebufferBuilder::tear_down: their records are already
    // gone by then.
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
    for (const uint32_t vertex_array : vertex_arrays_) {
        glDeleteVertexArrays(1, &vertex_array);
    }
    vertex_arrays_.clear();
    for (const uint32_t sampler : samplers_) {
        glDeleteSamplers(1, &sampler);
    }
    samplers_.clear();
}

void ResourceManager::destroy(GpuObjectKind kind, uint32_t handle) {
    // There is no default case, so a kind added to GpuObjectKind needs a case here, or destroying
    // it would silently do nothing. Texture also covers texture arrays and buffer textures, which
    // live in the same table.
    switch (kind) {
        case GpuObjectKind::Texture:
            destroy_texture(handle);
            return;
        case GpuObjectKind::Buffer:
            destroy_buffer(handle);
            return;
        case GpuObjectKind::Framebuffer:
            destroy_framebuffer(handle);
            return;
        case GpuObjectKind::VertexArray:
            destroy_vertex_array(handle);
            return;
        case GpuObjectKind::Sampler:
            destroy_sampler(handle);
            return;
    }
}

// ---------------------------------------------------------------- buffers

uint32_t ResourceManager::create_buffer(const BufferDescription& desc) {
    const GLenum target = gl_buffer_target(desc.type);
    GLuint id = 0;
    glGenBuffers(1, &id);
    glBindBuffer(target, id);
    // Allocates and fills in one step; with null data the storage exists but its contents are
    // undefined until update_buffer writes them.
    glBufferData(target, static_cast<GLsizeiptr>(desc.size), desc.data,
                 gl_buffer_usage(desc.usage));
    // Leaves the target unbound, so whatever the caller had bound there before the call has to be
    // bound again.
    glBindBuffer(target, 0);
    // The recorded size is what update_buffer checks ranges against and write_buffer compares, so
    // storage must not be resized behind the registry's back.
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
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
    // offset + size that could overflow. In a 64-byte buffer, offset 60 with size 8 is refused
    // because 8 > 4, while offset 56 with size 8 just fits.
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
    // The recorded type picks the indexed target, and only uniform and storage buffers are given
    // one here. The two targets number their binding points separately, so binding 0 can hold one
    // of each.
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
    // Erasing doubles as the lookup: a second destroy of the same handle gets 0 back and stops
    // before GL. The record goes first, so it is dropped during process exit as well.
    if (buffers_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown buffer: " + std::to_string(handle));
        return;
    }
    if (gl_is_gone()) {
        return;
    }
    glDeleteBuffers(1, &handle);
    SLV_DEBUG("Buffer destroyed: " + std::to_string(handle));
}

// Asks the table, not OpenGL: a live buffer created outside the registry counts as unknown until
// adopt_buffer records it.
bool ResourceManager::is_buffer_valid(uint32_t handle) const { return buffers_.count(handle) != 0; }

void ResourceManager::write_buffer(BufferHandle& buffer, const BufferDescription& desc) {
    const BufferResource* record = find_buffer(buffer.get());
    // Only the size decides. With 256 bytes recorded and 256 wanted, the name and its bindings
    // survive, and the type and usage in desc are ignored; with 512 wanted, the buffer is
    // replaced. A rewrite reads desc.size bytes from desc.data, so data must not be null there,
    // unlike on creation.
    if (record != nullptr && record->size == desc.size) {
        if (desc.size > 0) {
            update_buffer(buffer.get(), 0, desc.size, desc.data);
        }
        return;
    }
    // The old buffer goes before the new one is allocated, so the registry never holds both. This
    // erases the entry record points to, so record must not be read from here on. Bindings and
    // buffer textures made for the old buffer have to be made again.
    buffer.reset();
    buffer = BufferHandle(create_buffer(desc));
}

// ---------------------------------------------------------------- textures

uint32_t ResourceManager::create_texture(const TextureDescription& desc) {
    const GlTextureFormat gl = registry_gl_texture_format(desc.format);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Only level 0 is allocated, and the null pointer uploads nothing: the texels are undefined
    // until something renders or writes to them.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internal_format),
                 static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height), 0,
                 gl.pixel_format, gl.pixel_type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    static_cast<GLint>(gl_texture_filter(desc.filter)));
    // Needs its own mapping because OpenGL accepts only nearest or linear for magnification, while
    // a minification filter may also choose between mip levels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    static_cast<GLint>(registry_gl_mag_filter(desc.filter)));
    const auto wrap = static_cast<GLint>(gl_texture_wrap(desc.wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    // Allocates the levels below level 0. A minification filter that reads mip levels finds the
    // texture incomplete without them. Since level 0 is still undefined, the levels must be
    // generated again once it has contents.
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
    // Has to be set explicitly, since a default TextureDescription repeats.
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
    // Moving hands the GL name to the table; otherwise the local wrapper would still own the
    // texture when it goes out of scope.
    return adopt_texture(std::move(texture));
}

void ResourceManager::destroy_texture(uint32_t handle) {
    // Works for 2D textures, arrays and buffer textures alike, as glDeleteTextures takes a name
    // without a target.
    if (textures_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown texture: " + std::to_string(handle));
        return;
    }
    if (gl_is_gone()) {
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
    // Read-only is also the result when neither flag is set.
    GLenum access = GL_READ_ONLY;
    if (read && write) {
        access = GL_READ_WRITE;
    } else if (write) {
        access = GL_WRITE_ONLY;
    }
    // Binds mip level 0, and a single layer (0) because layered is GL_FALSE. The format is fixed
    // at RGBA32F, so the texture needs 16-byte texels and the shader's image a matching layout.
    // The name is not looked up in the table.
    glBindImageTexture(unit, texture, 0, GL_FALSE, 0, access, GL_RGBA32F);
}

void ResourceManager::bind_texture_to_unit(uint32_t texture, uint32_t unit) {
    // Unit `unit` stays active afterwards, unlike in bind_buffer_texture, so a later glBindTexture
    // lands on it unless the caller switches units.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// ---------------------------------------------------------------- buffer textures

uint32_t ResourceManager::create_buffer_texture(uint32_t buffer) {
    // One RGBA32UI texel: four channels of 4 bytes each.
    constexpr GLint64 kTexelBytes = 16;
    GLint64 size = 0;
    // For name 0 the query is skipped and size stays 0, which the check below refuses.
    if (buffer != 0) {
        glBindBuffer(GL_TEXTURE_BUFFER, buffer);
        // The size comes from OpenGL and not from buffers_, so a buffer the registry never
        // recorded can be viewed too.
        glGetBufferParameteri64v(GL_TEXTURE_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
    }
    GLint max_texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &max_texels);
    const GLint64 texels = size / kTexelBytes;
    // A buffer of 4096 bytes gives 256 texels and passes if the driver's limit allows it; one of
    // 100 bytes leaves a remainder of 4 and is refused. Checking before glGenTextures means a
    // refusal has nothing to undo.
    if (size <= 0 || size % kTexelBytes != 0 || texels > max_texels) {
        SLV_ERROR("Cannot view a buffer of " + std::to_string(size) +
                  " bytes as a buffer texture of 16-byte texels (at most " +
                  std::to_string(max_texels) + " here)");
        return 0;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_BUFFER, id);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, buffer);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    // The cast loses nothing, because texels is positive and no larger than max_texels, a GLint.
    textures_[id] = TextureResource{id, static_cast<uint32_t>(texels), 1, TextureFormat::RGBA32F};
    SLV_DEBUG("Buffer texture created: " + std::to_string(id));
    return id;
}

void ResourceManager::bind_buffer_texture(uint32_t texture, uint32_t unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    glActiveTexture(GL_TEXTURE0);
}

// ---------------------------------------------------------------- texture arrays

uint32_t ResourceManager::create_texture_array(const TextureArrayDescription& desc) {
    if (desc.textures.empty()) {
        SLV_WARN("Creating empty texture array");
        return 0;
    }
    const TextureArrayBuilder::Array array = TextureArrayBuilder::build(desc);
    // A build that yields no name ends here, so the table gets no entry for it.
    if (array.id == 0) {
        return 0;
    }
    // Width and height are those the builder reports, not the ones in desc, which are not
    // consulted.
    textures_[array.id] =
        TextureResource{array.id, array.width, array.height, TextureFormat::RGBA8};
    SLV_DEBUG("Texture array created: " + std::to_string(array.id) +
              " layers: " + std::to_string(desc.textures.size()));
    return array.id;
}

void ResourceManager::destroy_texture_array(uint32_t handle) { destroy_texture(handle); }

// ---------------------------------------------------------------- framebuffers

uint32_t ResourceManager::create_framebuffer(const FramebufferDescription& desc) {
    // One description serves every attachment. Nearest filtering returns stored texels unblended,
    // and clamping keeps lookups past an edge from wrapping to the opposite side.
    TextureDescription attachment;
    attachment.format = TextureFormat::RGBA32F;
    attachment.filter = TextureFilter::Nearest;
    attachment.wrap = TextureWrap::ClampToEdge;
    attachment.generate_mipmaps = false;

    FramebufferLayout layout;
    layout.width = desc.width;
    layout.height = desc.height;
    // Makes one copy per attachment: a count of 3 gives three separate RGBA32F textures, and a
    // count of 0 an empty list.
    layout.color_attachments.assign(desc.color_attachment_count, attachment);
    layout.has_depth = desc.has_depth;
    layout.depth_attachment = attachment;
    return create_framebuffer(layout);
}

uint32_t ResourceManager::create_framebuffer(const FramebufferLayout& layout) {
    // The builder is handed the registry because the attachments are created as entries of its
    // texture table. Only the framebuffer's own record is added here, once the build has
    // succeeded.
    const FramebufferResource record = FramebufferBuilder::build(*this, layout);
    if (record.id == 0) {
        return 0;
    }
    framebuffers_[record.id] = record;
    SLV_DEBUG("Framebuffer created: " + std::to_string(record.id));
    return record.id;
}

void ResourceManager::destroy_framebuffer(uint32_t handle) {
    const auto found = framebuffers_.find(handle);
    if (found == framebuffers_.end()) {
        SLV_WARN("Attempting to destroy unknown framebuffer: " + std::to_string(handle));
        return;
    }
    // Copied because erasing ends the life of the entry, while tear_down still needs the
    // attachment handles in it. It is called during process exit too, so any GL call in it depends
    // on the same exit check.
    const FramebufferResource record = found->second;
    framebuffers_.erase(found);
    FramebufferBuilder::tear_down(*this, record);
    if (!gl_is_gone()) {
        SLV_DEBUG("Framebuffer destroyed: " + std::to_string(handle));
    }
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
    // The framebuffer keeps ownership of the texture it returns; a caller that wraps it in an
    // owning handle would destroy it a second time.
    return framebuffer->color_attachments[index];
}

uint32_t ResourceManager::get_framebuffer_depth_attachment(uint32_t handle) {
    const FramebufferResource* framebuffer = find_framebuffer(handle);
    if (framebuffer == nullptr) {
        SLV_ERROR("Invalid framebuffer handle: " + std::to_string(handle));
        return 0;
    }
    // Here 0 without an error line is a normal answer: the framebuffer has no depth attachment.
    return framebuffer->depth_attachment;
}

// ---------------------------------------------------------------- vertex arrays

uint32_t ResourceManager::create_vertex_array() {
    GLuint id = 0;
    // Only reserves a name; the vertex array object comes into being when it is first bound, and
    // setting up its attributes is left to the caller.
    glGenVertexArrays(1, &id);
    vertex_arrays_.insert(id);
    SLV_DEBUG("Vertex array created: " + std::to_string(id));
    return id;
}

// Looked up like every other kind: deleting a name nobody recorded could
// delete whatever object OpenGL has since handed that name to.
void ResourceManager::destroy_vertex_array(uint32_t handle) {
    if (vertex_arrays_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown vertex array: " + std::to_string(handle));
        return;
    }
    if (gl_is_gone()) {
        return;
    }
    glDeleteVertexArrays(1, &handle);
    SLV_DEBUG("Vertex array destroyed: " + std::to_string(handle));
}

bool ResourceManager::is_vertex_array_valid(uint32_t handle) const {
    return vertex_arrays_.count(handle) != 0;
}

// ---------------------------------------------------------------- wrappers handed over

// An empty wrapper hands over name 0 and nothing is recorded.
uint32_t ResourceManager::adopt_texture(Texture&& texture) {
    // Everything is read before release_ownership(), which leaves the wrapper empty. Asking for
    // the name afterwards would no longer give the one to record.
    const TextureResource record{texture.get_id(), texture.get_width(), texture.get_height(),
                                 texture.get_format()};
    if (texture.release_ownership() != 0) {
        textures_[record.id] = record;
    }
    return record.id;
}

uint32_t ResourceManager::adopt_buffer(Buffer&& buffer) {
    // The size copied here lets update_buffer and write_buffer treat an adopted buffer just like
    // one from create_buffer.
    const BufferResource record{buffer.get_id(), buffer.get_type(), buffer.get_usage(),
                                buffer.get_size()};
    if (buffer.release_ownership() != 0) {
        buffers_[record.id] = record;
    }
    return record.id;
}

uint32_t ResourceManager::adopt_sampler(Sampler&& sampler) {
    // Samplers are kept as bare names, so there is nothing else to save before the wrapper is
    // emptied.
    const uint32_t id = sampler.release_ownership();
    if (id != 0) {
        samplers_.insert(id);
    }
    return id;
}

void ResourceManager::destroy_sampler(uint32_t handle) {
    if (samplers_.erase(handle) == 0) {
        SLV_WARN("Attempting to destroy unknown sampler: " + std::to_string(handle));
        return;
    }
    if (!gl_is_gone()) {
        glDeleteSamplers(1, &handle);
    }
}

bool ResourceManager::is_sampler_valid(uint32_t handle) const {
    return samplers_.count(handle) != 0;
}

// ---------------------------------------------------------------- inspection

const ResourceManager::TextureResource* ResourceManager::find_texture(uint32_t handle) const {
    // The pointer refers to the table's own entry. An unordered_map keeps entries in place when
    // others are added, so it stays valid until this texture is destroyed or release() clears the
    // table; do not keep it beyond that.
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

size_t ResourceManager::object_count() const {
    // Attachments count as textures of their own: a framebuffer with two colour textures and a
    // depth texture adds 4, one framebuffer and three textures.
    return textures_.size() + buffers_.size() + framebuffers_.size() + vertex_arrays_.size() +
           samplers_.size();
}

}  // namespace slv
