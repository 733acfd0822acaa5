#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resource/buffer.h"
#include "resource/texture.h"

namespace slv {

// What create_buffer allocates; the caller fills every field.
struct BufferDescription {
    BufferType type = BufferType::Vertex;
    BufferUsage usage = BufferUsage::Static;
    size_t size = 0;
    const void* data = nullptr;  // initial contents, or null for undefined contents
};

// What create_texture allocates; one filter and one wrap value serve both
// directions.
struct TextureDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    TextureFilter filter = TextureFilter::Linear;
    TextureWrap wrap = TextureWrap::Repeat;
    bool generate_mipmaps = false;
};

// Source textures of a 2D array texture, one per layer in layer order. The
// array is always RGBA8 with the size of its first texture, so width, height
// and format are not consulted. Nearest gives nearest filtering and
// ClampToEdge clamped wrapping; every other value gives linear / repeat.
struct TextureArrayDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    TextureFilter filter = TextureFilter::Linear;
    TextureWrap wrap = TextureWrap::Repeat;
    std::vector<std::shared_ptr<Texture>> textures;
};

// A framebuffer with `color_attachment_count` RGBA32F colour textures and an
// optional depth-stencil texture, all width x height.
struct FramebufferDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_depth = false;
    uint32_t color_attachment_count = 0;
};

// The process-wide registry through which passes and meshes create and
// destroy their GL objects. A handle is the object's own GL name (0: none).
// Textures and texture arrays share one table; buffers and framebuffers have
// one each; vertex arrays are created and deleted here but not recorded.
class ResourceManager {
  public:
    struct TextureResource {
        uint32_t id = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        TextureFormat format = TextureFormat::RGBA8;  // as requested; RGBA8 for arrays
    };

    struct BufferResource {
        uint32_t id = 0;
        BufferType type = BufferType::Vertex;
        BufferUsage usage = BufferUsage::Static;
        size_t size = 0;
    };

    struct FramebufferResource {
        uint32_t id = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint32_t> color_attachments;  // texture handles, in attachment order
        uint32_t depth_attachment = 0;            // texture handle, 0 when there is none
    };

    static ResourceManager& instance();

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    bool initialize();
    // Deletes every registered object, but only after initialize(): without it
    // the owners release their own objects.
    void release();

    // Buffers.
    uint32_t create_buffer(const BufferDescription& desc);
    void update_buffer(uint32_t handle, size_t offset, size_t size, const void* data);
    void bind_buffer(uint32_t handle, uint32_t binding);
    void destroy_buffer(uint32_t handle);
    bool is_buffer_valid(uint32_t handle) const;

    // Textures.
    uint32_t create_texture(const TextureDescription& desc);
    // Linear filtering, clamp-to-edge wrapping, no mipmaps.
    uint32_t create_texture(uint32_t width, uint32_t height, TextureFormat format);
    // Loads an image file (flipped, mipmapped); the registry owns the result.
    uint32_t create_texture(const std::string& path);
    void destroy_texture(uint32_t handle);
    bool is_texture_valid(uint32_t handle) const;
    bool is_framebuffer_valid(uint32_t handle) const;
    void bind_image_texture(uint32_t texture, uint32_t unit, bool read, bool write);
    void bind_texture_to_unit(uint32_t texture, uint32_t unit);

    // Texture arrays (entries of the texture table).
    uint32_t create_texture_array(const TextureArrayDescription& desc);
    void destroy_texture_array(uint32_t handle);

    // Framebuffers with their attachment textures.
    uint32_t create_framebuffer(const FramebufferDescription& desc);
    void destroy_framebuffer(uint32_t handle);
    uint32_t get_framebuffer_color_attachment(uint32_t handle, uint32_t index);
    uint32_t get_framebuffer_depth_attachment(uint32_t handle);

    // Vertex arrays (not recorded).
    uint32_t create_vertex_array();
    void destroy_vertex_array(uint32_t handle);

    // Inspection: the records and the size of each table, so that a caller can
    // prove it left nothing behind. The find_* operations return null for an
    // unknown handle.
    const TextureResource* find_texture(uint32_t handle) const;
    const BufferResource* find_buffer(uint32_t handle) const;
    const FramebufferResource* find_framebuffer(uint32_t handle) const;
    size_t texture_count() const { return textures_.size(); }
    size_t buffer_count() const { return buffers_.size(); }
    size_t framebuffer_count() const { return framebuffers_.size(); }
    bool is_initialized() const { return initialized_; }

  private:
    ResourceManager() = default;
    ~ResourceManager();

    void delete_framebuffer_(uint32_t framebuffer, const std::vector<uint32_t>& colors,
                             uint32_t depth);
    bool upload_array_layer_(const Texture& source, uint32_t layer, uint32_t width,
                             uint32_t height);

    std::unordered_map<uint32_t, TextureResource> textures_;
    std::unordered_map<uint32_t, BufferResource> buffers_;
    std::unordered_map<uint32_t, FramebufferResource> framebuffers_;
    bool initialized_ = false;
};

}  // namespace slv
