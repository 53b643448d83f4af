#!/usr/bin/env python3
"""The real window when things go wrong: a signal during an upload, a web process that dies, a second
start, settings that cannot be stored, a screen smaller than the window.

Usage: fault_test.py PROGRAM OUTPUT_DIR SOURCE_DIR

Runs under Xvfb in a network namespace that has only loopback (as window_test.py), with a session
bus of its own for the single-instance case.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the source tree may be read-only
import window_test as wt  # noqa: E402
from window_test import check, fail  # noqa: E402

# Reports the page once it has mounted, then starts the service when the run asks for one.
PAGE_SCRIPT = r"""
(async () => {
""" + wt.PAGE_HELPERS + r"""  for (let i = 0; i < 100 && !document.querySelector('#app')?.childElementCount; i++)
    await new Promise((r) => setTimeout(r, 100));
  let downloads;
  try { downloads = await call('get_downloads_dir', {}); } catch (e) { downloads = String(e); }
  log({page: {mounted: !!document.querySelector('#app')?.childElementCount, downloads}});
  const service = __SERVICE__;
  if (service) {
    try { log({service: {ok: await call('start_server_cmd', service)}}); }
    catch (e) { log({service: {error: String(e && e.message || e)}}); }
  }
})();
"""

# The real page with its real storage: reports every message the page shows for 3 s after its start.
STORAGE_SCRIPT = r"""
(async () => {
""" + wt.PAGE_HELPERS + r"""  for (let i = 0; i < 100 && !document.querySelector('.settings-card'); i++) await new Promise((r) => setTimeout(r, 100));
  const seen = new Set();
  for (let i = 0; i < 30; i++) {
    for (const m of document.querySelectorAll('.el-message')) seen.add(m.className.match(/el-message--(\w+)/)?.[1] + ': ' + m.textContent.trim());
    if (i === 5) document.querySelector('.nav-item')?.click();  // 接收文件: stores the view
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 1500));
  for (const m of document.querySelectorAll('.el-message')) seen.add(m.className.match(/el-message--(\w+)/)?.[1] + ': ' + m.textContent.trim());
  log({messages: [...seen], stored: localStorage.getItem('parcelora-config')});
})();
"""

NOT_STORED = "设置无法保存，重启后将恢复默认设置"


def write_script(home, name, service=None, text=PAGE_SCRIPT):
    path = os.path.join(home, name)
    with open(path, "w") as f:
        f.write(text.replace("__SERVICE__", json.dumps(service)))
    return path


def start(exe, env, home, out_dir, name, service=None, text=PAGE_SCRIPT):
    p = wt.Program(exe, env, write_script(home, f"{name}.js", service, text), out_dir, name)
    if text is PAGE_SCRIPT:
        page = p.expect_test("page")["page"]
        check(page["mounted"], f"{name}: the page is up: {page}")
    return p


def quit_program(p, env):
    """Ends a run as the user would, with 文件 > 退出."""
    wt.menu_keys(env, wt.find_window(env), ["Down", "Return"])
    rc = p.wait_exit()
    check(rc == 0, f"退出 ends the program with status 0 (got {rc})")


def upload_head(port, name, total):
    """A phone's upload of total bytes, of which only the head and 1 MiB are sent; the socket stays open."""
    boundary = "soakboundary"
    part = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    head = (f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: {wt.PHONE_UA}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(part) + total + len(tail)}\r\n\r\n").encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=wt.STEP_TIMEOUT)
    s.sendall(head + part + os.urandom(1 << 20))
    return s


def signals_during_upload(exe, env, home, out_dir):
    """Each signal ends the program as 退出 does: the upload under way leaves no file behind."""
    downloads = os.path.join(home, "Downloads")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        port = wt.free_port()
        p = start(exe, env, home, out_dir, f"signal-{sig.name}",
                  {"ip": "127.0.0.1", "port": port, "savePath": downloads})
        service = p.expect_test("service")["service"]
        check("ok" in service, f"{sig.name}: the service runs: {service}")
        target = os.path.join(downloads, "partial.bin")
        conn = upload_head(port, "partial.bin", 200 << 20)
        wt.wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, "the upload is being written")
        p.proc.send_signal(sig)
        rc = p.wait_exit()
        conn.close()
        check(rc in (-sig, 128 + sig), f"{sig.name} ends the program as that signal does (status {rc})")
        check(not os.path.exists(target), f"{sig.name}: the unfinished upload left no file: {os.listdir(downloads)}")
        check(any(l.startswith("[TEST] ") for l in p.all_lines), f"{sig.name}: the run was read")


def web_processes(pid):
    """The program's web processes: its descendants named WebKitWebProcess."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    children.setdefault(int(fields[1]), []).append((int(entry), f.read().strip()))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            if name.startswith("WebKitWebProces"):
                found.append(child)
    return found


def service_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /api/mode HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def dead_web_process(exe, env, home, out_dir):
    """A killed web process is replaced: the page loads again, its commands answer, its start of the
    service (as after a reload) takes the port again, and a line says why."""
    port = wt.free_port()
    p = start(exe, env, home, out_dir, "web-process", {"ip": "127.0.0.1", "port": port,
                                                       "savePath": os.path.join(home, "Downloads")})
    check("ok" in p.expect_test("service")["service"], "the service runs")
    first = wt.wait_until(lambda: web_processes(p.proc.pid), "the web process runs")
    for pid in first:
        os.kill(pid, signal.SIGKILL)
    line = p.expect(lambda l: l.startswith("[WINDOW] "), "the line about the web process")
    check(line == "[WINDOW] the page's web process crashed; loading the page again", f"it says why: {line}")
    page = p.expect_test("page")["page"]
    check(page["mounted"] and page["downloads"] == os.path.join(home, "Downloads"),
          f"the page came back and its commands answer: {page}")
    check(not set(web_processes(p.proc.pid)) & set(first), "a new web process runs the page")
    service = p.expect_test("service")["service"]
    check("ok" in service and service_answers(port), f"the new page's start takes the port again: {service}")
    quit_program(p, env)


def second_start(exe, env, home, out_dir):
    """A second start shows the first window again and ends with status 0; no second window opens."""
    p = start(exe, env, home, out_dir, "first-instance")
    window = wt.find_window(env)
    wm = wt.start_window_manager(env, home, out_dir)
    try:
        wt.xdo(env, "windowminimize", "--sync", window)
        check(wt.until(lambda: window not in wt.xdo(env, "search", "--onlyvisible", "--name", "^Parcelora$").stdout.split()),
              "the first window is minimised")
        try:
            second = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=wt.STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("the second start did not end: it runs a window of its own")
        check(second.returncode == 0, f"the second start ends with status 0 (got {second.returncode}): {second.stderr[-500:]}")
        check("[APP] already running" in second.stdout, f"the second start says so: {second.stdout[-300:]}")
        check(wt.until(lambda: wt.xdo(env, "search", "--onlyvisible", "--name", "^Parcelora$").stdout.split() == [window]),
              "the first window is shown again, and it is the only one")
    finally:
        wt.stop_window_manager(wm)
    check(p.proc.poll() is None, "the first instance runs on")
    quit_program(p, env)


def storage_folder(home):
    return os.path.join(home, ".local", "share", "parcelora", "localstorage", "parcelora_localhost_0.localstorage")


def settings_not_stored(exe, env, home, out_dir):
    """Storage replaced by a folder: the page says once that its settings are not kept; with working
    storage it says nothing."""
    for case in ("stored", "folder"):
        if case == "folder":
            path = storage_folder(home)
            for suffix in ("", "-wal", "-shm"):
                if os.path.isfile(path + suffix):
                    os.unlink(path + suffix)
            os.makedirs(path, exist_ok=True)
        p = start(exe, env, home, out_dir, f"storage-{case}", text=STORAGE_SCRIPT)
        report = p.expect_test("messages")
        warned = [m for m in report["messages"] if NOT_STORED in m]
        if case == "stored":
            check(report["stored"] and not warned, f"working storage keeps the view and shows no warning: {report}")
        else:
            check(report["stored"] is None and warned == [f"warning: {NOT_STORED}"],
                  f"storage that cannot be written shows one warning: {report}")
        quit_program(p, env)


def small_screen(exe, env, home, out_dir):
    """On an 800x600 screen the window opens within it."""
    small = dict(env)
    xvfb = wt.start_display(small, out_dir, "800x600x24")
    try:
        p = start(exe, small, home, out_dir, "small-screen")
        window = wt.find_window(small)
        x, y, width, height = wt.window_geometry(small, window)
        check(x >= 0 and y >= 0 and x + width <= 800 and y + height <= 600,
              f"the window {width}x{height}+{x}+{y} fits the 800x600 screen")
        quit_program(p, small)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)


def start_session_bus(env, out_dir):
    r, w = os.pipe()
    with open(os.path.join(out_dir, "dbus.stderr.txt"), "w") as log:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"],
                               pass_fds=[w], stderr=log, env=env)
    os.close(w)
    with os.fdopen(r) as f:
        address = f.readline().strip()
    if not address:
        fail("dbus-daemon did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    return bus


def main():
    wt.enter_namespace()
    exe, out_dir, wt.SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(out_dir, exist_ok=True)
    if not shutil.which("dbus-daemon"):
        fail("dbus-daemon is missing (scripts/install-deps installs it)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = tempfile.mkdtemp(prefix="parcelora-fault-home-")
    os.makedirs(os.path.join(home, "Downloads"))
    env = wt.test_environment(home)
    xvfb = wt.start_display(env, out_dir)
    bus = start_session_bus(env, out_dir)
    cases = {"signals": signals_during_upload, "web-process": dead_web_process, "second-start": second_start,
             "storage": settings_not_stored, "small-screen": small_screen}
    chosen = os.environ.get("PARCELORA_FAULT_CASES", ",".join(cases)).split(",")
    try:
        for name in chosen:
            print(f"-- {name}", flush=True)
            cases[name](exe, env, home, out_dir)
    finally:
        bus.terminate()
        bus.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)
    wt.check_quiet()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
