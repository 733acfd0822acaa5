#!/usr/bin/env python3
"""Tests of a demo's headless render tool, run in the demo's run directory.

    render_tool_test.py TOOL RUN_DIR

Renders only tiny images (a path-traced pixel is expensive here).
"""
import base64
import json
import math
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from images import read_exr, read_pfm, read_png_rgb

TOOL = None
RUN_DIR = None
SMALL = ["--width", "24", "--height", "20", "--frames", "4"]


def run(*args, timeout=300):
    return subprocess.run([TOOL, *args], cwd=RUN_DIR, capture_output=True, text=True,
                          timeout=timeout)


def ranks(values):
    order = sorted(range(len(values)), key=lambda i: values[i])
    out = [0.0] * len(values)
    for rank, i in enumerate(order):
        out[i] = float(rank)
    return out


def correlation(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb)


class BadCommandLines(unittest.TestCase):
    def test_rejected_with_usage_and_status_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.pfm")
            cases = {
                "unknown option": ["--fast", "--out-pfm", out],
                "non-numeric frames": ["--frames", "many", "--out-pfm", out],
                "zero frames": ["--frames", "0", "--out-pfm", out],
                "zero width": ["--width", "0", "--out-pfm", out],
                "negative height": ["--height", "-4", "--out-pfm", out],
                "trailing junk": ["--width=32px", "--out-pfm", out],
                "missing value": ["--out-pfm", out, "--spp"],
                "depth beyond 64": ["--max-depth", "65", "--out-pfm", out],
                "error target 0": ["--until-error", "0", "--out-pfm", out],
                "error target not below 1": ["--until-error", "1.5", "--out-pfm", out],
                "error target nan": ["--until-error", "nan", "--out-pfm", out],
                "no output": ["--frames", "2"],
                "pfm in a missing folder": ["--out-pfm", os.path.join(tmp, "none", "x.pfm")],
                "png onto a folder": ["--out-png", tmp],
                "pfm named .png": ["--out-pfm", os.path.join(tmp, "x.png")],
                "png named .pfm": ["--out-png", os.path.join(tmp, "x.pfm")],
                "exr without extension": ["--out-exr", os.path.join(tmp, "x")],
                "exr of another type": ["--out-exr", os.path.join(tmp, "x.exr"), "--exr-type",
                                        "double"],
                "camera with two numbers": ["--camera-pos", "1,2", "--out-pfm", out],
                "camera with four numbers": ["--camera-pos", "1,2,3,4", "--out-pfm", out],
                "camera with a trailing comma": ["--camera-target", "1,2,3,", "--out-pfm", out],
                "camera with a blank": ["--camera-target", "1, 2,3", "--out-pfm", out],
                "camera not finite": ["--camera-pos", "0,nan,4", "--out-pfm", out],
                "fov 0": ["--fov", "0", "--out-pfm", out],
                "fov 180": ["--fov", "180", "--out-pfm", out],
                "fov negative": ["--fov", "-30", "--out-pfm", out],
                "fov not a number": ["--fov", "wide", "--out-pfm", out],
                "camera on its target": ["--camera-pos", "0,0,0", "--camera-target", "0,0,0",
                                         "--out-pfm", out],
                "camera looking straight up": ["--camera-pos", "0,0,0", "--camera-target",
                                               "0,1,0", "--out-pfm", out],
                "default target straight below": ["--camera-pos", "0,5,0", "--out-pfm", out],
                "empty scene file name": ["--scene", "", "--out-pfm", out],
                "env that names no light": ["--env", "white", "--out-pfm", out],
                "env of a negative radiance": ["--env", "-1,0,0", "--out-pfm", out],
            }
            for name, args in cases.items():
                with self.subTest(name):
                    result = run(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("usage: ", result.stderr)
                    self.assertNotIn("Building BVH", result.stdout)  # refused before rendering
            self.assertEqual(sorted(os.listdir(tmp)), [], "a rejected run left files behind")

    def test_help_names_every_option(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for option in ["--frames", "--width", "--height", "--out-pfm", "--out-png",
                       "--max-depth", "--spp", "--denoise", "--jitter", "--until-error", "--camera-pos",
                       "--camera-target", "--fov", "--out-exr", "--exr-type",
                       "--scene", "--env"]:
            self.assertIn(option, result.stdout)

    def test_one_file_for_two_outputs_is_refused(self):
        # Names with the right extensions can still be one file through a link.
        with tempfile.TemporaryDirectory() as tmp:
            pfm = os.path.join(tmp, "a.pfm")
            with open(pfm, "wb") as f:
                f.write(b"old")
            link = os.path.join(tmp, "a.png")
            os.symlink(pfm, link)
            result = run("--out-pfm", pfm, "--out-png", link)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn("name the same file", result.stderr)
            with open(pfm, "rb") as f:
                self.assertEqual(f.read(), b"old")


class MissingShaders(unittest.TestCase):
    def test_fails_with_status_1_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.png")
            result = subprocess.run([TOOL, *SMALL, "--out-png", out], cwd=tmp,
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("Failed to initialize shader manager", result.stdout)
            self.assertIn("no shaders/ folder", result.stderr)
            self.assertEqual(os.listdir(tmp), [])


def sanitized(tool):
    with open(tool, "rb") as f:
        return b"__asan_init" in f.read()


class OutOfMemory(unittest.TestCase):
    def test_a_size_the_driver_cannot_hold_is_reported_as_such(self):
        if sanitized(TOOL):
            self.skipTest("AddressSanitizer reserves more address space than the limit allows")
        # 8192 x 8192 needs several GiB of textures; a 4 GiB address space
        # makes the driver's allocation fail instead of the machine swapping.
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "big.pfm")
            result = subprocess.run([TOOL, "--width", "8192", "--height", "8192", "--frames",
                                     "1", "--out-pfm", out], cwd=RUN_DIR, capture_output=True,
                                    text=True, timeout=300, preexec_fn=limit)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("out of memory", result.stderr)
            self.assertNotIn("shaders", result.stderr)
            self.assertEqual(os.listdir(tmp), [])


class SmallRenders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pfm = os.path.join(cls.tmp.name, "a.pfm")
        cls.png = os.path.join(cls.tmp.name, "a.png")
        cls.first = run(*SMALL, "--out-pfm", cls.pfm, "--out-png", cls.png)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_writes_both_images_and_reports_progress(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        self.assertIn("frame 4/4", self.first.stderr)
        self.assertIn("left", self.first.stderr)  # the time-left estimate
        leftovers = [n for n in os.listdir(self.tmp.name) if ".partial" in n]
        self.assertEqual(leftovers, [])

    def test_pfm_is_a_linear_image_of_the_room(self):
        header, width, height, scale, values = read_pfm(self.pfm)
        self.assertEqual((header, width, height, scale), (b"PF", 24, 20, -1.0))
        self.assertEqual(len(values), 24 * 20 * 3)
        self.assertTrue(all(math.isfinite(v) and v >= 0.0 for v in values))
        self.assertGreater(sum(values) / len(values), 0.05, "the image is black")

    def test_png_is_the_display_transform_of_the_pfm(self):
        # Whatever the blit's curve, it is monotone per channel: a pixel that is
        # brighter in the linear image is not darker on screen. Rank agreement
        # also catches flipped rows and swapped channels.
        _, width, height, _, values = read_pfm(self.pfm)
        png_width, png_height, rgb = read_png_rgb(self.png)
        self.assertEqual((png_width, png_height), (width, height))
        for channel in range(3):
            linear, display = [], []
            for y in range(height):
                for x in range(width):
                    # PFM rows run bottom to top, PNG rows top to bottom.
                    linear.append(values[((height - 1 - y) * width + x) * 3 + channel])
                    display.append(rgb[(y * width + x) * 3 + channel])
            self.assertGreater(correlation(ranks(linear), ranks(display)), 0.97,
                               "channel %d" % channel)

    def test_same_options_give_the_same_pfm(self):
        again = os.path.join(self.tmp.name, "b.pfm")
        result = run(*SMALL, "--out-pfm", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.pfm, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_depth_0_renders_the_direct_light_only(self):
        # The same frames at depth 0 gather light at the primary hit alone: a
        # lit but darker room (the default is depth 4).
        out = os.path.join(self.tmp.name, "depth0.pfm")
        result = run(*SMALL, "--max-depth", "0", "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, _, _, _, direct = read_pfm(out)
        _, _, _, _, full = read_pfm(self.pfm)
        self.assertGreater(sum(direct), 0.2 * sum(full))
        self.assertLess(sum(direct), 0.95 * sum(full))

    def test_jitter_moves_the_primary_hits_and_stays_repeatable(self):
        # Pixel averages instead of pixel centres change nearly every pixel of
        # a room this small (what they converge to is the engine's tests'
        # business); the same options still give the same image.
        outs = [os.path.join(self.tmp.name, "jitter%d.pfm" % i) for i in range(2)]
        for out in outs:
            result = run(*SMALL, "--jitter", "--out-pfm", out)
            self.assertEqual(result.returncode, 0, result.stderr)
        with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
            self.assertEqual(a.read(), b.read())
        _, _, _, _, jittered = read_pfm(outs[0])
        _, _, _, _, centred = read_pfm(self.pfm)
        self.assertTrue(all(math.isfinite(v) and v >= 0.0 for v in jittered))
        changed = sum(1 for a, b in zip(jittered, centred) if a != b)
        self.assertGreater(changed, len(centred) // 2, "--jitter left the image as it was")

    def test_until_error_stops_early_and_prints_the_estimate(self):
        out = os.path.join(self.tmp.name, "c.pfm")
        result = run("--width", "16", "--height", "16", "--frames", "4096", "--until-error",
                     "0.3", "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("relative error", result.stderr)
        frames = int(result.stdout.split("(")[-1].split()[0])
        self.assertLess(frames, 4096)
        self.assertEqual(frames & (frames - 1), 0, "stops only at a power-of-two checkpoint")

    def test_denoise_smooths_the_image(self):
        out = os.path.join(self.tmp.name, "d.pfm")
        result = run(*SMALL, "--denoise", "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, width, height, _, noisy = read_pfm(self.pfm)
        _, _, _, _, smooth = read_pfm(out)

        def roughness(v):  # mean squared difference of horizontal neighbours
            total = 0.0
            for y in range(height):
                for x in range(width - 1):
                    for c in range(3):
                        i = (y * width + x) * 3 + c
                        total += (v[i] - v[i + 3]) ** 2
            return total

        self.assertLess(roughness(smooth), roughness(noisy))

    def test_a_failed_run_keeps_the_old_image(self):
        target = os.path.join(self.tmp.name, "kept.pfm")
        with open(target, "wb") as f:
            f.write(b"old")
        result = run(*SMALL, "--out-pfm", target, "--spp", "x")
        self.assertEqual(result.returncode, 2)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")


def channel_means(values, width, height, columns=None):
    """Mean R, G, B of a PFM image, over all pixels or the given columns."""
    columns = range(width) if columns is None else columns
    sums = [0.0, 0.0, 0.0]
    for y in range(height):
        for x in columns:
            for c in range(3):
                sums[c] += values[(y * width + x) * 3 + c]
    n = height * len(columns)
    return [v / n for v in sums]


def column_profile(values, width, height, columns):
    """Mean brightness of each column."""
    return [sum(values[(y * width + x) * 3 + c] for y in range(height) for c in range(3))
            / (3 * height) for x in columns]


class Camera(unittest.TestCase):
    """The camera options and the aspect ratio, checked against the room's
    geometry: red wall at x = -2, green wall at x = +2, open front at z = 2,
    the demo camera at z = 4.5 looking at the origin."""

    # Both demos place the camera alike; gleamroom's 45-degree view is given
    # explicitly so that brickroom's tool (90 degrees) sees the same.
    def render(self, *args, width=32, height=32, frames=8):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "c.pfm")
            result = run("--width", str(width), "--height", str(height), "--frames", str(frames),
                         *args, "--out-pfm", out)
            self.assertEqual(result.returncode, 0, result.stderr)
            _, w, h, _, values = read_pfm(out)
            self.assertEqual((w, h), (width, height))
            return values

    def test_position_and_target_aim_the_camera(self):
        # From the centre of the room a 45-degree view sees nothing but the
        # wall it faces: red or green by wide margins (albedos 0.65/0.05/0.05
        # and 0.12/0.45/0.15, so the ratios are near 10 and 3.5).
        red = channel_means(self.render("--camera-pos", "0,0,0", "--camera-target", "-1,0,0"),
                            32, 32)
        self.assertGreater(red[0], 0.1, "the wall is lit")
        self.assertGreater(red[0], 3 * red[1])
        self.assertGreater(red[0], 3 * red[2])
        green = channel_means(self.render("--camera-pos", "0,0,0", "--camera-target", "1,0,0"),
                              32, 32)
        self.assertGreater(green[1], 0.1)
        self.assertGreater(green[1], 2 * green[0])
        self.assertGreater(green[1], 2 * green[2])

    def test_fov_narrows_the_view(self):
        # At 45 degrees the three leftmost columns see the red wall; at 20
        # degrees they see the back wall and the tall box.
        def left_redness(values):
            r, g, b = channel_means(values, 32, 32, range(3))
            return r / max(g, b, 1e-6)

        self.assertGreater(left_redness(self.render("--fov", "45")), 4.0)
        self.assertLess(left_redness(self.render("--fov", "20")), 1.6)

    def test_aspect_follows_width_and_height(self):
        # With square pixels a 64 x 32 image is the 32 x 32 image with 16 more
        # columns on each side: its middle columns show the same scene (same
        # rays, other noise), and its outer columns look past the open box
        # into the dark. A stretched image would show the whole square view
        # across all 64 columns.
        square = self.render("--fov", "45", frames=16)
        wide = self.render("--fov", "45", width=64, height=32, frames=16)
        middle = column_profile(wide, 64, 32, range(16, 48))
        reference = column_profile(square, 32, 32, range(32))
        # Column means of 16 frames of 32 rows differ by a few hundredths of
        # noise; the columns of a stretched image differ by the walls' colours.
        self.assertGreater(correlation(middle, reference), 0.9)
        self.assertLess(max(abs(a - b) for a, b in zip(middle, reference)), 0.1)
        # The outermost pixel centres look 39.2 degrees aside and pass the
        # wall's front edge (38.7 degrees) into the dark.
        outer = column_profile(wide, 64, 32, [0, 63])
        self.assertLess(max(outer), 0.02, "the outermost columns look past the box")
        self.assertGreater(min(reference[:2]), 0.1, "the square image's edge is the lit wall")


class Exr(unittest.TestCase):
    def test_half_and_float_hold_the_linear_image_top_row_first(self):
        with tempfile.TemporaryDirectory() as tmp:
            pfm = os.path.join(tmp, "a.pfm")
            exr = {kind: os.path.join(tmp, kind + ".EXR") for kind in ("half", "float")}
            for kind, path in exr.items():
                result = run(*SMALL, "--out-pfm", pfm, "--out-exr", path, "--exr-type", kind)
                self.assertEqual(result.returncode, 0, result.stderr)
                header = subprocess.run(["exrheader", path], capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(header.returncode, 0, header.stderr)
                self.assertIn("(0 0) - (23 19)", header.stdout)

                _, width, height, _, linear = read_pfm(pfm)
                w, h, kinds, channels = read_exr(path)
                self.assertEqual((w, h), (width, height))
                self.assertEqual(kinds, {"R": kind, "G": kind, "B": kind})
                # Half floats keep 11 significant bits: a relative error of at
                # most 2^-11 (plus the subnormal step near zero). Floats are
                # the very same numbers.
                tolerance = 2.0 ** -11 if kind == "half" else 0.0
                lit = 0
                for y in range(height):
                    for x in range(width):
                        for c, name in enumerate("RGB"):
                            expected = linear[((height - 1 - y) * width + x) * 3 + c]
                            actual = channels[name][y * width + x]
                            self.assertLessEqual(abs(actual - expected),
                                                 tolerance * abs(expected) + 1e-7,
                                                 "%s at %d,%d" % (name, x, y))
                            lit += expected > 0.05
                self.assertGreater(lit, width * height, "the image is lit")


class Stopping(unittest.TestCase):
    def test_a_signal_writes_what_has_accumulated(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(sig).name), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "partial.pfm")
                process = subprocess.Popen([TOOL, "--width", "16", "--height", "16", "--frames",
                                            "1000000", "--out-pfm", out], cwd=RUN_DIR,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                # Progress lines start once frames come out (one a second).
                first = process.stderr.readline()
                self.assertIn("frame ", first)
                time.sleep(0.5)
                process.send_signal(sig)
                stdout, stderr = process.communicate(timeout=300)
                self.assertEqual(process.returncode, 130, stderr)
                frames = int(stderr.split("interrupted after ")[1].split()[0])
                self.assertGreater(frames, 0)
                self.assertLess(frames, 1000000)
                self.assertIn("wrote %s (%d frames)" % (out, frames), stdout)
                _, width, height, _, values = read_pfm(out)
                self.assertEqual((width, height), (16, 16))
                self.assertGreater(sum(values) / len(values), 0.05, "the image is black")

    def test_an_error_target_not_reached_exits_3_after_writing(self):
        cases = {
            "above the target": (["--frames", "16", "--until-error", "0.0001"], "still above"),
            "no estimate yet": (["--frames", "4", "--until-error", "0.1"], "no error estimate"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "e.pfm")
                result = run("--width", "16", "--height", "16", *args, "--out-pfm", out)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(os.path.exists(out), "the image is written all the same")
def write_quad_gltf(path, candela=None):
    """A 6 x 6 grey quad in the plane y = 0, seen straight from above by a
    camera at height 4 (60 degrees); with `candela`, a point light of that
    intensity at height 2 above its centre."""
    positions = [-3, 0, -3, -3, 0, 3, 3, 0, 3, 3, 0, -3]
    normals = [0, 1, 0] * 4
    indices = [0, 1, 2, 0, 2, 3]
    data = struct.pack("<12f", *positions) + struct.pack("<12f", *normals) + \
        struct.pack("<6I", *indices)
    half = math.sqrt(0.5)
    nodes = [{"mesh": 0},
             {"camera": 0, "translation": [0, 4, 0], "rotation": [-half, 0, 0, half]}]
    gltf = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0, 1]}],
        "nodes": nodes,
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1},
                                    "indices": 2, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 1],
                                                "metallicFactor": 0}}],
        "cameras": [{"type": "perspective",
                     "perspective": {"yfov": math.radians(60), "znear": 0.1, "zfar": 20}}],
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," +
                            base64.b64encode(data).decode()}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                        {"buffer": 0, "byteOffset": 48, "byteLength": 48},
                        {"buffer": 0, "byteOffset": 96, "byteLength": 24}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                       "min": [-3, 0, -3], "max": [3, 0, 3]},
                      {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
                      {"bufferView": 2, "componentType": 5125, "count": 6, "type": "SCALAR"}],
    }
    if candela is not None:
        gltf["extensionsUsed"] = ["KHR_lights_punctual"]
        gltf["extensions"] = {"KHR_lights_punctual": {
            "lights": [{"type": "point", "intensity": candela}]}}
        nodes.append({"translation": [0, 2, 0], "extensions": {"KHR_lights_punctual": {"light": 0}}})
        gltf["scenes"][0]["nodes"].append(2)
    with open(path, "w") as f:
        json.dump(gltf, f)


class SceneFiles(unittest.TestCase):
    """--scene renders a file with its own camera and lights; --env sets the
    light of rays that leave it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.lit = os.path.join(cls.tmp.name, "lit.gltf")
        cls.dark = os.path.join(cls.tmp.name, "dark.gltf")
        write_quad_gltf(cls.lit, candela=683.0 * 8.0)
        write_quad_gltf(cls.dark)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_file_light_lights_the_quad_by_its_candela(self):
        # The pixel below the light sees albedo / pi * (I / 683) / h^2 of
        # direct light (8 W/sr at 2 units); the lone quad has nothing to
        # bounce light back onto it.
        out = os.path.join(self.tmp.name, "lit.pfm")
        result = run("--width", "17", "--height", "17", "--frames", "1", "--scene", self.lit,
                     "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        _, width, height, _, values = read_pfm(out)
        centre = values[((height // 2) * width + width // 2) * 3]
        self.assertAlmostEqual(centre, 0.5 / math.pi * 8.0 / 4.0, delta=0.002)

    def test_camera_options_move_the_files_camera(self):
        # Aimed at (1, 0, 0), the centre pixel sees the plane there:
        # d^2 = 5 to the light, cos = 2 / sqrt(5).
        out = os.path.join(self.tmp.name, "moved.pfm")
        result = run("--width", "17", "--height", "17", "--frames", "1", "--scene", self.lit,
                     "--camera-pos", "0,3,3", "--camera-target", "1,0,0", "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        _, width, height, _, values = read_pfm(out)
        centre = values[((height // 2) * width + width // 2) * 3]
        expected = 0.5 / math.pi * 8.0 * (2.0 / math.sqrt(5.0)) / 5.0
        self.assertAlmostEqual(centre, expected, delta=0.002)

    def test_a_file_without_lights_is_lit_by_the_sky_or_the_env_radiance(self):
        # The grey quad (albedo 0.5) fills the view and sees nothing but sky
        # above it: under a uniform radiance L it reflects 0.5 L everywhere
        # (a furnace). The mean of 17 x 17 pixels of 4 frames is within 3 %.
        for env, radiance in [(None, 1.0), ("2", 2.0), ("0.5,1,2", None)]:
            with self.subTest(env=env):
                out = os.path.join(self.tmp.name, "sky.pfm")
                args = ["--width", "17", "--height", "17", "--frames", "4", "--scene", self.dark,
                        "--out-pfm", out] + (["--env", env] if env else [])
                result = run(*args)
                self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
                _, _, _, _, values = read_pfm(out)
                expected = [0.25, 0.5, 1.0] if radiance is None else [0.5 * radiance] * 3
                for channel in range(3):
                    mean = sum(values[channel::3]) / (len(values) // 3)
                    self.assertAlmostEqual(mean, expected[channel],
                                           delta=0.03 * expected[channel])

    def test_env_none_leaves_a_file_without_lights_black(self):
        out = os.path.join(self.tmp.name, "dark.pfm")
        result = run(*SMALL, "--scene", self.dark, "--env", "none", "--out-pfm", out)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertIn("under a white sky", result.stdout)  # until --env replaces it
        _, _, _, _, values = read_pfm(out)
        self.assertEqual(max(values), 0.0)

    def test_a_file_that_cannot_be_imported_fails_with_status_1(self):
        missing = os.path.join(self.tmp.name, "missing.gltf")
        out = os.path.join(self.tmp.name, "none.pfm")
        result = run(*SMALL, "--scene", missing, "--out-pfm", out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Cannot import " + missing, result.stdout)
        self.assertFalse(os.path.exists(out))

    def test_an_environment_image_that_cannot_be_read_fails_with_status_1(self):
        sky = os.path.join(self.tmp.name, "missing.hdr")
        result = run(*SMALL, "--scene", self.dark, "--env", sky, "--out-pfm",
                     os.path.join(self.tmp.name, "none.pfm"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(sky, result.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TOOL, RUN_DIR = os.path.abspath(sys.argv[1]), sys.argv[2]
    if not os.environ.get("DISPLAY"):
        sys.exit("DISPLAY is not set (scripts/test starts Xvfb)")
    unittest.main(argv=[sys.argv[0], "-v"])
