#pragma once

#include <array>
#include <cstddef>

#include <glm/glm.hpp>

// The movement keys of the viewer, fed by key events (so a tap between two
// frames is not lost) and read once a frame as how long each key was held.
//
// Events arrive when the frame loop polls, once a frame, so their own times
// say nothing about how long a key was down within a long frame. A key that
// was already down at the previous frame counts as held for the whole time
// since then; a key pressed and released between two frames counts as a tap
// of kTapSeconds. Either way no frame counts more than kMaxStepSeconds, so a
// frame of a second or two never turns into one long jump through a wall.
class MotionKeys {
  public:
    enum Key { Forward, Back, Left, Right, Down, Up, kKeyCount };

    // How long a tap counts as held: about a quick key press.
    static constexpr double kTapSeconds = 0.1;
    // The longest time one frame counts a key as held. Preview frames come
    // 10 to 25 times a second here (see kPreviewPixels in viewer.cpp), so
    // frames of up to 0.15 s move exactly as far as the key was held and only
    // slower ones are slowed down: a full-size frame of 1-2 s moves the
    // camera at most 0.375 units at the demos' speed, in a room of 4.
    static constexpr double kMaxStepSeconds = 0.15;

    void press(Key key);
    void release(Key key);
    // Releases every key (the window lost the focus).
    void release_all();

    // Seconds each direction was held since the previous call, as a signed
    // vector in the camera's axes: x right minus left, y up minus down,
    // z forward minus back. The first call only starts the clock.
    glm::dvec3 advance(double now);

    // Some key is down now.
    bool any_down() const;

  private:
    struct State {
        bool down = false;
        bool down_at_last_frame = false;
        bool pressed_since_last_frame = false;
        int taps = 0;  // presses and releases both since the last frame
    };

    double held_seconds_(State& state, double interval) const;

    std::array<State, kKeyCount> keys_{};
    double last_frame_ = -1.0;
};
