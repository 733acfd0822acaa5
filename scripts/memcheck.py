#!/usr/bin/env python3
"""Runs every test of a build that ctest labels `cpu` under valgrind's
memcheck, in the test's own working directory with its own arguments.
Any memory error or definite/indirect leak fails the run; the log of the
first failing test is printed.

usage: scripts/memcheck.py BUILD_DIR   (SLV_JOBS tests at a time, default: all cores)
"""
import concurrent.futures
import json
import os
import subprocess
import sys

MEMCHECK = ["valgrind", "--tool=memcheck", "--quiet", "--error-exitcode=99",
            "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            "--show-leak-kinds=definite,indirect"]


def cpu_tests(build):
    listing = subprocess.run(
        ["ctest", "--test-dir", build, "-L", "^cpu$", "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test["command"], properties.get("WORKING_DIRECTORY", build)


def run(test):
    name, command, directory = test
    result = subprocess.run(MEMCHECK + command, cwd=directory, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    return name, result.returncode, result.stdout


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tests = list(cpu_tests(sys.argv[1]))
    if not tests:
        print("memcheck: no test is labelled cpu", file=sys.stderr)
        return 1
    jobs = int(os.environ.get("SLV_JOBS") or os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, status, output in pool.map(run, tests):
            if status != 0:
                lines = [l for l in output.splitlines() if not l.startswith("[")]
                print(f"memcheck failed: {name} (exit {status})", file=sys.stderr)
                print("\n".join(lines[-60:]), file=sys.stderr)
                return 1
    print(f"memcheck: {len(tests)} tests clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
