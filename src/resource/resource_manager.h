#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "resource/buffer.h"
#include "resource/gpu_handle.h"
#include "resource/sampler.h"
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

// A framebuffer of any attachment textures: one description per colour
// attachment, in attachment order, and optionally a depth-stencil one. Every
// attachment takes the layout's size (the descriptions' own sizes are not
// consulted).
struct FramebufferLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<TextureDescription> color_attachments;
    bool has_depth = false;
    TextureDescription depth_attachment;  // its format is always Depth24Stencil8
};

// The process-wide registry through which the engine creates and destroys
// its GL objects, and the record of every one of them. A handle is the
// object's own GL name (0: none). Textures and texture arrays share one
// table; buffers, framebuffers, vertex arrays and samplers have one each.
//
// Engine code holds what it creates here through the typed handles of
// resource/gpu_handle.h (TextureHandle(create_texture(...)) and so on),
// which destroy their object through the registry when they go; objects a
// wrapper built (a Buffer the BVH upload filled, a Texture or Sampler set up
// with the wrapper's operations) join the registry by adopt_*. The
// name-returning create_* and destroy_* operations remain for callers that
// manage names themselves.
//
// The registry is never destroyed: handles in objects with static storage
// may go at any point of the process's exit, and the registry must still be
// there to forget them. Once the process exits (util/process_exit.h) it
// makes no GL call at all.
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
    // the owners release their own objects. Handles whose objects it deleted
    // find them unknown afterwards.
    void release();

    // Buffers.
    uint32_t create_buffer(const BufferDescription& desc);
    void update_buffer(uint32_t handle, size_t offset, size_t size, const void* data);
    void bind_buffer(uint32_t handle, uint32_t binding);
    void destroy_buffer(uint32_t handle);
    bool is_buffer_valid(uint32_t handle) const;
    // Gives `buffer` the size and contents `desc` describes: rewritten in
    // place when its recorded size is already `desc.size`, otherwise (or when
    // it is empty) replaced by a new buffer, so the record stays true.
    void write_buffer(BufferHandle& buffer, const BufferDescription& desc);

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

    // Buffer textures (entries of the texture table): a view of the whole of
    // a buffer's storage as RGBA32UI texels of 16 bytes, for texelFetch on a
    // usamplerBuffer. The view shares the storage, so nothing is copied; it
    // is recorded with the texel count as its width, height 1 and RGBA32F
    // (the texel's size) as its format, and is made anew whenever its buffer
    // is replaced. 0, with one error line, for a buffer that is empty, not a
    // whole number of texels or more than the driver's buffer textures hold.
    uint32_t create_buffer_texture(uint32_t buffer);
    // Binds a buffer texture (0: none) to texture unit `unit`; the active
    // texture unit is left at unit 0.
    void bind_buffer_texture(uint32_t texture, uint32_t unit);

    // Texture arrays (entries of the texture table).
    uint32_t create_texture_array(const TextureArrayDescription& desc);
    void destroy_texture_array(uint32_t handle);

    // Framebuffers with their attachment textures.
    uint32_t create_framebuffer(const FramebufferDescription& desc);
    // The one framebuffer builder: attachments from the registry, draw
    // buffers for every colour attachment, completeness checked. On failure
    // it logs one error, leaves nothing behind and returns 0.
    uint32_t create_framebuffer(const FramebufferLayout& layout);
    void destroy_framebuffer(uint32_t handle);
    uint32_t get_framebuffer_color_attachment(uint32_t handle, uint32_t index);
    uint32_t get_framebuffer_depth_attachment(uint32_t handle);

    // Vertex arrays, recorded in a table of their own.
    uint32_t create_vertex_array();
    void destroy_vertex_array(uint32_t handle);
    bool is_vertex_array_valid(uint32_t handle) const;

    // Takes over the GL object a wrapper built and records it; the wrapper is
    // left empty. Returns the name (0, and nothing recorded, for an empty
    // wrapper); destroy it like any registered object of its kind.
    uint32_t adopt_texture(Texture&& texture);
    uint32_t adopt_buffer(Buffer&& buffer);
    uint32_t adopt_sampler(Sampler&& sampler);
    void destroy_sampler(uint32_t handle);
    bool is_sampler_valid(uint32_t handle) const;

    // Inspection: the records and the size of each table, so that a caller can
    // prove it left nothing behind. The find_* operations return null for an
    // unknown handle.
    const TextureResource* find_texture(uint32_t handle) const;
    const BufferResource* find_buffer(uint32_t handle) const;
    const FramebufferResource* find_framebuffer(uint32_t handle) const;
    size_t texture_count() const { return textures_.size(); }
    size_t buffer_count() const { return buffers_.size(); }
    size_t framebuffer_count() const { return framebuffers_.size(); }
    size_t vertex_array_count() const { return vertex_arrays_.size(); }
    size_t sampler_count() const { return samplers_.size(); }
    // Every recorded object of every kind.
    size_t object_count() const;
    bool is_initialized() const { return initialized_; }

    // Destroys a registered object of any kind (what a handle does).
    void destroy(GpuObjectKind kind, uint32_t handle);

  private:
    ResourceManager();
    // Never runs (see above); it would only drop the tables.
    ~ResourceManager() = default;

    void delete_everything_();

    std::unordered_map<uint32_t, TextureResource> textures_;
    std::unordered_map<uint32_t, BufferResource> buffers_;
    std::unordered_map<uint32_t, FramebufferResource> framebuffers_;
    std::unordered_set<uint32_t> vertex_arrays_;
    std::unordered_set<uint32_t> samplers_;
    bool initialized_ = false;
};

}  // namespace slv
