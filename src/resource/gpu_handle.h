#pragma once

#include <cstdint>
#include <utility>

namespace slv {

// The kinds of GL object the resource registry creates and records.
enum class GpuObjectKind : uint32_t {
    Texture = 0,  // 2D textures and texture arrays (one table)
    Buffer = 1,
    Framebuffer = 2,  // with its attachment textures
    VertexArray = 3,
    Sampler = 4,
};

namespace detail {
// Destroys a registered object through the registry (resource_manager.cpp).
void destroy_registered(GpuObjectKind kind, uint32_t name);
}  // namespace detail

// Exclusive ownership of one object recorded in the resource registry: the
// way engine code holds the GL objects it creates. The handle destroys its
// object through the registry when it goes (destructor, reset, assignment),
// so the registry's record and the GL object end together and nothing is
// freed by hand. Move-only; a moved-from or default handle is empty (name 0)
// and makes no call at all, so it can be built and destroyed without a
// context. Code that only uses an object takes its name (get()).
template <GpuObjectKind Kind>
class GpuHandle {
  public:
    GpuHandle() = default;
    // Takes over `name`, which the registry created (create_* or adopt_*).
    explicit GpuHandle(uint32_t name) noexcept : name_(name) {}
    GpuHandle(GpuHandle&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    // Destroys this handle's object first, then takes over the other's.
    GpuHandle& operator=(GpuHandle&& other) noexcept {
        if (&other != this) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GpuHandle(const GpuHandle&) = delete;
    GpuHandle& operator=(const GpuHandle&) = delete;
    ~GpuHandle() { reset(); }

    // Destroys the object (if any); the handle is empty afterwards.
    void reset() noexcept {
        if (name_ != 0) {
            detail::destroy_registered(Kind, std::exchange(name_, 0));
        }
    }

    uint32_t get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

  private:
    uint32_t name_ = 0;
};

using TextureHandle = GpuHandle<GpuObjectKind::Texture>;
using BufferHandle = GpuHandle<GpuObjectKind::Buffer>;
using FramebufferHandle = GpuHandle<GpuObjectKind::Framebuffer>;
using VertexArrayHandle = GpuHandle<GpuObjectKind::VertexArray>;
using SamplerHandle = GpuHandle<GpuObjectKind::Sampler>;

}  // namespace slv
