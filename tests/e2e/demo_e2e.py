#!/usr/bin/env python3
"""End-to-end test of one demo program: starts the real binary in (a copy of)
its run directory on an X display, drives it like a person with xdotool and
checks its log, exit status, window title and a screenshot.

    demo_e2e.py PROGRAM RUN_DIR CASE

CASE is one of
  interactive  hold W, drag with the left button, hold ESC; check everything
  no_assets    brickroom without examples/assets: four warnings, still runs
  no_shaders   without shaders/: exit status -1 after "Failed to initialize renderer"
  no_display   no X server to talk to: exit status -1 after "Failed to initialize window"

Runs on an Xvfb server of its own (whatever DISPLAY says), so tests on a
shared display cannot steal its keyboard focus or pointer.
"""
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (Program, check, check_no_gl_errors, in_order, messages, read_ppm,
                         region_mean, run_case, stamps_of, wait_for, xdo)

RULE = "=" * 43
TEXTS = {
    "gleamroom": {
        "title": "Solvane - Cornell Box (Metal Sphere)",
        "banner": "Solvane Rendering Engine - Cornell Box with Metal Sphere Demo",
        "setup": "Setting up Cornell Box with Metal Sphere scene...",
        "created": "Cornell Box with Metal Sphere scene created",
        "final": "Cornell Box with Metal Sphere demo finished",
        "prefix": "Solvane - Cornell Box (Metal Sphere) | FPS: ",
    },
    "brickroom": {
        "title": "Solvane - Cornell Box",
        "banner": "Solvane Rendering Engine - Cornell Box Demo",
        "setup": "Setting up Cornell Box scene...",
        "created": "Cornell Box scene created",
        "final": "Cornell Box demo finished",
        "prefix": "Solvane - Cornell Box | FPS: ",
    },
}
MAPS = ["albedo", "normal", "roughness", "AO"]
BVH_LINE = "Building BVH for ray tracing..."

# Screen regions (x0, y0, x1, y1) in the 800 x 800 window at the start camera
# (z = 4.5 looking at the origin), from the room's geometry: the 45-degree view
# of gleamroom sees the left and right walls at the window's edges and the
# ceiling panel in the top rows; the 90-degree view of brickroom sees the whole
# room smaller, panel above the centre.
REGIONS = {
    "gleamroom": {
        "left_wall": (10, 300, 80, 500),
        "right_wall": (720, 300, 790, 500),
        "panel": (330, 1, 470, 12),
        "others": [(150, 150, 650, 250), (400, 300, 650, 600), (150, 760, 650, 798),
                   (150, 40, 650, 90)],
    },
    "brickroom": {
        "left_wall": (130, 330, 230, 470),
        "right_wall": (570, 330, 670, 470),
        "panel": (375, 212, 425, 232),
        "others": [(300, 280, 500, 340), (300, 600, 500, 680), (300, 140, 500, 190)],
    },
}


def hold_key_until(key, condition, minimum, timeout):
    """Holds key at least `minimum` seconds and until condition() holds."""
    xdo("keydown", key)
    try:
        time.sleep(minimum)
        return wait_for(condition, timeout)
    finally:
        xdo("keyup", key)


def drag(demo, window, timeout):
    """Drags with the left button across the window until a frame turned the view."""
    before = demo.count(BVH_LINE)
    xdo("mousemove", "--window", window, "400", "400")
    xdo("mousedown", "1")
    try:
        step = 0
        deadline = time.monotonic() + timeout
        while demo.count(BVH_LINE) == before and time.monotonic() < deadline:
            step += 1
            x = 400 + 4 * (step % 50)  # sweep back and forth inside the window
            xdo("mousemove", "--window", window, str(x), "400")
            time.sleep(0.25)
        return demo.count(BVH_LINE) > before
    finally:
        xdo("mouseup", "1")


def check_screenshot(program, path):
    image = read_ppm(path)
    check(image[0] == 800 and image[1] == 800, "screenshot is %dx%d, not 800x800" % image[:2])
    whole = region_mean(image, (0, 0, image[0], image[1]))
    check(sum(whole) / 3 > 0.1, "screenshot is black (mean %.3f)" % (sum(whole) / 3))
    regions = REGIONS[program]
    left = region_mean(image, regions["left_wall"])
    right = region_mean(image, regions["right_wall"])
    check(left[0] > 1.5 * left[1] and left[0] > 1.5 * left[2] and left[0] > 0.15,
          "left wall is not red: %s" % left)
    check(right[1] > 1.3 * right[0] and right[1] > 1.3 * right[2] and right[1] > 0.15,
          "right wall is not green: %s" % right)
    panel = sum(region_mean(image, regions["panel"])) / 3
    for box in regions["others"] + [regions["left_wall"], regions["right_wall"]]:
        other = sum(region_mean(image, box)) / 3
        check(panel > other, "ceiling panel (%.3f) is not brighter than region %s (%.3f)"
              % (panel, box, other))


def check_start_and_stop(program, lines):
    t = TEXTS[program]
    check(lines[:3] == [RULE, t["banner"], RULE], "banner lines: %s" % lines[:3])
    expected = [
        "GLFW initialized successfully", t["setup"], t["created"], "Initializing renderer...",
        "Solvane Rendering Engine initialized successfully", RULE,
        "Renderer initialized successfully!", "Controls:", "  WASD - Move Camera",
        "  Hold Left Mouse Button - Rotate Camera", "  ESC - Exit", RULE,
        "Entering render loop...", "Exiting render loop", "Cleaning up...",
        "Shutting down Solvane Rendering Engine...", "Solvane Rendering Engine shut down",
        "Cleanup complete", t["final"],
    ]
    check(in_order(lines, expected), "start and stop lines out of order or missing")
    check(lines and lines[-1] == t["final"], "last line is not the final message")


def check_moves_rebuild_once_per_frame(demo):
    # Every BVH build comes from its own frame: two builds of one frame would
    # be a few milliseconds apart, while one frame here takes far longer.
    stamps = stamps_of(demo.stdout_path, BVH_LINE)
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    check(all(g > 0.03 for g in gaps), "two BVH builds within one frame: gaps %s" % gaps)
    check(demo.count(BVH_LINE) == demo.count("BVH built and uploaded successfully"),
          "a BVH build did not finish")


class Demo(Program):
    def __init__(self, program, run_dir, workdir, display=None):
        super().__init__(["./" + program], run_dir, workdir, "Solvane", display)


def run_interactive(program, run_dir, workdir):
    t = TEXTS[program]
    demo = Demo(program, run_dir, workdir)
    try:
        if not check(wait_for(lambda: demo.has("Entering render loop..."), 180),
                     "the render loop did not start"):
            return
        window = None
        wait_for(lambda: demo.window() is not None, 30)
        window = demo.window()
        if not check(window is not None, "no visible window"):
            return
        title_form = re.compile("^" + re.escape(t["prefix"]) + r"\d+ \| Frame: \d+ms$")
        check(wait_for(lambda: title_form.match(xdo("getwindowname", window).strip()), 300),
              "title never changed to the frame-rate form: '%s'"
              % xdo("getwindowname", window).strip())

        # The first trace builds the BVH; a still camera builds nothing more.
        check(wait_for(lambda: demo.count(BVH_LINE) >= 1, 300), "no first BVH build")
        time.sleep(2.0)
        check(demo.count(BVH_LINE) == 1,
              "the BVH was rebuilt without input (%d builds)" % demo.count(BVH_LINE))

        shot = os.path.join(workdir, program + ".png")
        subprocess.run(["import", "-window", window, shot], check=True, timeout=60)
        check_screenshot(program, shot)

        xdo("windowfocus", "--sync", window)
        builds = demo.count(BVH_LINE)
        # Frames are slow here (and slower still under sanitizers or load), so
        # the key is held half a second and then until a frame has seen it.
        check(hold_key_until("w", lambda: demo.count(BVH_LINE) > builds, 0.5, 300),
              "holding W did not move the camera")
        time.sleep(1.0)
        settled = demo.count(BVH_LINE)
        time.sleep(2.0)
        check(demo.count(BVH_LINE) == settled, "the BVH kept rebuilding after W was released")
        check(drag(demo, window, 300), "dragging with the left button did not turn the view")
        check_moves_rebuild_once_per_frame(demo)

        # ESC is polled once a frame, so hold it until the program ends.
        xdo("keydown", "Escape")
        status = demo.wait_exit(300)
        xdo("keyup", "Escape")
        check(status == 0, "exit status %s, expected 0" % status)
        check_start_and_stop(program, messages(demo.stdout_path))
        if program == "brickroom":
            check_brick_maps_loaded(messages(demo.stdout_path))
        check_no_gl_errors(demo)
    finally:
        demo.close()


def check_brick_maps_loaded(lines):
    expected = ["Loaded %s texture" % m for m in MAPS] + ["Cornell Box scene created"]
    check(in_order(lines, expected), "the four maps were not loaded before the scene was made")


def run_no_assets(program, run_dir, workdir):
    shutil.rmtree(os.path.join(run_dir, "examples"))
    demo = Demo(program, run_dir, workdir)
    try:
        check(wait_for(lambda: demo.has("Entering render loop..."), 180),
              "the render loop did not start without the images")
        window = demo.window()
        if window is not None:
            xdo("windowfocus", "--sync", window)
        xdo("keydown", "Escape")
        status = demo.wait_exit(300)
        xdo("keyup", "Escape")
        check(status == 0, "exit status %s, expected 0" % status)
        lines = messages(demo.stdout_path)
        warnings = [l for l in lines if l.startswith("Failed to load ") and "texture (" in l]
        expected = ["Failed to load %s texture" % m for m in MAPS]
        check([w.split(" (")[0] for w in warnings] == expected,
              "warnings were %s" % warnings)
        check(not any(l.startswith("Loaded ") for l in lines), "a map was reported loaded")
        check(in_order(lines, ["Cornell Box scene created", "Entering render loop...",
                               "Cornell Box demo finished"]), "did not run to the end")
        check_no_gl_errors(demo)
    finally:
        demo.close()


def run_no_shaders(program, run_dir, workdir):
    shutil.rmtree(os.path.join(run_dir, "shaders"))
    demo = Demo(program, run_dir, workdir)
    try:
        status = demo.wait_exit(300)
        check(status == 255, "exit status %s, expected -1 (255)" % status)
        lines = messages(demo.stdout_path)
        failed = [i for i, l in enumerate(lines) if l.startswith("Failed to initialize renderer")]
        check(len(failed) == 1, "no 'Failed to initialize renderer' line")
        if failed:
            after = lines[failed[0] + 1:]
            check([l for l in after if l in ("Cleaning up...", "Cleanup complete")]
                  == ["Cleaning up...", "Cleanup complete"], "no cleanup after the failure")
        check(not demo.has("Entering render loop..."), "the render loop ran")
    finally:
        demo.close()


def run_no_display(program, run_dir, workdir):
    # A display number nothing listens on: GLFW cannot start.
    demo = Demo(program, run_dir, workdir, display=":4095")
    try:
        status = demo.wait_exit(60)
        check(status == 255, "exit status %s, expected -1 (255)" % status)
        lines = [l.split(" (")[0] for l in messages(demo.stdout_path)]
        check(any(l.startswith("GLFW Error ") for l in lines), "GLFW's error was not logged")
        check(in_order(lines, ["Failed to initialize GLFW", "Cleaning up...", "Cleanup complete",
                               "Failed to initialize window"]),
              "failure lines out of order: %s" % lines)
        check(not any(l == TEXTS[program]["setup"] for l in lines), "the scene was set up")
    finally:
        demo.close()


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in TEXTS:
        sys.exit(__doc__)
    program, run_dir, case = sys.argv[1], sys.argv[2], sys.argv[3]
    cases = {"interactive": run_interactive, "no_assets": run_no_assets,
             "no_shaders": run_no_shaders, "no_display": run_no_display}
    if case not in cases:
        sys.exit(__doc__)
    run_case("%s-%s" % (program, case), run_dir,
             lambda copy, workdir: cases[case](program, copy, workdir))


if __name__ == "__main__":
    main()
