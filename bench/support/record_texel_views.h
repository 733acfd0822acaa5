#pragma once

// Texel views of the record buffers bound at their storage bindings (BVH
// nodes, triangles and attributes, materials, lights, emitter slots), bound
// where the ray tracer binds its own views of them (RayTracer::
// kBvhNodeTexelUnit and the others) for the dispatches a benchmark issues
// itself: the ray tracer unbinds its views after its own dispatch, while its
// storage buffers stay bound.

#include "resource/gpu_handle.h"

namespace slv::bench {

class RecordTexelViews {
  public:
    // Views of what is bound now; none for a binding without a buffer (or
    // with an empty one).
    RecordTexelViews();
    ~RecordTexelViews();
    RecordTexelViews(const RecordTexelViews&) = delete;
    RecordTexelViews& operator=(const RecordTexelViews&) = delete;

  private:
    static constexpr int kViews = 6;
    TextureHandle views_[kViews];  // made and released through the registry
};

}  // namespace slv::bench
