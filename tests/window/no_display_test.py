#!/usr/bin/env python3
"""Without a display the program cannot build its window: it ends at once with status 101 and says
why on standard error.

Usage: no_display_test.py PROGRAM
"""
import os
import subprocess
import sys
import tempfile


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="parcelora-no-display-") as home:
        runtime = os.path.join(home, "runtime")  # holds no Wayland socket either
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND") and not k.startswith("XDG_")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime)
        try:
            r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            print("FAIL: the program did not end without a display", flush=True)
            return 1
    problems = []
    if r.returncode != 101:
        problems.append(f"exit status {r.returncode}, not 101")
    if "error while running the application" not in r.stderr:
        problems.append(f"standard error does not say that running the application failed: {r.stderr!r}")
    if problems:
        print("FAIL: " + "; ".join(problems), flush=True)
        return 1
    print(f"ok: status 101, standard error: {r.stderr.strip()}")
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
