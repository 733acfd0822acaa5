#pragma once

#include <deque>

// Frame times of the last second, for the title. Preview frames and
// full-size frames take very different times, so a switch between them
// starts the measurement over instead of averaging the two.
class FrameRate {
  public:
    // A frame that took `seconds` ended at `now`.
    void add(double now, double seconds, bool preview);

    // Frames a second over the frames that ended in the last second (at
    // least the last frame); 0 before the first.
    double frames_per_second() const;
    double last_frame_ms() const { return last_seconds_ * 1000.0; }
    bool preview() const { return preview_; }

  private:
    struct Frame {
        double end;
        double seconds;
    };
    std::deque<Frame> frames_;
    double last_seconds_ = 0.0;
    bool preview_ = false;
};
