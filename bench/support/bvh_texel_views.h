#pragma once

// Texel views of the BVH buffers bound at storage bindings 2 and 3, bound
// where the ray tracer binds its own (RayTracer::kBvhNodeTexelUnit and
// kBvhTriangleTexelUnit) for the dispatches a benchmark issues itself: the
// ray tracer unbinds its views after its own dispatch, while its storage
// buffers stay bound.

#include "resource/gpu_handle.h"

namespace slv::bench {

class BvhTexelViews {
  public:
    // Views of what is bound now; nothing when no BVH is bound.
    BvhTexelViews();
    ~BvhTexelViews();
    BvhTexelViews(const BvhTexelViews&) = delete;
    BvhTexelViews& operator=(const BvhTexelViews&) = delete;

  private:
    TextureHandle views_[2];  // made and released through the registry
};

}  // namespace slv::bench
