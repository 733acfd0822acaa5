#pragma once

#include <cstdint>

#include "resource/gpu_handle.h"

namespace slv {

// The ray-tracing program's queue of the frame's pixels: one counter in a
// storage buffer, the queue position of the next pixel to take, which every
// invocation takes from (atomicAdd) until the frame's pixels are gone. Each
// dispatch starts it at 0.
class PixelQueue {
  public:
    static constexpr uint32_t kBinding = 8;  // storage buffer binding of the counter

    // Needs a current GL context; false (and one error line) when the buffer
    // cannot be made.
    bool create();
    // Sets the counter to 0 for the next dispatch, after every earlier
    // dispatch's atomics on it, and binds it.
    void restart() const;
    void release();

    bool is_created() const { return buffer_.get() != 0; }

  private:
    BufferHandle buffer_;
};

}  // namespace slv
