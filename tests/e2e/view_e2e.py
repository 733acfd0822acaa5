#!/usr/bin/env python3
"""End-to-end tests of the viewer: the real slv_view started in (a copy of)
its run directory on an X server of its own, driven with xdotool, checked
through its log, the camera its C key prints, its title, screenshots and
the images its F12 key writes. Over 400 lines: every case of one program
driven from outside, with the helpers they share.

    view_e2e.py VIEW_RUN_DIR GLEAMROOM_RUN_DIR SOURCE_DIR CASE

CASE is one of
  motion_interactive     a 100 ms tap of W moves a tap's distance; moving
                         frames come at least 5 times as fast as full-size ones
  hold_interactive       W held 3 s at about a frame a second stays in the room
  resize_interactive     a 1000 x 600 window shows an undistorted picture filling it
  limit_interactive      --spp-limit 16 stops at 16 samples and idles; F12's
                         images are readable and the printed camera renders the
                         same image headless
  brickroom_interactive  slv_view brickroom hands over to the earlier engine's
                         build; P pauses, ] brightens the paused picture
  scene_file_interactive a glTF file is imported and shown; the camera C prints
                         (with --scene) renders the same image headless
  bad_input              unknown scenes, bad options, an unwritable screenshot
                         folder: one line each, the viewer keeps running
  no_display             no X server: one line pointing to the render tool, from
                         slv_view and from scripts/run
"""
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (Program, check, check_no_gl_errors, read_ppm, region_mean, run_case,
                         wait_for, xdo)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from images import read_exr, read_pfm  # noqa: E402

GLEAMROOM_RUN_DIR = None
SOURCE_DIR = None
TAP_UNITS = 2.5 * 0.1  # the demos' speed times the time a tap counts as held
STEP_CAP_UNITS = 2.5 * 0.15  # the most one frame moves at that speed
TITLE = re.compile(r"^slv_view - (\w+) \| (\d+) spp \| ([\d.]+) spp/s \| (\d+) ms \| ([\d.]+) FPS")


class View(Program):
    def __init__(self, run_dir, workdir, *args, display=None):
        super().__init__(["./slv_view", *args], run_dir, workdir, "slv_view", display)
        self.window_id = None

    def start(self, timeout=300):
        """Waits for the window and the first frame's title; focuses it."""
        if not wait_for(lambda: self.has("Controls:") and self.window() is not None, timeout):
            return False
        self.window_id = self.window()
        xdo("windowfocus", "--sync", self.window_id)
        return wait_for(lambda: self.title_fields() is not None, timeout)

    def title(self):
        return xdo("getwindowname", self.window_id).strip()

    def title_fields(self):
        m = TITLE.match(self.title())
        if not m:
            return None
        return {"scene": m.group(1), "spp": int(m.group(2)), "ms": int(m.group(4)),
                "fps": float(m.group(5))}

    def spp(self):
        fields = self.title_fields()
        return fields["spp"] if fields else -1

    def camera(self, tool="gleamroom_render", timeout=60):
        """Presses C and returns the printed options as a dict of strings."""
        before = self.stdout().count(tool + " ")
        xdo("key", "c")
        if not wait_for(lambda: self.stdout().count(tool + " ") > before, timeout):
            return None
        line = [l for l in self.stdout().splitlines() if l.startswith(tool + " ")][-1]
        words = line.split()[1:]
        return dict(zip(words[0::2], words[1::2]))

    def quit(self):
        xdo("key", "Escape")
        return self.wait_exit(300)

    def quit_cleanly(self):
        """ESC ends it with status 0, and it raised no GL error on the way."""
        check(self.quit() == 0, "exit status is not 0")
        check_no_gl_errors(self)


def position_of(camera):
    return [float(v) for v in camera["--camera-pos"].split(",")]


def tap(key, seconds):
    xdo("keydown", key)
    time.sleep(seconds)
    xdo("keyup", key)


def cpu_seconds(pid):
    """User plus system CPU time of the whole process (all its threads)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_motion(run_dir, workdir):
    view = View(run_dir, workdir)
    try:
        if not check(view.start(), "the viewer did not start: %s" % view.stderr()[-500:]):
            return
        start = view.camera()
        check(start is not None and position_of(start) == [0.0, 0.0, 4.5],
              "the start camera is not the demo's: %s" % start)

        # Frames take a second here, so the press and the release of a tap
        # reach the viewer between the same two frames, or at most one frame
        # apart: it moves a tap's distance, or one frame's capped step.
        tap("w", 0.1)
        time.sleep(1.0)
        wait_for(lambda: view.spp() >= 1, 120)
        moved = view.camera()
        z = position_of(moved)[2] if moved else 4.5
        distance = 4.5 - z
        check(0.6 * TAP_UNITS <= distance <= STEP_CAP_UNITS * 1.01,
              "a 100 ms tap moved %.4f units, expected %.2f to %.3f"
              % (distance, 0.6 * TAP_UNITS, STEP_CAP_UNITS))

        # Full-size frame rate at rest, then at a crawl (so the view stays the
        # room) with W held: the preview's frame rate.
        time.sleep(3.0)
        rest = view.title_fields()
        for _ in range(20):
            xdo("key", "minus")
        xdo("keydown", "w")
        moving = []
        try:
            time.sleep(1.5)
            for _ in range(6):
                fields = view.title_fields()
                if fields and "preview" in view.title():
                    moving.append(fields["fps"])
                time.sleep(0.5)
        finally:
            xdo("keyup", "w")
        check(rest is not None and moving, "no frame rates read: %s %s" % (rest, moving))
        if rest and moving:
            check(max(moving) >= 5 * rest["fps"],
                  "moving at %s FPS, at rest %.1f FPS: less than 5 times" % (moving, rest["fps"]))
        check(wait_for(lambda: "preview" not in view.title() and view.spp() >= 1, 120),
              "full-size frames did not return after the key was released")
        view.quit_cleanly()
    finally:
        view.close()


def run_hold(run_dir, workdir):
    # Inside the room, 1.5 units in front of the middle, at full size only and
    # the deepest paths the viewer takes, so that frames are slow (half a
    # second or more here).
    view = View(run_dir, workdir, "--preview", "1", "--width", "1000", "--height", "1000",
                "--max-depth", "9", "--camera-pos", "0,0,1.5", "--camera-target", "0,0,0")
    try:
        if not check(view.start(), "the viewer did not start"):
            return
        wait_for(lambda: view.title_fields()["ms"] > 0, 60)
        frame_ms = view.title_fields()["ms"]
        check(frame_ms >= 500, "frames take %d ms: too fast for this case" % frame_ms)
        tap("w", 3.0)
        time.sleep(2.5 * frame_ms / 1000.0)
        z = position_of(view.camera())[2]
        # The old step (speed times the last frame time) went 2.5 units and
        # more a frame, through the back wall at z = -2 within the 3 s.
        frames = 3.0 / (frame_ms / 1000.0) + 2
        check(-2.0 < z < 1.5 - 0.1, "after 3 s of W the camera is at z = %.3f" % z)
        check(1.5 - z <= frames * STEP_CAP_UNITS,
              "moved %.3f units in about %.1f frames" % (1.5 - z, frames))
        check(view.quit() == 0, "exit status is not 0")
    finally:
        view.close()


def bright_span(image, row, threshold):
    """First and last column of the longest run of pixels brighter than
    `threshold` (0..255, every channel) in a row."""
    width, _, pixels = image
    best, start = (0, -1, -1), None
    for x in range(width + 1):
        lit = x < width and min(pixels[(row * width + x) * 3:(row * width + x) * 3 + 3]) > threshold
        if lit and start is None:
            start = x
        if not lit and start is not None:
            best = max(best, (x - start, start, x - 1))
            start = None
    return best[1], best[2]


def run_resize(run_dir, workdir):
    view = View(run_dir, workdir)
    try:
        if not check(view.start(), "the viewer did not start"):
            return
        xdo("windowsize", "--sync", view.window_id, "1000", "600")
        check(wait_for(lambda: (view.camera() or {}).get("--width") == "1000", 120),
              "the render size did not follow the window")
        camera = view.camera()
        check(camera["--height"] == "600", "height %s" % camera.get("--height"))
        check(wait_for(lambda: view.spp() >= 2, 300), "no samples after the resize")
        shot = os.path.join(workdir, "resized.png")
        subprocess.run(["import", "-window", view.window_id, shot], check=True, timeout=60)
        image = read_ppm(shot)
        check(image[:2] == (1000, 600), "the window shows %dx%d" % image[:2])
        # The ceiling panel (x within +-0.5, emission 15: white on screen)
        # crosses the top row at depth 4.81 from the camera, so with a 45-degree
        # vertical view and square pixels it spans 500 +- 75 pixels; stretched
        # from a square image it would span 500 +- 125.
        first, last = bright_span(image, 1, 235)
        check(abs((first + last) / 2 - 500) <= 6, "panel centred at %s" % ((first + last) / 2))
        check(abs((last - first + 1) - 150) <= 8, "panel %d pixels wide, expected 150"
              % (last - first + 1))
        # The picture reaches every edge: red wall at the left, green at the
        # right, lit floor at the bottom.
        left = region_mean(image, (0, 250, 40, 350))
        right = region_mean(image, (960, 250, 1000, 350))
        floor = region_mean(image, (400, 560, 600, 600))
        check(left[0] > 2 * left[1] and left[0] > 0.15, "left edge is not red: %s" % left)
        check(right[1] > 1.3 * right[0] and right[1] > 0.15, "right edge is not green: %s" % right)
        check(sum(floor) / 3 > 0.1, "the bottom rows are dark: %s" % floor)
        view.quit_cleanly()
    finally:
        view.close()


def run_limit(run_dir, workdir):
    shots = os.path.join(workdir, "shots")
    os.mkdir(shots)
    view = View(run_dir, workdir, "--width", "96", "--height", "64", "--spp-limit", "16",
                "--shot-dir", shots)
    try:
        if not check(view.start(), "the viewer did not start"):
            return
        # Away from the start view, so the comparison below proves the
        # printed camera, not the default one.
        tap("d", 0.1)
        xdo("mousemove", "--window", view.window_id, "40", "30")
        xdo("mousedown", "3")
        for x in range(42, 60, 2):
            xdo("mousemove", "--window", view.window_id, str(x), "30")
            time.sleep(0.05)
        xdo("mouseup", "3")
        check(wait_for(lambda: view.spp() == 16 and "done" in view.title(), 300),
              "did not stop at 16 samples: '%s'" % view.title())
        time.sleep(1.0)
        check(view.spp() == 16, "samples went on past the limit: '%s'" % view.title())
        before = cpu_seconds(view.process.pid)
        time.sleep(1.0)
        used = cpu_seconds(view.process.pid) - before
        # A tick or two of the clock for stray events; tracing takes all cores.
        check(used <= 0.05, "an idle viewer used %.2f s of CPU in a second" % used)

        xdo("key", "F12")
        check(wait_for(lambda: view.has("Saved "), 60), "F12 saved nothing")
        base = os.path.join(shots, "gleamroom-16spp")
        png = read_ppm(base + ".png")
        check(png[:2] == (96, 64), "the PNG is %dx%d" % png[:2])
        _, width, height, _, pfm = read_pfm(base + ".pfm")
        check((width, height) == (96, 64), "the PFM is %dx%d" % (width, height))
        header = subprocess.run(["exrheader", base + ".exr"], capture_output=True, text=True)
        check(header.returncode == 0, "exrheader refused the EXR: %s" % header.stderr)
        w, h, kinds, exr = read_exr(base + ".exr")
        worst = max(abs(exr["RGB"[c]][y * w + x] - pfm[((h - 1 - y) * w + x) * 3 + c])
                    / max(pfm[((h - 1 - y) * w + x) * 3 + c], 1e-3)
                    for y in range(h) for x in range(w) for c in range(3))
        check(worst <= 2.0 ** -10, "EXR and PFM differ by %.5f (relative)" % worst)

        # The printed camera, rendered headless for as many frames as the
        # viewer accumulated, is the very same image: same rays, same samples.
        camera = view.camera()
        tool = os.path.join(GLEAMROOM_RUN_DIR, "gleamroom_render")
        out = os.path.join(workdir, "tool.pfm")
        args = [a for kv in camera.items() for a in kv]
        result = subprocess.run([tool, *args, "--frames", "16", "--out-pfm", out],
                                cwd=GLEAMROOM_RUN_DIR, capture_output=True, text=True,
                                timeout=300)
        check(result.returncode == 0, "the render tool failed: %s" % result.stderr[-500:])
        check(position_of(camera) != [0.0, 0.0, 4.5], "the camera did not move")
        check(sum(pfm) / len(pfm) > 0.05, "the viewer's image is black")
        if result.returncode == 0:
            with open(out, "rb") as a, open(base + ".pfm", "rb") as b:
                check(a.read() == b.read(), "the headless render differs from the viewer's")
        view.quit_cleanly()
    finally:
        view.close()


def run_brickroom(run_dir, workdir):
    view = View(run_dir, workdir, "brickroom", "--width", "200", "--height", "200")
    try:
        if not check(view.start(), "the viewer did not start: %s" % view.stderr()[-500:]):
            return
        check(view.title_fields()["scene"] == "brickroom", "title '%s'" % view.title())
        check(view.has("Loaded albedo texture"), "the brick images were not loaded")
        check(view.camera("brickroom_render") is not None, "C names no brickroom_render")
        check(wait_for(lambda: view.spp() >= 2, 300), "no samples")
        xdo("key", "p")
        check(wait_for(lambda: "paused" in view.title(), 60), "P did not pause")
        paused_at = view.spp()
        dark = os.path.join(workdir, "dark.png")
        subprocess.run(["import", "-window", view.window_id, dark], check=True, timeout=60)
        time.sleep(3.0)
        check(view.spp() == paused_at, "samples went on while paused: %d, then %d"
              % (paused_at, view.spp()))
        # Two half stops up: the paused picture brightens without a sample.
        xdo("key", "bracketright")
        xdo("key", "bracketright")
        check(wait_for(lambda: "exposure +1.0 EV" in view.title(), 60), "'%s'" % view.title())
        time.sleep(1.0)
        bright = os.path.join(workdir, "bright.png")
        subprocess.run(["import", "-window", view.window_id, bright], check=True, timeout=60)
        before = sum(region_mean(read_ppm(dark), (0, 0, 200, 200)))
        after = sum(region_mean(read_ppm(bright), (0, 0, 200, 200)))
        check(after > before * 1.2, "exposure +1 EV: mean %.3f, before %.3f" % (after, before))
        check(view.spp() == paused_at, "the exposure change traced")
        xdo("key", "p")
        check(wait_for(lambda: view.spp() > paused_at, 300), "P did not resume")
        view.quit_cleanly()
    finally:
        view.close()


GLTF_BOX = "/usr/share/assimp/models/glTF2/BoxTextured-glTF/BoxTextured.gltf"


def run_scene_file(run_dir, workdir):
    shots = os.path.join(workdir, "shots")
    os.mkdir(shots)
    view = View(run_dir, workdir, GLTF_BOX, "--width", "64", "--height", "48", "--spp-limit", "4",
                "--shot-dir", shots)
    try:
        if not check(view.start(), "the viewer did not start on a glTF file"):
            return
        check(view.title_fields()["scene"] == "BoxTextured", "title: '%s'" % view.title())
        check(wait_for(lambda: view.spp() == 4 and "done" in view.title(), 300),
              "did not stop at 4 samples: '%s'" % view.title())
        xdo("key", "F12")
        check(wait_for(lambda: view.has("Saved "), 60), "F12 saved nothing")
        _, width, height, _, pfm = read_pfm(os.path.join(shots, "BoxTextured-4spp.pfm"))
        check((width, height) == (64, 48), "the PFM is %dx%d" % (width, height))
        check(sum(pfm) / len(pfm) > 0.05, "the box is black under the default sky")
        # The printed line renders the same file from the same camera.
        camera = view.camera()
        check(camera is not None and camera.get("--scene") == "'%s'" % GLTF_BOX,
              "C printed no --scene: %s" % camera)
        if camera is None:
            return
        camera["--scene"] = GLTF_BOX  # the shell would take the quotes off
        out = os.path.join(workdir, "tool.pfm")
        args = [a for kv in camera.items() for a in kv]
        result = subprocess.run([os.path.join(GLEAMROOM_RUN_DIR, "gleamroom_render"), *args,
                                 "--frames", "4", "--out-pfm", out], cwd=GLEAMROOM_RUN_DIR,
                                capture_output=True, text=True, timeout=300)
        check(result.returncode == 0, "the render tool failed: %s" % result.stderr[-500:])
        if result.returncode == 0:
            with open(out, "rb") as a, open(os.path.join(shots, "BoxTextured-4spp.pfm"),
                                            "rb") as b:
                check(a.read() == b.read(), "the headless render differs from the viewer's")
        view.quit_cleanly()
    finally:
        view.close()


def run_bad_input(run_dir, workdir):
    scene_file = os.path.join(workdir, "room.gltf")
    with open(scene_file, "w") as f:
        f.write("{}")
    # A file that cannot be imported ends the viewer with the importer's one
    # line naming it.
    result = subprocess.run(["./slv_view", scene_file], cwd=run_dir, capture_output=True,
                            text=True, timeout=300)
    check(result.returncode == 1, "broken scene file: exit status %d" % result.returncode)
    errors = [l for l in result.stdout.splitlines() if "[error]" in l]
    check(len(errors) == 1 and "room.gltf" in errors[0], "broken scene file: %s" % errors)
    cases = {
        "unknown scene": (["nowhere"], 2, "unknown scene 'nowhere'"),
        "two scenes": (["gleamroom", "brickroom"], 2, "unexpected argument"),
        "bad width": (["--width", "0"], 2, "bad value '0' for --width"),
        "bad limit": (["--spp-limit", "-1"], 2, "bad value '-1' for --spp-limit"),
        "camera looking down": (["--camera-pos", "0,9,0"], 2, "straight up or down"),
    }
    for name, (args, status, says) in cases.items():
        result = subprocess.run(["./slv_view", *args], cwd=run_dir, capture_output=True,
                                text=True, timeout=60)
        check(result.returncode == status, "%s: exit status %d" % (name, result.returncode))
        check(says in result.stderr, "%s: stderr '%s'" % (name, result.stderr))
        check(result.stderr.count("\n") <= 2, "%s: more than the line and the usage" % name)
    result = subprocess.run(["./slv_view", "--help"], cwd=run_dir, capture_output=True,
                            text=True, timeout=60)
    check(result.returncode == 0 and "F12" in result.stdout and "--spp-limit" in result.stdout,
          "--help does not list the options and controls")

    # A screenshot folder that does not exist costs the screenshot only.
    missing = os.path.join(workdir, "no", "such", "folder")
    view = View(run_dir, workdir, "--width", "64", "--height", "64", "--spp-limit", "2",
                "--shot-dir", missing)
    try:
        if not check(view.start(), "the viewer did not start"):
            return
        check(wait_for(lambda: "done" in view.title(), 300), "did not finish 2 samples")
        xdo("key", "F12")
        check(wait_for(lambda: view.has("Cannot save a screenshot"), 60),
              "no line about the failed screenshot")
        time.sleep(0.5)
        check(view.process.poll() is None, "the viewer ended after a failed screenshot")
        check(view.count("Cannot save a screenshot") == 1, "more than one line")
        check(view.quit() == 0, "exit status is not 0")
    finally:
        view.close()


def run_no_display(run_dir, workdir):
    for scene, tool in (("gleamroom", "gleamroom_render"), ("brickroom", "brickroom_render")):
        result = subprocess.run(["./slv_view", scene], cwd=run_dir, capture_output=True,
                                text=True, timeout=60, env=dict(os.environ, DISPLAY=":4095"))
        check(result.returncode == 1, "%s: exit status %d" % (scene, result.returncode))
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and "no display" in lines[0] and tool in lines[0],
              "%s: stderr %s" % (scene, lines))
    # scripts/run says the same, before building anything, instead of
    # running a window nobody sees on a hidden server.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for args in ([], ["brickroom"], ["view"], ["view", "brickroom"]):
        result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "run"), *args],
                                capture_output=True, text=True, timeout=60, env=env)
        lines = result.stderr.splitlines()
        check(result.returncode == 1, "scripts/run %s: exit status %d" % (args, result.returncode))
        check(len(lines) == 1 and "no display" in lines[0] and "_render" in lines[0],
              "scripts/run %s: stderr %s" % (args, lines))
        check(result.stdout == "", "scripts/run %s built or ran something" % args)


CASES = {
    "motion_interactive": run_motion,
    "hold_interactive": run_hold,
    "resize_interactive": run_resize,
    "limit_interactive": run_limit,
    "brickroom_interactive": run_brickroom,
    "scene_file_interactive": run_scene_file,
    "bad_input": run_bad_input,
    "no_display": run_no_display,
}


def main():
    global GLEAMROOM_RUN_DIR, SOURCE_DIR
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        sys.exit(__doc__)
    run_dir, GLEAMROOM_RUN_DIR, SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    case = sys.argv[4]

    def with_sibling(copy, workdir):
        # slv_view brickroom runs the build in the run directory next to its
        # own, ../view_r1: that is copied too.
        sibling = os.path.join(os.path.dirname(os.path.abspath(run_dir)), "view_r1")
        shutil.copytree(sibling, os.path.join(os.path.dirname(copy), "view_r1"), symlinks=True)
        CASES[case](copy, workdir)

    run_case("view-" + case, run_dir, with_sibling)


if __name__ == "__main__":
    main()
