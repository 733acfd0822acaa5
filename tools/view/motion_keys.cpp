/*
 * Turns key events into held time: press() and release() record state between frames, then
 * advance() converts it to seconds, resets it and subtracts opposite keys.
 */
#include "motion_keys.h"

#include <algorithm>

void MotionKeys::press(Key key) {
    State& state = keys_[key];
    if (!state.down) {
        state.down = true;
        state.pressed_since_last_frame = true;
    }
}

void MotionKeys::release(Key key) {
    State& state = keys_[key];
    if (!state.down) {
        return;
    }
    state.down = false;
    if (state.pressed_since_last_frame) {
        ++state.taps;
        state.pressed_since_last_frame = false;
    }
}

void MotionKeys::release_all() {
    for (size_t key = 0; key < keys_.size(); ++key) {
        release(static_cast<Key>(key));
    }
}

bool MotionKeys::any_down() const {
    return std::any_of(keys_.begin(), keys_.end(), [](const State& s) { return s.down; });
}

double MotionKeys::held_seconds_(State& state, double interval) const {
    double held = 0.0;
    // A key pressed since the last frame and still down adds nothing yet; the next call counts it.
    if (state.down_at_last_frame) {
        held = interval;  // down all along, or until a release since
    } else if (state.taps > 0) {
        // Two taps in a 0.5 s frame give 0.2 s, cut to 0.15 below; in a 0.05 s frame, 0.05.
        held = std::min(kTapSeconds * state.taps, interval);
    }
    state.down_at_last_frame = state.down;
    state.pressed_since_last_frame = false;
    state.taps = 0;
    return std::min(held, kMaxStepSeconds);
}

glm::dvec3 MotionKeys::advance(double now) {
    // Negative `last_frame_` marks the first call; a clock stepping back gives 0.
    const double interval = last_frame_ < 0.0 ? 0.0 : std::max(0.0, now - last_frame_);
    last_frame_ = now;
    double held[kKeyCount];
    for (size_t key = 0; key < keys_.size(); ++key) {
        held[key] = held_seconds_(keys_[key], interval);
    }
    return {held[Right] - held[Left], held[Up] - held[Down], held[Forward] - held[Back]};
}
