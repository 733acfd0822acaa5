/*
 * Keeps a single 32-bit counter in a storage buffer, made once by create and set back to 0 by
 * restart before each dispatch.
 */
#include "core/pixel_queue.h"

#include "resource/resource_manager.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

bool PixelQueue::create() {
    BufferDescription description{};
    description.type = BufferType::Storage;
    description.usage = BufferUsage::Dynamic;
    description.size = sizeof(uint32_t);
    const uint32_t zero = 0;
    // The data pointer refers to a local, which outlives the create_buffer call below.
    description.data = &zero;
    buffer_ = BufferHandle(ResourceManager::instance().create_buffer(description));
    if (!is_created()) {
        SLV_ERROR("Failed to create the ray tracer's pixel queue");
        return false;
    }
    return true;
}

void PixelQueue::restart() const {
    // Without a buffer nothing is written or bound, so callers must check the result of create().
    if (!is_created()) {
        return;
    }
    // The last dispatch's atomics are shader writes: a buffer update waits
    // for them only behind this barrier.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const uint32_t zero = 0;
    auto& resources = ResourceManager::instance();
    resources.update_buffer(buffer_.get(), 0, sizeof(zero), &zero);
    resources.bind_buffer(buffer_.get(), kBinding);
}

// Leaves is_created() false, so restart() does nothing until create() succeeds again.
void PixelQueue::release() { buffer_.reset(); }

}  // namespace slv
