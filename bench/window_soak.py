#!/usr/bin/env python3
"""A long soak of the real window: the page on its receive view starts the service by itself, a phone
uploads small files at full rate and reads the lists, the received list grows to 1,000 entries and is
cleared back, and the page calls the native commands in a loop beside it.

Usage: window_soak.py PROGRAM [--minutes N] [--out DIR]

Runs under Xvfb in a network namespace of its own with a Wi-Fi stand-in (as the window tests do).
Every 30 s it prints uploads, list reads and bridge calls so far; at the end one line with the result:
"crashed" (with the signal and the tail of standard error) or "survived". An ASan build of the
program's own code:

    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_CXX_FLAGS=-fsanitize=address -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
    cmake --build build-asan --target parcelora
    ASAN_OPTIONS=detect_leaks=0 python3 bench/window_soak.py build-asan/src/main/parcelora
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import window_test as wt  # noqa: E402

UPLOADERS = 4
LIST_CAP = 1000
LIST_LOW = 700
BODY = os.urandom(2048)

# The page's own start, then the receive view, then native calls in a loop, in bursts with a
# pause after each (WebKit lets the context of the page's messages go after about 10 s unused).
PAGE_SCRIPT = r"""
(async () => {
""" + wt.PAGE_HELPERS + r"""  if (!await until(() => document.querySelector('.stop-button'), 20000)) return log({started: false});
  [...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes('__VIEW__')).click();
  log({started: true});
  let calls = 0, errors = 0, waiting = null, since = 0;
  // A call that never answers stops the loop; the heartbeat says which and for how long.
  setInterval(() => log({beat: {calls, errors, waiting, for_s: waiting ? (performance.now() - since) / 1000 | 0 : 0,
                                rows: document.querySelectorAll('.file-item, .el-table__row, li').length}}), 10000);
  for (;;) {
    for (const [cmd, args] of [['get_local_ips', {}], ['get_downloads_dir', {}], ['event_listen', {event: 'soak', id: calls}],
                               ['event_unlisten', {event: 'soak', id: calls}], ['no_such_command', {}]]) {
      waiting = cmd;
      since = performance.now();
      try { await call(cmd, args); } catch (e) { if (cmd !== 'no_such_command') errors++; }
      waiting = null;
      calls++;
    }
    if (calls % (5 * __BURST__) === 0) {
      await new Promise((r) => setTimeout(r, __IDLE_MS__));
    }
    await new Promise((r) => setTimeout(r, 5));
  }
})();
"""


class Phone:
    """Uploads and list reads on the Wi-Fi stand-in, counted. Uploads pause while the received list is
    full; the list reader then deletes its oldest entries, so the list stays between 700 and 1,000."""

    def __init__(self, save_dir):
        self.save_dir = save_dir
        self.uploads = self.reads = self.failures = 0
        self.in_list = 0
        self.lock = threading.Condition()
        self.stop = threading.Event()

    def request(self, conn, method, path, body=None, headers=None):
        conn.request(method, path, body=body, headers={"User-Agent": wt.PHONE_UA, **(headers or {})})
        reply = conn.getresponse()
        data = reply.read()
        return reply.status, data

    def upload_loop(self, index):
        conn = None
        n = 0
        while not self.stop.is_set():
            with self.lock:
                if self.in_list >= LIST_CAP:
                    self.lock.wait(0.2)
                    continue
                self.in_list += 1
            try:
                conn = conn or http.client.HTTPConnection(wt.WIFI_IP, 8080, timeout=30)
                boundary = uuid.uuid4().hex
                name = f"soak-{index}-{n}.bin"
                body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                        f"Content-Type: application/octet-stream\r\n\r\n").encode() + BODY + f"\r\n--{boundary}--\r\n".encode()
                status, _ = self.request(conn, "POST", "/api/upload", body,
                                         {"Content-Type": f"multipart/form-data; boundary={boundary}"})
                with self.lock:
                    if status == 200:
                        self.uploads += 1
                    else:
                        self.in_list -= 1
                        self.failures += 1
                n += 1
            except (OSError, http.client.HTTPException):
                with self.lock:
                    self.in_list -= 1
                    self.failures += 1
                conn = None
                time.sleep(0.2)

    def list_loop(self):
        conn = None
        while not self.stop.is_set():
            try:
                conn = conn or http.client.HTTPConnection(wt.WIFI_IP, 8080, timeout=30)
                status, data = self.request(conn, "GET", "/api/uploads")
                names = [f["name"] for f in json.loads(data).get("files", [])] if status == 200 else []
                with self.lock:
                    self.reads += 1
                    # The list itself counts: a service started again (a reloaded page) begins empty.
                    self.in_list = len(names)
                    self.lock.notify_all()
                if len(names) >= LIST_CAP - 50:
                    for name in names[:LIST_CAP - LIST_LOW]:
                        self.request(conn, "DELETE", f"/api/uploads/{name}")
                        os.unlink(os.path.join(self.save_dir, name))
                    with self.lock:
                        self.in_list -= LIST_CAP - LIST_LOW
                        self.lock.notify_all()
                time.sleep(0.2)
            except (OSError, http.client.HTTPException, ValueError):
                conn = None
                time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--out", default=None)
    parser.add_argument("--pause", type=float, default=0,
                        help="seconds between bursts of native calls (12: the message context comes and goes)")
    parser.add_argument("--view", default="接收文件", help="the page's view during the run (网络设置: no list to draw)")
    parser.add_argument("--burst", type=int, default=10, help="rounds of the five calls in a burst")
    parser.add_argument("--verbose", action="store_true", help="print every line of the program's output")
    args = parser.parse_args()
    wt.enter_namespace()
    exe = os.path.abspath(args.program)
    out_dir = args.out or tempfile.mkdtemp(prefix="parcelora-soak-out-")
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    wt.add_wifi_stand_in()
    home = tempfile.mkdtemp(prefix="parcelora-soak-home-")
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    env = wt.test_environment(home)
    env.pop("PARCELORA_WINDOW_TEST_INSIDE", None)
    xvfb = wt.start_display(env, out_dir)
    script = os.path.join(home, "soak.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT.replace("__IDLE_MS__", str(int(args.pause * 1000))).replace("__BURST__", str(args.burst))
                .replace("__VIEW__", args.view))
    p = wt.Program(exe, env, script, out_dir, "soak")
    phone = Phone(downloads)
    started = time.monotonic()
    result = "survived"
    try:
        p.expect_test("started")
        threads = [threading.Thread(target=phone.upload_loop, args=(i,), daemon=True) for i in range(UPLOADERS)]
        threads.append(threading.Thread(target=phone.list_loop, daemon=True))
        for t in threads:
            t.start()
        last_report = started
        calls = {}
        while time.monotonic() - started < args.minutes * 60:
            rc = p.proc.poll()
            if rc is not None:
                result = f"crashed: status {rc}" + (f" ({signal.Signals(-rc).name})" if rc < 0 else "")
                break
            while not p.lines.empty():
                line = p.lines.get()
                if args.verbose and line:
                    print(line, flush=True)
                if line and line.startswith("[TEST] ") and '"beat"' in line:
                    calls = json.loads(line[len("[TEST] "):])["beat"]
            if time.monotonic() - last_report >= 30:
                last_report = time.monotonic()
                print(f"{(last_report - started) / 60:5.1f} min: {phone.uploads} uploads, {phone.reads} list reads, "
                      f"{phone.failures} failed requests, page {calls}", flush=True)
            time.sleep(0.5)
    finally:
        phone.stop.set()
        elapsed = (time.monotonic() - started) / 60
        if p.proc.poll() is None:
            p.proc.terminate()
            try:
                p.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.proc.kill()
        xvfb.terminate()
        try:
            xvfb.wait(timeout=60)  # a loaded machine may take a while
        except subprocess.TimeoutExpired:
            xvfb.kill()
        shutil.rmtree(home, ignore_errors=True)
    with open(p.stderr_path, errors="replace") as f:
        tail = f.readlines()[-40:]
    print(f"{result} after {elapsed:.1f} min: {phone.uploads} uploads, {phone.reads} list reads, "
          f"{phone.failures} failed requests, page {calls}; standard error in {p.stderr_path}", flush=True)
    if result != "survived":
        print("".join(tail))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
