#!/usr/bin/env python3
"""Rounds of the open dialog in several real windows at once, each on an Xvfb of its own: the send
view, a click on the drop zone, the dialog, Ctrl+L, a full path typed, Return. Each step waits for
what it needs (the drop zone drawn, the dialog mapped, the dialog gone) and times it, so a lost click
or a lost answer shows apart from a slow one.

Usage: dialog_rounds.py PROGRAM [--windows N] [--rounds N] [--hold SECONDS]

Prints, per window and round, the seconds from the click to the dialog's window and from Return to
the page's message; a step that does not come within 60 s is reported as lost.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import window_test as wt  # noqa: E402

WAIT = 60
wt.STEP_TIMEOUT = 100  # a lost step is reported, not failed, after WAIT

PAGE_SCRIPT = r"""
(async () => {
""" + wt.PAGE_HELPERS + r"""  const $ = (sel) => document.querySelector(sel);
  await until(() => $('.stop-button'), 20000);  // the page starts the service by itself
  const files = __FILES__;
  for (let round = 0; round < files.length; round++) {
    [...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes('发送文件')).click();
    await until(() => $('.upload-area'), 5000);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const b = $('.upload-area').getBoundingClientRect();
    log({zone: {round, x: b.left + b.width / 2, y: b.top + b.height / 2, inner: innerHeight}});
    const text = `已添加文件: ${files[round].split('/').pop()}`;
    const shown = () => [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes(text));
    log({added: {round, ok: await until(shown, 90000)}});
  }
})();
"""


def one_window(exe, index, rounds, hold, out_dir, results):
    home = tempfile.mkdtemp(prefix=f"parcelora-dialog-{index}-")
    os.makedirs(os.path.join(home, "Downloads"))
    files = [os.path.join(home, f"offer-{index}-{r}.bin") for r in range(rounds)]
    for path in files:
        with open(path, "wb") as f:
            f.write(b"x")
    env = wt.test_environment(home)
    env.pop("PARCELORA_WINDOW_TEST_INSIDE", None)
    xvfb = wt.start_display(env, out_dir, "1280x1024x24")
    script = os.path.join(home, "rounds.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT.replace("__FILES__", json.dumps(files)))
    p = wt.Program(exe, env, script, out_dir, f"dialog-{index}")
    try:
        window = wt.find_window(env)
        for r in range(rounds):
            zone = p.expect_test("zone")["zone"]
            x, y, width, height = wt.window_geometry(env, window)
            before = set(wt.visible_windows(env))
            wt.xdo(env, "mousemove", "--sync", str(int(x + zone["x"])), str(int(y + height - zone["inner"] + zone["y"])))
            t0 = time.monotonic()
            wt.xdo(env, "click", "1")
            dialog = None
            while dialog is None and time.monotonic() - t0 < WAIT:
                dialog = next((i for i, n in wt.visible_windows(env).items() if i not in before and n), None)
                time.sleep(0.05)
            if dialog is None:
                results.append((index, r, "click lost: no dialog", time.monotonic() - t0, None))
                p.expect_test("added")
                continue
            opened = time.monotonic() - t0
            time.sleep(hold)
            wt.xdo(env, "windowfocus", "--sync", dialog)
            wt.xdo(env, "key", "alt+Home")  # out of Recent, where a typed path is not taken
            wt.xdo(env, "key", "ctrl+l")
            wt.xdo(env, "type", "--delay", "5", files[r])
            t1 = time.monotonic()
            returns = 0
            # The location field's completion may take a Return; press again while the dialog stays.
            while dialog in wt.visible_windows(env) and returns < 3:
                wt.xdo(env, "windowfocus", "--sync", dialog)
                wt.xdo(env, "key", "Return")
                returns += 1
                deadline = time.monotonic() + 2
                while dialog in wt.visible_windows(env) and time.monotonic() < deadline:
                    time.sleep(0.05)
            closed = dialog not in wt.visible_windows(env)
            if not closed:
                wt.screenshot(env, os.path.join(out_dir, f"dialog-{index}-{r}.png"))
            added = p.expect_test("added")["added"]
            state = ("ok" if added["ok"] else "answer lost" if closed else "dialog stayed open") + f" ({returns} Return)"
            results.append((index, r, state, opened, time.monotonic() - t1))
    finally:
        p.proc.terminate()
        p.proc.wait(timeout=30)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--windows", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--hold", type=float, default=0, help="seconds the dialog is held open before the path is typed")
    parser.add_argument("--one", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one is not None:  # one window, in a network namespace of its own with a Wi-Fi stand-in
        wt.enter_namespace()
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        wt.add_wifi_stand_in()
        out_dir = tempfile.mkdtemp(prefix=f"parcelora-dialog-out-{args.one}-")
        results = []
        one_window(os.path.abspath(args.program), args.one, args.rounds, args.hold, out_dir, results)
        print("RESULTS " + json.dumps(results), flush=True)
        return 0
    children = [subprocess.Popen([sys.executable, __file__, args.program, "--rounds", str(args.rounds),
                                  "--hold", str(args.hold), "--one", str(i)],
                                 stdout=subprocess.PIPE, text=True)
                for i in range(args.windows)]
    results = []
    for child in children:
        out, _ = child.communicate()
        line = next((l for l in out.splitlines() if l.startswith("RESULTS ")), None)
        if line:
            results += json.loads(line[len("RESULTS "):])
        else:
            print(f"a window's run failed: {[l for l in out.splitlines() if l.startswith('FAIL')]}")
    for index, r, state, opened, answered in sorted(results):
        print(f"window {index} round {r}: {state}; click to dialog {opened:.2f} s"
              + (f", Return to message {answered:.2f} s" if answered is not None else ""))
    lost = [row for row in results if not row[2].startswith("ok")]
    print(f"{len(results) - len(lost)} of {len(results)} rounds offered the file", flush=True)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
