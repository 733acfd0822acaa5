#pragma once

// Times the ray-tracing dispatch of a renderer on its own: after a frame the
// renderer has drawn into a target, every image, storage buffer and uniform
// of the program is still bound, so dispatching the program again traces the
// same frame again with the program that traced it (the record buffers'
// texel views, which the ray tracer unbinds, are bound again by a
// RecordTexelViews; the pixel queue is restarted). Uniforms can be overridden for one
// dispatch, which switches parts of the program off (lights, emitter
// sampling, bounces).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace slv {
class PixelQueue;
class Renderer;
}  // namespace slv

namespace slv::bench {

// Wall and process CPU seconds of a piece of GPU work, timed up to glFinish.
struct GpuTime {
    double wall = 0.0;
    double cpu = 0.0;
    GpuTime& operator+=(const GpuTime& other);
};

// A uint or bool uniform of the ray-tracing program and the value it takes
// for one dispatch.
struct UniformOverride {
    std::string name;
    uint32_t value;
};

class TraceDispatch {
  public:
    // `renderer` must have rendered a frame into a target texture last.
    explicit TraceDispatch(const Renderer& renderer);

    // Dispatches the program once with `overrides` (restored afterwards) and
    // times it; false, with `error` naming the uniform, when the program has
    // no uniform of an override's name.
    bool time(const std::vector<UniformOverride>& overrides, GpuTime& time, std::string& error);

  private:
    uint32_t program_ = 0;
    const PixelQueue* pixel_queue_ = nullptr;  // the tracer's, restarted before each dispatch
    uint32_t groups_x_ = 0;
    uint32_t groups_y_ = 0;
};

// Times `work` up to glFinish (the queue drained before it starts).
GpuTime time_gpu(const std::function<void()>& work);

}  // namespace slv::bench
