#pragma once

// An RGBA32F texture a renderer traces into instead of the window, read back
// as linear radiance.

#include <cstdint>
#include <vector>

namespace slv::bench {

class TargetTexture {
  public:
    TargetTexture(uint32_t width, uint32_t height);
    ~TargetTexture();
    TargetTexture(const TargetTexture&) = delete;
    TargetTexture& operator=(const TargetTexture&) = delete;

    uint32_t name() const { return name_; }
    // Level 0 as RGBA floats, row 0 at the bottom.
    std::vector<float> read() const;

  private:
    uint32_t width_;
    uint32_t height_;
    uint32_t name_ = 0;
};

}  // namespace slv::bench
