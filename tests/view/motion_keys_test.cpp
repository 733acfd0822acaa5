// How long the viewer counts its movement keys as held, from key events and
// frame times alone (no window needed).
#include "motion_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Key = MotionKeys::Key;

// One scripted run on a fresh MotionKeys. The arguments of advance are clock readings in seconds,
// not frame lengths. In the result Right, Up and Forward count positive on x, y and z, and Left
// and Back negative.
struct Case {
    const char* name;
    std::function<glm::dvec3(MotionKeys&)> run;  // the last advance's result
    glm::dvec3 expected;
};

// Frames at the given times with events in between.
const Case kCases[] = {
    {"nothing held",
     [](MotionKeys& k) {
         k.advance(10.0);
         return k.advance(11.0);
     },
     {0, 0, 0}},
    {"a tap between two long frames counts as a tap, not as the frame",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Forward);
         k.release(Key::Forward);
         // The press and release both fall between 0.0 and 1.5, so the key is up at both ends of
         // the frame and only the tap time is credited.
         return k.advance(1.5);
     },
     {0, 0, MotionKeys::kTapSeconds}},
    {"a tap counts no longer than the frame it fell into",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Forward);
         k.release(Key::Forward);
         return k.advance(0.04);
     },
     {0, 0, 0.04}},
    {"two taps in one frame count twice, up to the cap",
     [](MotionKeys& k) {
         k.advance(0.0);
         for (int i = 0; i < 2; ++i) {
             k.press(Key::Back);
             k.release(Key::Back);
         }
         return k.advance(1.0);
     },
     {0, 0, -std::min(2 * MotionKeys::kTapSeconds, MotionKeys::kMaxStepSeconds)}},
    {"a key held over a frame counts the whole frame",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Right);
         k.advance(0.05);
         // The advance to 0.05 closes the frame of the press, so the key is down for all of the
         // next one: 0.13 - 0.05 = 0.08.
         return k.advance(0.13);
     },
     {0.08, 0, 0}},
    {"a release counts the frame it ended in",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Left);
         k.advance(0.05);
         k.release(Key::Left);
         // The key was down when this frame began, so the full 0.15 - 0.05 = 0.1 counts, negative
         // for Left, although the release came before the advance.
         return k.advance(0.15);
     },
     {-0.1, 0, 0}},
    {"and nothing after it",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Left);
         k.advance(0.05);
         k.release(Key::Left);
         k.advance(0.15);
         // The advance to 0.15 used up the frame of the release; nothing is left for 0.15 to 0.25.
         return k.advance(0.25);
     },
     {0, 0, 0}},
    {"a long frame moves no further than the cap",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Up);
         k.advance(0.01);
         // The frame lasts 1.99 seconds and is cut to kMaxStepSeconds.
         return k.advance(2.0);
     },
     {0, MotionKeys::kMaxStepSeconds, 0}},
    {"opposite keys cancel",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Down);
         k.press(Key::Up);
         k.advance(0.05);
         return k.advance(0.1);
     },
     {0, 0, 0}},
    {"a repeated press is one press",
     [](MotionKeys& k) {
         k.advance(0.0);
         k.press(Key::Forward);
         k.press(Key::Forward);
         k.release(Key::Forward);
         // Two presses and one release must leave the key up with a single tap. Counting presses
         // would credit two taps or leave the key held.
         return k.advance(1.0);
     },
     {0, 0, MotionKeys::kTapSeconds}},
    {"the first frame only starts the clock",
     [](MotionKeys& k) {
         k.press(Key::Forward);
         k.advance(100.0);
         // The key went down before there was a clock reading, yet it is held through the first
         // measured frame, 100.0 to 100.1.
         return k.advance(100.1);
     },
     {0, 0, 0.1}},
    {"a clock that steps back counts nothing",
     [](MotionKeys& k) {
         k.advance(5.0);
         k.press(Key::Forward);
         k.advance(5.1);
         // The frame would last 4.0 - 5.1 = -1.1 seconds with the key still down; the result is
         // zero, not motion backwards.
         return k.advance(4.0);
     },
     {0, 0, 0}},
};

TEST(MotionKeys, HeldTimePerFrame) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MotionKeys keys;
        const glm::dvec3 held = c.run(keys);
        // The tolerance absorbs rounding: 100.1 - 100.0 is not exactly 0.1 in doubles.
        EXPECT_NEAR(held.x, c.expected.x, 1e-12);
        EXPECT_NEAR(held.y, c.expected.y, 1e-12);
        EXPECT_NEAR(held.z, c.expected.z, 1e-12);
    }
}

TEST(MotionKeys, AnyDownAndReleaseAll) {
    MotionKeys keys;
    keys.advance(0.0);
    EXPECT_FALSE(keys.any_down());
    keys.press(Key::Forward);
    keys.press(Key::Left);
    EXPECT_TRUE(keys.any_down());
    // Closes the frame of the presses, so both keys are down at the start of the next and count as
    // held, not as taps.
    keys.advance(0.1);
    keys.release_all();
    EXPECT_FALSE(keys.any_down());
    // any_down turns false at once, but the time from 0.1 to 0.2 is still credited, once; the next
    // advance gives exact zeros.
    const glm::dvec3 held = keys.advance(0.2);
    EXPECT_NEAR(held.z, 0.1, 1e-12) << "held until the release";
    EXPECT_NEAR(held.x, -0.1, 1e-12);
    EXPECT_EQ(keys.advance(0.3), glm::dvec3(0.0));
}

}  // namespace
