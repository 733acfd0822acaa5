"""What the end-to-end tests of the demos and the viewer share: a program
started in a copy of its run directory with its output in files, xdotool
and screenshot helpers, a private Xvfb server and the failure bookkeeping.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def log_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def messages(path):
    """The text of each log line, without time stamp and level."""
    out = []
    for line in log_text(path).splitlines():
        m = re.match(r"^\[[0-9:.]+\] \[[a-z]+\] (.*)$", re.sub(r"\x1b\[[0-9;]*m", "", line))
        if m:
            out.append(m.group(1))
    return out


def stamps_of(path, needle):
    """Seconds since midnight of each line containing needle."""
    out = []
    for line in log_text(path).splitlines():
        m = re.match(r"^\[(\d+):(\d+):(\d+\.\d+)\]", line)
        if m and needle in line:
            out.append(int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)))
    return out


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout


def in_order(lines, expected):
    """True if the expected messages appear in this order (others may come between)."""
    position = 0
    for line in lines:
        if position < len(expected) and line == expected[position]:
            position += 1
    return position == len(expected)


class Program:
    """A program started in `run_dir` with MESA_DEBUG=1 (Mesa then prints
    every GL error on stderr) and its output in files under `workdir`."""

    def __init__(self, args, run_dir, workdir, window_name, display=None):
        self.window_name = window_name
        name = os.path.basename(args[0])
        self.stdout_path = os.path.join(workdir, name + ".stdout")
        self.stderr_path = os.path.join(workdir, name + ".stderr")
        env = dict(os.environ, MESA_DEBUG="1")
        if display is not None:
            env["DISPLAY"] = display
        self.out = open(self.stdout_path, "w")
        self.err = open(self.stderr_path, "w")
        self.process = subprocess.Popen(args, cwd=run_dir, env=env, stdout=self.out,
                                        stderr=self.err)

    def stdout(self):
        return log_text(self.stdout_path)

    def stderr(self):
        return log_text(self.stderr_path)

    def has(self, needle):
        return needle in self.stdout()

    def count(self, needle):
        return self.stdout().count(needle)

    def window(self):
        ids = xdo("search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                  self.window_name).split()
        return ids[0] if ids else None

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()


def check_no_gl_errors(program):
    errors = [l for l in program.stderr().splitlines() if "Mesa: User error" in l]
    check(not errors, "GL errors on stderr: %s" % errors[:5])


def read_ppm(path):
    """(width, height, RGB bytes top row first) of any image ImageMagick reads."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          timeout=60).stdout
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def region_mean(image, box):
    """Mean RGB in 0..1 of the pixels x0 <= x < x1, y0 <= y < y1 (y down)."""
    width, _, pixels = image
    x0, y0, x1, y1 = box
    total = [0.0, 0.0, 0.0]
    n = 0
    for y in range(y0, y1):
        row = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
        for c in range(3):
            total[c] += sum(row[c::3])
        n += x1 - x0
    return [t / n / 255.0 for t in total]


def start_private_xvfb():
    """Starts an X server of our own, so that no other program on a shared
    display can take the keyboard focus or the pointer in the middle of a
    test. Xvfb picks a free display number and reports it (-displayfd)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1280x1024x24", "-noreset", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reported:
        number = reported.readline().strip()
    if not number.isdigit():
        server.kill()
        sys.exit("cannot start Xvfb")
    os.environ["DISPLAY"] = ":" + number
    return server


def run_case(label, run_dir, case):
    """Runs case(copy_of_run_dir, workdir) on a private X server; keeps the
    logs of a failed case; exits with the result."""
    server = start_private_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="slv-e2e-") as workdir:
            # Destructive cases work on a copy of the run directory.
            copy = os.path.join(workdir, "run")
            shutil.copytree(run_dir, copy, symlinks=True)
            case(copy, workdir)
            if failures:
                keep = os.path.join(tempfile.gettempdir(), "slv-e2e-" + label)
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(workdir, keep, ignore=shutil.ignore_patterns("run"))
                print("logs and screenshots kept in " + keep)
    finally:
        server.kill()
        server.wait()
    print("%s: %s" % (label, "FAILED" if failures else "passed"))
    sys.exit(1 if failures else 0)
