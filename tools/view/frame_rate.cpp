/*
 * Keeps the durations of recent frames of one kind and derives the rate from them on request.
 */
#include "frame_rate.h"

namespace {

constexpr double kWindowSeconds = 1.0;

}  // namespace

void FrameRate::add(double now, double seconds, bool preview) {
    if (preview != preview_) {
        frames_.clear();
        preview_ = preview;
    }
    frames_.push_back({now, seconds});
    while (frames_.size() > 1 && frames_.front().end < now - kWindowSeconds) {
        frames_.pop_front();
    }
    last_seconds_ = seconds;
}

double FrameRate::frames_per_second() const {
    double total = 0.0;
    for (const Frame& frame : frames_) {
        total += frame.seconds;
    }
    // Divides by summed frame time, not the window length: two frames of 0.05 s give 20.
    return total > 0.0 ? static_cast<double>(frames_.size()) / total : 0.0;
}
