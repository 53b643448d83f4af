#!/usr/bin/env python3
"""The real program under Xvfb, in a network namespace that has only loopback, with a temp HOME.

Usage: window_test.py PROGRAM OUTPUT_DIR SOURCE_DIR

The program evaluates the script named by PARCELORA_TEST_SCRIPT after each page load and prints
what it posts to the "parcelora_test" handler as "[TEST] ..." lines; the production page is not
changed. The window is driven with xdotool through its menu bar, by keyboard.
"""
import http.server
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

STEP_TIMEOUT = 30
SOURCE_DIR = None


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def namespace_command():
    """root takes a network namespace directly; anyone else first takes a user namespace, as root in it."""
    return ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]


def enter_namespace():
    """Re-runs this script in a new network namespace. Refusal to do so is a failure, never a skip."""
    if os.environ.get("PARCELORA_WINDOW_TEST_INSIDE") == "1":
        return
    for tool in ("unshare", "ip", "Xvfb", "xdotool", "xwininfo", "import"):
        if not shutil.which(tool):
            fail(f"{tool} is missing (scripts/install-deps installs it)")
    unshare = namespace_command()
    probe = subprocess.run([*unshare, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        fail(f"{' '.join(unshare)} is not permitted here: {probe.stderr.strip()}")
    env = dict(os.environ, PARCELORA_WINDOW_TEST_INSIDE="1")
    sys.exit(subprocess.run([*unshare, sys.executable, *sys.argv], env=env).returncode)


class OriginEcho(http.server.BaseHTTPRequestHandler):
    """Answers every GET with the Origin header it received, admitting that origin, and whether the test
    has seen the folder picker on screen."""
    paths = []
    picker_shown = False

    def do_GET(self):
        origin = self.headers.get("Origin")
        OriginEcho.paths.append(self.path)
        body = json.dumps({"origin": origin, "picker_shown": OriginEcho.picker_shown}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Program:
    """One run of the program, its standard output read line by line."""
    stderr_paths = []  # of every run in this process

    def __init__(self, exe, env, script_path, out_dir, run_name):
        env = dict(env, PARCELORA_TEST_SCRIPT=script_path)
        self.stderr_path = os.path.join(out_dir, f"{run_name}.stderr.txt")
        Program.stderr_paths.append(self.stderr_path)
        self.stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.lines = queue.Queue()
        self.all_lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, predicate, what):
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                fail(f"the program ended while waiting for {what}; output: {self.all_lines}")
            self.all_lines.append(line)
            if predicate(line):
                return line
        fail(f"timed out waiting for {what}; output so far: {self.all_lines}")

    def expect_test(self, key):
        """The next "[TEST] {...}" line that holds key, parsed."""
        line = self.expect(lambda l: l.startswith("[TEST] ") and f'"{key}"' in l, f"test report {key}")
        return json.loads(line[len("[TEST] "):])

    def wait_exit(self):
        try:
            rc = self.proc.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("the program did not end after 退出")
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                self.all_lines.append(line)
        self.stderr.close()
        return rc


def xdo(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=STEP_TIMEOUT)


def find_window(env):
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        r = xdo(env, "search", "--onlyvisible", "--name", "^Parcelora$")
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    fail("no visible window titled Parcelora")


def wait_until(predicate, what):
    """Polls predicate until it holds; its value is returned."""
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail(f"timed out waiting until {what}")


def menu_popups(env):
    """The open menus: visible override-redirect windows, less GTK's 1x1 helper windows."""
    popups = []
    for wid in xdo(env, "search", "--onlyvisible", "--name", "").stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        if "Override Redirect State: yes" in info and "Width: 1\n" not in info:
            popups.append(wid)
    return popups


def menu_keys(env, window, keys):
    """Opens the menu bar with F10 and walks it; keys are xdotool key names. Each key that opens a menu
    waits for that menu, and Return waits for the bar to close, so no key reaches a menu not yet there."""
    xdo(env, "mousemove", "--window", window, "450", "400")
    xdo(env, "windowfocus", "--sync", window)
    for key in ["F10", *keys]:
        before = menu_popups(env)
        xdo(env, "key", key)
        if key in ("F10", "Left", "Right"):
            wait_until(lambda: (now := menu_popups(env)) and now != before, f"a menu opens after {key}")
        elif key == "Return":
            wait_until(lambda: not menu_popups(env), "the menu closes after Return")


def window_geometry(env, window):
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
    field = lambda name: int(next(l for l in info.splitlines() if l.strip().startswith(name)).split()[-1])
    return (field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"))


def screenshot(env, path):
    subprocess.run(["import", "-window", "root", path], env=env, timeout=STEP_TIMEOUT, check=True)


def screenshot_drawn(env, window, path, view_height=700):
    """Screenshots until the web view (the window's lowest view_height rows) shows a drawn page, not a blank."""
    x, y, width, height = window_geometry(env, window)
    crop = f"{width}x{view_height}+{x}+{y + height - view_height}"

    def drawn():
        screenshot(env, path)
        colours = subprocess.run(["convert", path, "-crop", crop, "+repage", "-format", "%k", "info:"],
                                 capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout
        return colours.strip().isdigit() and int(colours) > 200

    wait_until(drawn, f"the web view is drawn in {os.path.basename(path)}")


# Helpers a test's page script may begin with: its report, a command call, a bounded wait.
PAGE_HELPERS = r"""
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const call = (cmd, args) => window.webkit.messageHandlers.parcelora.postMessage({cmd, args});
  const until = async (pred, ms) => {
    for (let i = 0; i < ms / 50 && !pred(); i++) await new Promise((r) => setTimeout(r, 50));
    return pred();
  };
"""

PAGE_SCRIPT = r"""
(async () => {
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const call = (cmd, args) => window.webkit.messageHandlers.parcelora.postMessage({cmd, args});
  const outcome = async (cmd, args) => {
    try { return {ok: await call(cmd, args)}; } catch (e) { return {error: String(e && e.message || e)}; }
  };
  // Events arrive through the page's bridge object; keep the page's own handler working.
  const pageBridge = window.__parcelora_bridge;
  window.__parcelora_bridge = {emit(event, payload) {
    log({event, payload});
    if (pageBridge) pageBridge.emit(event, payload);
  }};
  // The page has loaded when its module script has mounted into #app (or given up after 10 s).
  for (let i = 0; i < 100 && !document.querySelector('#app')?.childElementCount; i++)
    await new Promise((r) => setTimeout(r, 100));
  log({page: {mounted: !!document.querySelector('#app')?.childElementCount, sheets: document.styleSheets.length,
              href: location.href, origin: location.origin, width: innerWidth, height: innerHeight,
              title: document.title, stored: localStorage.getItem('parcelora-window-test')}});
  log({commands: {
    ips: await outcome('get_local_ips', {unused: 1}),
    downloads: await outcome('get_downloads_dir', {}),
    wrong_case: await outcome('Open_File', {path: '/tmp'}),
    no_path: await outcome('open_file', {}),
    bad_port: await outcome('start_server_cmd', {ip: '127.0.0.1', port: 70000, savePath: '/tmp'}),
    text_port: await outcome('start_server_cmd', {ip: '127.0.0.1', port: '8080', savePath: '/tmp'}),
  }});
  let fetched;
  try { fetched = await (await fetch('http://127.0.0.1:__ECHO_PORT__/probe')).json(); }
  catch (e) { fetched = {error: String(e)}; }
  log({fetched});
  // Links and new windows never leave the application's own pages.
  log({opened: {is_null: window.open('http://127.0.0.1:__ECHO_PORT__/popup') === null}});
  location.href = 'http://127.0.0.1:__ECHO_PORT__/elsewhere';
  await new Promise((r) => setTimeout(r, 700));
  log({stayed: location.href});
  if (__FIRST_RUN__) {
    // The real service, started from the page, admits the page's origin (a preflighted POST too).
    const base = 'http://127.0.0.1:__SERVICE_PORT__';
    const started = await outcome('start_server_cmd', {ip: '127.0.0.1', port: __SERVICE_PORT__, savePath: __SAVE_PATH__});
    let mode;
    try {
      const posted = await fetch(`${base}/api/mode`, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                      body: JSON.stringify({mode: 'receive'})});
      mode = {post: posted.status, get: await (await fetch(`${base}/api/mode`)).json()};
    } catch (e) { mode = {error: String(e)}; }
    const stopped = await outcome('stop_server_cmd', {});
    await new Promise((r) => setTimeout(r, 300));
    let after;
    try { after = (await fetch(`${base}/api/mode`)).status; } catch (e) { after = 'refused'; }
    log({service: {started, mode, stopped, after}});

    // While the folder picker is open, other commands keep answering; closing it answers null.
    const picked = outcome('select_directory', {});
    const shown = async () => (await (await fetch('http://127.0.0.1:__ECHO_PORT__/picker')).json()).picker_shown;
    for (let i = 0; i < 300 && !(await shown()); i++) await new Promise((r) => setTimeout(r, 100));
    log({meanwhile: await outcome('get_downloads_dir', {})});
    log({picked: await picked});

    // The pages' emoji icons draw in colour (a colour emoji font is there), not as empty boxes.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const g = canvas.getContext('2d');
    g.font = '48px sans-serif';
    g.textBaseline = 'top';
    g.fillText('\u{1F4E4}', 0, 0);
    const px = g.getImageData(0, 0, 64, 64).data;
    let coloured = 0;
    for (let i = 0; i < px.length; i += 4)
      if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 40) coloured++;
    log({emoji: {coloured}});
  }
  if (!__FIRST_RUN__) {
__LOOK__
    log({look: await look('.server-status .status-dot')});
  }
  await call('event_listen', {event: 'show-about-dialog', id: 424242});
  localStorage.setItem('parcelora-window-test', '__STORE_VALUE__');
  // Ready once every image has loaded or failed, so a screenshot shows the whole page.
  for (let i = 0; i < 100 && ![...document.images].every((img) => img.complete); i++)
    await new Promise((r) => setTimeout(r, 100));
  log({ready: {images: [...document.images].map((img) => [img.alt, img.naturalWidth > 0])}});
})();
"""


# What the look of the frame must keep however the engine draws it: the opacity values a status dot
# takes within 3 s (its pulse) and the sidebar's backdrop filter.
LOOK_SCRIPT = r"""
  const look = async (dotSelector) => {
    const dot = document.querySelector(dotSelector);
    const opacities = new Set();
    for (let i = 0; dot && i < 30; i++) {
      opacities.add(getComputedStyle(dot).opacity);
      await new Promise((r) => setTimeout(r, 100));
    }
    const sidebar = getComputedStyle(document.querySelector('.sidebar'));
    return {dot: !!dot, opacities: [...opacities].map(Number).sort((a, b) => a - b),
            backdrop: sidebar.backdropFilter || sidebar.webkitBackdropFilter};
  };
"""


def check_look(look, what):
    values = look["opacities"]
    check(look["dot"] and len(values) >= 3 and min(values) >= 0.5 and max(values) <= 1 and max(values) - min(values) >= 0.2,
          f"the {what} dot pulses between 1 and 0.5: {look}")
    check(look["backdrop"] == "blur(20px)", f"the sidebar keeps its 20 px backdrop blur: {look}")


# The real page on a Wi-Fi stand-in: it starts the service by itself; report what it shows.
SERVICE_SCRIPT = (r"""
(async () => {
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const until = async (pred, ms) => {
    for (let i = 0; i < ms / 100 && !pred(); i++) await new Promise((r) => setTimeout(r, 100));
    return pred();
  };
  const badge = () => document.querySelector('.qr-status-badge')?.textContent.trim();
  const img = () => document.querySelector('.sidebar-qr-img');
__LOOK__
  await until(() => img()?.complete && img().naturalWidth > 0 && document.querySelector('.stop-button'), 20000);
  log({started: {badge: badge(), stored: localStorage.getItem('parcelora-config'),
                 view: document.querySelector('.content-header h1')?.textContent,
                 qr: (img()?.src || '').slice(0, 22), hint: document.querySelector('.sidebar-qr-hint')?.textContent}});
  log({look: await look('.qr-status-badge .status-dot')});
  await until(() => badge() === '已连接', 20000);
  log({connected: {badge: badge()}});
})();
""").replace("__LOOK__", LOOK_SCRIPT)


PHONE_UA = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 "
            "(KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1")
WIFI_NAME, WIFI_IP = "wlp0s1", "192.168.77.1"


def add_wifi_stand_in():
    """A veth pair inside this namespace; its address is this namespace's own host, nothing leaves it."""
    for cmd in (["ip", "link", "add", WIFI_NAME, "type", "veth", "peer", "name", "vpeer0"],
                ["ip", "addr", "add", f"{WIFI_IP}/24", "dev", WIFI_NAME],
                ["ip", "link", "set", WIFI_NAME, "up"],
                ["ip", "link", "set", "vpeer0", "up"]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"{' '.join(cmd)}: {r.stderr.strip()}")
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        addrs = subprocess.run(["ip", "-o", "-4", "addr", "show", "dev", WIFI_NAME], capture_output=True, text=True).stdout
        if WIFI_IP in addrs and "tentative" not in addrs:
            return
        time.sleep(0.1)
    fail(f"{WIFI_NAME} has no usable {WIFI_IP}")


def decode_qr(png_path):
    """The text of the QR code in a screenshot, read with the pages' jsqr."""
    pages = os.path.join(SOURCE_DIR, "pages")
    script = ("const {PNG}=require('pngjs');const jsQR=require('jsqr');"
              "const p=PNG.sync.read(require('fs').readFileSync(process.argv[1]));"
              "const c=jsQR(new Uint8ClampedArray(p.data),p.width,p.height);"
              "process.stdout.write(c?c.data:'');")
    pinned = os.path.join(pages, "node_modules", ".bin", "node")
    node = pinned if os.access(pinned, os.X_OK) else "node"
    r = subprocess.run([node, "-e", script, png_path], cwd=pages, capture_output=True, text=True, timeout=STEP_TIMEOUT)
    if r.returncode != 0:
        fail(f"reading the screenshot's QR code failed (npm ci in pages/?): {r.stderr.strip()}")
    return r.stdout


def run_service(exe, env, home, out_dir):
    """Third run, with a Wi-Fi stand-in: the real page starts the service on it and shows a phone's contact."""
    add_wifi_stand_in()
    script = os.path.join(home, "service.js")
    with open(script, "w") as f:
        f.write(SERVICE_SCRIPT)
    p = Program(exe, env, script, out_dir, "service")
    started = p.expect_test("started")["started"]
    downloads = os.path.join(home, "Downloads")
    check(json.loads(started["stored"] or "null") == {"ip": WIFI_IP, "port": 8080, "savePath": downloads}
          and list(json.loads(started["stored"])) == ["ip", "port", "savePath"],
          f"the page started the service by itself on {WIFI_NAME}, port 8080 and the downloads folder: {started}")
    check(started["badge"] == "待连接" and started["view"] == "网络设置" and started["hint"] == "手机扫码上传文件",
          f"the sidebar shows the code, waiting for a phone: {started}")
    check(started["qr"] == "data:image/png;base64,", f"the code is a PNG image: {started}")
    check_look(p.expect_test("look")["look"], "waiting badge's")
    listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
    check(f"{WIFI_IP}:8080 " in listening, f"the service listens on {WIFI_IP}:8080: {listening.splitlines()}")

    request = urllib.request.Request(f"http://{WIFI_IP}:8080/api/mode", headers={"User-Agent": PHONE_UA})
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(request, timeout=STEP_TIMEOUT) as reply:
        check(reply.status == 200, "a phone's request is answered")
    connected = p.expect_test("connected")["connected"]
    check(connected["badge"] == "已连接", f"the badge shows the phone: {connected}")

    shot = os.path.join(out_dir, "service.png")
    expected = f"http://{WIFI_IP}:8080/api/scan?mode=receive"
    seen = []

    def code_shown():
        screenshot(env, shot)
        seen.append(decode_qr(shot))
        return seen[-1] == expected

    deadline = time.monotonic() + STEP_TIMEOUT
    while not code_shown() and time.monotonic() < deadline:
        time.sleep(0.1)
    check(seen[-1] == expected, f"the screenshot shows the scan code: {seen[-1]!r}")

    window = find_window(env)
    menu_keys(env, window, ["Down", "Return"])  # 文件 > 退出
    rc = p.wait_exit()
    check(rc == 0, f"退出 ends the program with the service running, status 0 (got {rc})")


def main():
    enter_namespace()
    global SOURCE_DIR
    exe, out_dir, SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(out_dir, exist_ok=True)

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    if [l.split(":")[1].strip() for l in links.splitlines()] != ["lo"]:
        fail(f"the namespace holds more than loopback: {links}")

    home = tempfile.mkdtemp(prefix="parcelora-window-home-")
    os.makedirs(os.path.join(home, "Downloads"))
    env = test_environment(home)

    xvfb = start_display(env, out_dir)

    echo = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OriginEcho)
    threading.Thread(target=echo.serve_forever, daemon=True).start()
    echo_port = echo.server_address[1]

    try:
        run(exe, env, home, out_dir, echo_port)
    finally:
        echo.shutdown()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)
    print("PASS", flush=True)


def start_display(env, out_dir, screen="1280x1024x24"):
    """Starts Xvfb and points env's DISPLAY at it."""
    display_r, display_w = os.pipe()
    # -noreset: one server state for every run, not a reset each time the last client (an xdotool call, a
    # program run) leaves; its own output is kept for when a run cannot open the display.
    log_name = "xvfb.log" if screen == "1280x1024x24" else f"xvfb-{screen}.log"
    with open(os.path.join(out_dir, log_name), "w") as xvfb_log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_w), "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"], pass_fds=[display_w], stderr=xvfb_log)
    os.close(display_w)
    with os.fdopen(display_r) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb did not start")
    env["DISPLAY"] = f":{number}"
    return xvfb


# The caller's desktop session stays out: its display, Wayland socket, session bus and portals.
SESSION_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "GTK_USE_PORTAL",
                     "LANGUAGE")


def test_environment(home):
    """The program's environment: a temp HOME, a UTF-8 locale, settings kept in memory (no dconf, no bus)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "LC_", "GDK_", "GSETTINGS_")) and k not in SESSION_VARIABLES}
    env.update(HOME=home, NO_AT_BRIDGE="1", LANG="C.UTF-8", LC_ALL="C.UTF-8", GDK_BACKEND="x11",
               GSETTINGS_BACKEND="memory")
    return env


def listening_sockets(echo_port):
    lines = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout.splitlines()
    return [l for l in lines if l.strip() and f":{echo_port} " not in l]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_script(home, name, echo_port, value, first_run):
    path = os.path.join(home, name)
    text = (PAGE_SCRIPT.replace("__ECHO_PORT__", str(echo_port)).replace("__STORE_VALUE__", value)
            .replace("__FIRST_RUN__", "true" if first_run else "false").replace("__LOOK__", LOOK_SCRIPT)
            .replace("__SERVICE_PORT__", str(free_port()))
            .replace("__SAVE_PATH__", json.dumps(os.path.join(home, "Downloads"))))
    with open(path, "w") as f:
        f.write(text)
    return path


def visible_windows(env):
    ids = xdo(env, "search", "--onlyvisible", "--name", "").stdout.split()
    return {i: xdo(env, "getwindowname", i).stdout.strip() for i in ids}


def run(exe, env, home, out_dir, echo_port):
    # First run: the window, the page, commands, the origin, the About item, 退出.
    p = Program(exe, env, write_script(home, "first.js", echo_port, "kept-1", True), out_dir, "first")
    page = p.expect_test("page")["page"]
    check(page["href"] == "parcelora://localhost/index.html", f"page address {page}")
    check(page["title"] == "Parcelora", f"page title {page}")
    check(page["mounted"] and page["sheets"] > 0, f"the page's script and styles loaded: {page}")
    check((page["width"], page["height"]) == (900, 700), f"web view size {page}")
    check(page["stored"] is None, f"a fresh HOME has nothing stored: {page}")

    cmds = p.expect_test("commands")["commands"]
    check(cmds["ips"] == {"ok": []}, f"only loopback here, so no addresses: {cmds['ips']}")
    check(cmds["downloads"] == {"ok": os.path.join(home, "Downloads")}, f"downloads folder: {cmds['downloads']}")
    check("not found" in cmds["wrong_case"].get("error", ""), f"Open_File is no command: {cmds['wrong_case']}")
    check('"path"' in cmds["no_path"].get("error", ""), f"open_file without path: {cmds['no_path']}")
    for key in ("bad_port", "text_port"):
        check('"port"' in cmds[key].get("error", ""), f"start_server_cmd {key}: {cmds[key]}")

    fetched = p.expect_test("fetched")["fetched"]
    with open(os.path.join(SOURCE_DIR, "src", "config", "origin.h")) as f:
        origin_source = f.read()
    check(fetched.get("origin") == page["origin"], f"the request to the service carries the page origin: {fetched}")
    check(f'"{page["origin"]}"' in origin_source, f"window_page_origin() is {page['origin']}")

    check(p.expect_test("opened")["opened"]["is_null"], "window.open opens nothing")
    stayed = p.expect_test("stayed")["stayed"]
    check(stayed == page["href"], f"a link elsewhere is refused: {stayed}")
    check("/elsewhere" not in OriginEcho.paths and "/popup" not in OriginEcho.paths,
          f"nothing was fetched for the refused navigations: {OriginEcho.paths}")

    service = p.expect_test("service")["service"]
    check("ok" in service["started"], f"start_server_cmd from the page: {service['started']}")
    check(service["mode"] == {"post": 200, "get": service["mode"].get("get")} and
          service["mode"]["get"].get("mode") == "receive", f"the service admits the page's origin: {service['mode']}")
    check(service["stopped"] == {"ok": None} and service["after"] == "refused", f"stop_server_cmd: {service}")

    main_window = find_window(env)
    deadline = time.monotonic() + STEP_TIMEOUT
    picker = None
    while picker is None and time.monotonic() < deadline:
        picker = next((i for i, name in visible_windows(env).items() if i != main_window and name), None)
        time.sleep(0.2)
    check(picker is not None, "the folder picker is shown")
    OriginEcho.picker_shown = True
    meanwhile = p.expect_test("meanwhile")["meanwhile"]
    check(meanwhile == cmds["downloads"], f"commands answer while the picker is open: {meanwhile}")
    subprocess.run(["import", "-window", "root", os.path.join(out_dir, "picker.png")], env=env, timeout=STEP_TIMEOUT)
    xdo(env, "windowfocus", "--sync", picker)
    xdo(env, "key", "Escape")
    picked = p.expect_test("picked")["picked"]
    check(picked == {"ok": None}, f"a cancelled picker answers null: {picked}")
    emoji = p.expect_test("emoji")["emoji"]
    check(emoji["coloured"] > 100, f"an emoji draws in colour: {emoji}")

    ready = p.expect_test("ready")["ready"]
    check(ready["images"] and all(loaded for _, loaded in ready["images"]), f"the page's images load: {ready}")
    check(not listening_sockets(echo_port), "nothing listens once stop_server_cmd has stopped the service")

    window = find_window(env)
    _, _, width, height = window_geometry(env, window)
    check(width == 900 and height > 700, f"window size {width}x{height}: web view 900x700 below the menu bar")
    screenshot_drawn(env, window, os.path.join(out_dir, "window.png"))

    for round_ in (1, 2):
        menu_keys(env, window, ["Left", "Down", "Return"])  # 帮助 > 关于
        p.expect(lambda l: l == "[MENU] about clicked", f"about clicked ({round_})")
        p.expect(lambda l: l == "[MENU] show-about-dialog event emitted successfully", f"about emitted ({round_})")
        event = p.expect_test("event")
        check(event == {"event": "show-about-dialog", "payload": None}, f"the page got the About event: {event}")

    menu_keys(env, window, ["Down", "Return"])  # 文件 > 退出
    rc = p.wait_exit()
    check(rc == 0, f"退出 ends the program with status 0 (got {rc})")
    after = [l for l in p.all_lines if l.startswith("[MENU]")]
    check(len(after) == 4, f"退出 writes no [MENU] line: {after}")

    # Second run: local storage survived; 窗口 > 关闭 ends it too.
    p = Program(exe, env, write_script(home, "second.js", echo_port, "kept-2", False), out_dir, "second")
    page = p.expect_test("page")["page"]
    check(page["stored"] == "kept-1", f"local storage survives a restart: {page}")
    check_look(p.expect_test("look")["look"], "stopped status's")
    p.expect_test("ready")
    check(not listening_sockets(echo_port), "nothing listens while the page has not started the service")
    window = find_window(env)
    # Only a window manager sets _NET_WM_STATE, so one runs while the item is tried.
    wm = start_window_manager(env, home, out_dir)
    check(not window_above(env, window), "the window starts without always-on-top")
    for on in (True, False):  # 窗口 > 始终在最前面, on and off again (the separator is skipped)
        menu_keys(env, window, ["Right", "Right", "Down", "Down", "Down", "Return"])
        check(until(lambda: window_above(env, window) == on), f"始终在最前面 turns always-on-top {'on' if on else 'off'}")
    stop_window_manager(wm)
    for item, keys in (("重新加载", ["Right", "Down", "Return"]), ("强制重新加载", ["Right", "Down", "Down", "Return"])):
        menu_keys(env, window, keys)  # 查看 > item
        page = p.expect_test("page")["page"]
        check(page["stored"] == "kept-2" and page["mounted"], f"{item} loads the page again: {page}")
        if item == "重新加载":  # every line printed before the page's report has been read by now
            check(p.proc.poll() is None and not [l for l in p.all_lines if l.startswith("[MENU]")],
                  "始终在最前面 keeps the window and writes no line")
        p.expect_test("ready")
    menu_keys(env, window, ["Right", "Right", "Down", "Down", "Return"])  # 窗口 > 关闭
    rc = p.wait_exit()
    check(rc == 0, f"关闭 ends the program with status 0 (got {rc})")
    check(os.path.isdir(os.path.join(home, ".local", "share", "parcelora")), "browsing data under the user's data folder")

    run_service(exe, env, home, out_dir)
    check_quiet()


def check_quiet():
    """The runs' standard error holds no GLib warnings (dconf looking for a session bus, say)."""
    noisy = []
    for path in Program.stderr_paths:
        with open(path, errors="replace") as f:
            noisy += [f"{os.path.basename(path)}: {l.strip()}" for l in f if "-WARNING **" in l or "-CRITICAL **" in l]
    check(not noisy, f"no warnings on standard error: {noisy[:5]}")


def start_window_manager(env, home, out_dir):
    """A small EWMH window manager on the display, returned once it has taken over."""
    if not shutil.which("jwm") or not shutil.which("xprop"):
        fail("jwm or xprop is missing (scripts/install-deps installs them)")
    config = os.path.join(home, "jwmrc")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<JWM></JWM>\n')
    with open(os.path.join(out_dir, "jwm.stderr.txt"), "w") as log:
        wm = subprocess.Popen(["jwm", "-f", config], env=env, stdout=subprocess.DEVNULL, stderr=log)
    root = lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                                  text=True).stdout
    if not until(lambda: "window id" in root()):
        fail("the window manager did not take over the display")
    return wm


def stop_window_manager(wm):
    wm.terminate()
    wm.wait(timeout=STEP_TIMEOUT)


def window_above(env, window):
    """True when the window manager reports the window as kept above the others."""
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env, capture_output=True, text=True).stdout
    return "_NET_WM_STATE_ABOVE" in out


def until(predicate):
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def check(condition, message):
    if not condition:
        fail(message)
    print(f"ok: {message}", flush=True)


if __name__ == "__main__":
    main()
