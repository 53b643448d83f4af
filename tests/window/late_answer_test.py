#!/usr/bin/env python3
"""Answers that come late: the real page's open dialog and then its folder picker held open for
longer than WebKit keeps the JavaScript context of the message that asked, then chosen.

Usage: late_answer_test.py PROGRAM OUTPUT_DIR SOURCE_DIR

The program must keep running, and every choice must reach the page: the chosen file (a long name)
is offered by the service and its message stays inside the window; the chosen folder shows in the
settings view. While the picker is held, a command asked after the page has been idle longer than
WebKit keeps a context still answers. A first, short run checks that an event subscription the old
page makes while a reload is under way does not reach the new page.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the source tree may be read-only
import window_test as wt  # noqa: E402
from window_test import check, fail  # noqa: E402

# WebKit lets an unused context go after about 10 s; hold each chooser well past that.
HOLD_SECONDS = 16
IDLE_MS = 12000
LONG_NAME = "a-long-name-" + "n" * 124 + ".txt"  # 140 characters; typed with xdotool, so plain ASCII

PAGE_SCRIPT = r"""
(async () => {
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const call = (cmd, args) => window.webkit.messageHandlers.parcelora.postMessage({cmd, args});
  const until = async (pred, ms) => {
    for (let i = 0; i < ms / 100 && !pred(); i++) await new Promise((r) => setTimeout(r, 100));
    return pred();
  };
  const $ = (sel) => document.querySelector(sel);
  const nav = (label) => [...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes(label)).click();
  const file = __FILE__, folder = __FOLDER__;
  if (!await until(() => $('.stop-button'), 20000)) return log({started: false});
  log({started: true});
  {
    nav('发送文件');
    await until(() => $('.upload-area'), 5000);
    $('.upload-area').click();
    log({dialog: true});
    const name = file.split('/').pop();
    const text = `已添加文件: ${name}`;
    const shown = () => [...document.querySelectorAll('.el-message')].find((m) => m.textContent.includes(text));
    await until(shown, 25000);
    // The message box and the text inside it both stay within the window.
    const boxes = [shown(), shown()?.querySelector('.el-message__content')].map((e) => e?.getBoundingClientRect());
    let offered;
    try { offered = (await (await fetch('http://__WIFI_IP__:8080/api/files')).json()).files.map((f) => f.name); }
    catch (e) { offered = String(e); }
    log({added: {text: shown()?.textContent.trim(), width: innerWidth, offered,
                 boxes: boxes.map((b) => b && [b.left, b.right])}});
    await new Promise((r) => setTimeout(r, 1000));  // time for a screenshot
    nav('网络设置');
    await until(() => $('.stop-button'), 5000);
    $('.stop-button').click();
    await until(() => $('.browse-button') && !$('.browse-button').disabled, 10000);
    $('.browse-button').click();
    log({picker: true});
    // While the picker is held: outlive WebKit's context once more without a message, then ask again.
    await new Promise((r) => setTimeout(r, __IDLE_MS__));
    let after;
    try { after = {ok: await call('get_downloads_dir', {})}; } catch (e) { after = {error: String(e)}; }
    log({after});
    await until(() => $('.path-input input')?.value === folder, 60000);
    log({folder: $('.path-input input')?.value});
  }
})();
"""


# The old page subscribes while the new one is loading; the new page drops its own subscription and
# counts what still reaches it when 关于 is chosen, then subscribes itself and counts again. It counts
# when the test presses a key after the event has been sent.
STALE_SCRIPT = r"""
(async () => {
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const call = (cmd, args) => window.webkit.messageHandlers.parcelora.postMessage({cmd, args});
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 100 && !document.querySelector('#app')?.childElementCount; i++) await wait(100);
  if (!sessionStorage.getItem('reloaded')) {
    sessionStorage.setItem('reloaded', '1');
    addEventListener('pagehide', () => call('event_listen', {event: 'show-about-dialog', id: 9001}));
    location.reload();
    return;
  }
  await wait(500);  // the page's own subscription is made at mount
  for (let id = 1; id <= 5; id++) await call('event_unlisten', {event: 'show-about-dialog', id});
  const seen = [];
  window.__parcelora_bridge = {emit(event) { seen.push(event); }};
  // The test presses a key once the event has been sent: the key reaches the page after the event's
  // script, so everything sent before it has arrived by then.
  const key = () => new Promise((r) => addEventListener('keydown', r, {once: true}));
  let pressed = key();
  log({armed: true});
  await pressed;
  log({seen: [...seen]});
  await call('event_listen', {event: 'show-about-dialog', id: 9002});
  pressed = key();
  log({rearmed: true});
  await pressed;
  log({seen_again: [...seen]});
})();
"""


def about_reaches(env, p, key):
    """Chooses 帮助 > 关于 and answers the events the page then reports under key."""
    window = wt.find_window(env)
    wt.menu_keys(env, window, ["Left", "Down", "Return"])
    p.expect(lambda l: l == "[MENU] show-about-dialog event emitted successfully", "the About event")
    wt.xdo(env, "windowfocus", "--sync", window)
    wt.xdo(env, "key", "x")
    return p.expect_test(key)[key]


def run_stale_subscription(exe, env, out_dir):
    home = fresh_home(env)
    script = os.path.join(home, "stale.js")
    with open(script, "w") as f:
        f.write(STALE_SCRIPT)
    p = wt.Program(exe, env, script, out_dir, "stale")
    p.expect_test("armed")
    seen = about_reaches(env, p, "seen")
    check(seen == [], f"a subscription the old page made while the new one loaded does not reach the new page: {seen}")
    p.expect_test("rearmed")
    seen = about_reaches(env, p, "seen_again")
    check(seen == ["show-about-dialog"], f"the new page's own subscription does: {seen}")
    wt.menu_keys(env, wt.find_window(env), ["Down", "Return"])  # 文件 > 退出
    check(p.wait_exit() == 0, "退出 ends the program with status 0")


HOMES = []


def fresh_home(env):
    """A new HOME with a Downloads folder, so each run starts with nothing stored."""
    home = tempfile.mkdtemp(prefix="parcelora-late-home-")
    HOMES.append(home)
    os.makedirs(os.path.join(home, "Downloads"))
    env["HOME"] = home
    return home


def other_window(env, main_window):
    deadline = time.monotonic() + wt.STEP_TIMEOUT
    while time.monotonic() < deadline:
        found = next((i for i, name in wt.visible_windows(env).items() if i != main_window and name), None)
        if found:
            return found
        time.sleep(0.2)
    fail("no chooser window appeared")


def choose(env, chooser, path):
    """Types a path into the GTK chooser's location field and accepts it. A folder's completion may
    take the first Return; press again while the chooser is still shown."""
    wt.xdo(env, "windowfocus", "--sync", chooser)
    wt.xdo(env, "key", "alt+Home")  # out of Recent, where a folder cannot be chosen
    time.sleep(0.3)
    wt.xdo(env, "key", "ctrl+l")
    time.sleep(0.3)
    wt.xdo(env, "type", "--delay", "5", path)
    for key in ("Return", "Return", "alt+o"):
        time.sleep(0.5)
        if chooser not in wt.visible_windows(env):
            return
        wt.xdo(env, "windowfocus", "--sync", chooser)
        wt.xdo(env, "key", key)
    time.sleep(1)
    if chooser in wt.visible_windows(env):
        fail(f"the chooser did not take {path}")


def hold(env, p, main_window, what):
    chooser = other_window(env, main_window)
    time.sleep(HOLD_SECONDS)
    check(p.proc.poll() is None, f"the program runs while the {what} is held open {HOLD_SECONDS} s")
    return chooser


def run(exe, env, out_dir):
    home = fresh_home(env)
    file = os.path.join(home, LONG_NAME)
    folder = os.path.join(home, "inbox")
    with open(file, "wb") as f:
        f.write(b"late")
    os.makedirs(folder)
    script = os.path.join(home, "late.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT.replace("__FILE__", json.dumps(file)).replace("__FOLDER__", json.dumps(folder))
                .replace("__IDLE_MS__", str(IDLE_MS)).replace("__WIFI_IP__", wt.WIFI_IP))

    p = wt.Program(exe, env, script, out_dir, "late")
    check(p.expect_test("started")["started"], "the page started the service by itself")
    main_window = wt.find_window(env)
    p.expect_test("dialog")
    choose(env, hold(env, p, main_window, "open dialog"), file)
    added = p.expect_test("added")["added"]
    name = os.path.basename(file)
    check(added.get("text") == f"已添加文件: {name}", f"the late choice reached the page: {added}")
    check(all(box and 0 <= box[0] and box[1] <= added["width"] for box in added["boxes"]),
          f"the message and its text stay inside the window: {added}")
    check(name in added["offered"], f"the service offers {name}: {added['offered']}")
    subprocess.run(["import", "-window", "root", os.path.join(out_dir, "long-name.png")], env=env,
                   timeout=wt.STEP_TIMEOUT)

    p.expect_test("picker")
    assert HOLD_SECONDS * 1000 > IDLE_MS + 2000, "the idle call is answered while the picker is still held"
    chooser = hold(env, p, main_window, "folder picker")
    after = p.expect_test("after")["after"]
    check(after == {"ok": os.path.join(home, "Downloads")}, f"commands still answer after a long idle: {after}")
    choose(env, chooser, folder)
    shown = p.expect_test("folder")["folder"]
    check(shown == folder, f"the late folder reached the settings view: {shown}")

    check(p.proc.poll() is None, "the program still runs")
    wt.menu_keys(env, main_window, ["Down", "Return"])  # 文件 > 退出
    rc = p.wait_exit()
    check(rc == 0, f"退出 ends the program with status 0 (got {rc})")


def main():
    wt.enter_namespace()
    exe, out_dir, wt.SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    wt.add_wifi_stand_in()

    env = wt.test_environment(tempfile.gettempdir())  # each run gets a fresh HOME
    xvfb = wt.start_display(env, out_dir)
    try:
        run_stale_subscription(exe, env, out_dir)
        run(exe, env, out_dir)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
        for home in HOMES:
            shutil.rmtree(home, ignore_errors=True)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
