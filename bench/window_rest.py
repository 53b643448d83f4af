#!/usr/bin/env python3
"""What the desktop window costs at rest: CPU and PSS of the program and of every process it starts.

Usage: window_rest.py [--entries N] [--phone] [--settle S] [--seconds S] [--program PATH]
                      [--env NAME=VALUE ...] [--script FILE]

The real program runs under Xvfb in a network namespace of its own whose only links are loopback and a
veth named like a Wi-Fi card, with a fresh HOME holding a Downloads folder, so the page starts the
service by itself on that link, as on a user's first run. After the settle time the script reads user
and system time (/proc/PID/stat) of the program and of all its descendants over the measured time, and
their PSS and USS (/proc/PID/smaps_rollup) at its end.

--entries N  a phone first uploads N small files in one form and the page is switched to its receive
             view (by a script injected through PARCELORA_TEST_SCRIPT), which then lists all N;
--phone      a phone polls GET /api/mode every 3 s throughout, as the phone page does, so the page keeps
             refreshing its lists every 3 s;
--env        sets a variable for the program (WEBKIT_DISABLE_COMPOSITING_MODE=1, say), for comparisons;
--script     a script of your own evaluated in the page after it loads (with --entries, after the
             switch to the receive view).
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

WIFI_NAME, WIFI_IP, PORT = "wlp0s1", "192.168.77.1", 8080
PHONE_UA = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 "
            "(KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1")
TICK = os.sysconf("SC_CLK_TCK")

RECEIVE_VIEW_SCRIPT = r"""
(async () => {
  const log = (m) => window.webkit.messageHandlers.parcelora_test.postMessage(JSON.stringify(m));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 600 && !document.querySelector('.sidebar-qrcode'); i++) await sleep(100);
  [...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes('接收文件'))?.click();
  const count = () => Number((document.querySelector('.receive-count')?.textContent.match(/\d+/) || [0])[0]);
  for (let i = 0; i < 1200 && count() < __ENTRIES__; i++) await sleep(100);
  log({receive: {count: count(), items: document.querySelectorAll('.file-item').length}});
  __EXTRA__
})();
"""


def enter_namespace():
    if os.environ.get("PARCELORA_BENCH_INSIDE") == "1":
        return
    for tool in ("unshare", "ip", "Xvfb"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/install-deps installs it)")
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    env = dict(os.environ, PARCELORA_BENCH_INSIDE="1")
    sys.exit(subprocess.run([*unshare, sys.executable, *sys.argv], env=env).returncode)


def add_wifi_stand_in():
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "link", "add", WIFI_NAME, "type", "veth", "peer", "name", "vpeer0"],
                ["ip", "addr", "add", f"{WIFI_IP}/24", "dev", WIFI_NAME],
                ["ip", "link", "set", WIFI_NAME, "up"],
                ["ip", "link", "set", "vpeer0", "up"]):
        subprocess.run(cmd, check=True)


def start_display(env, log_path):
    read_end, write_end = os.pipe()
    with open(log_path, "w") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=[write_end], stderr=log)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    env["DISPLAY"] = f":{number}"
    return xvfb


def program_environment(home, extra):
    skip = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "GTK_USE_PORTAL", "LANGUAGE")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "LC_", "GDK_", "GSETTINGS_", "WEBKIT_", "PARCELORA_")) and k not in skip}
    env.update(HOME=home, NO_AT_BRIDGE="1", LANG="C.UTF-8", LC_ALL="C.UTF-8", GDK_BACKEND="x11",
               GSETTINGS_BACKEND="memory")
    env.update(extra)
    return env


def wait_for_service(deadline_s=60):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        try:
            socket.create_connection((WIFI_IP, PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.2)
    sys.exit("the page did not start the service")


def phone_request(path, data=None, headers=None):
    request = urllib.request.Request(f"http://{WIFI_IP}:{PORT}{path}", data=data,
                                     headers={"User-Agent": PHONE_UA, **(headers or {})})
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(request, timeout=30) as reply:
        return reply.read()


def upload_files(count):
    """One form of count small files, as a phone sends a multiple selection."""
    boundary = uuid.uuid4().hex
    parts = []
    for i in range(count):
        parts.append(f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo_{i:04d}.jpg\""
                     f"\r\nContent-Type: image/jpeg\r\n\r\n".encode() + os.urandom(512) + b"\r\n")
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    answer = json.loads(phone_request("/api/upload", body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}))
    if not answer.get("success"):
        sys.exit(f"the upload failed: {answer}")


def poll_as_phone(stop):
    while not stop.wait(3):
        try:
            phone_request("/api/mode")
        except OSError:
            pass


def descendants(root):
    """root and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def name_of(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def memory_mib(pid):
    """PSS, and USS (the pages no other process maps): PSS moves with what else runs, USS does not."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                fields[name] = int(rest.split()[0])
    return fields.get("Pss", 0) / 1024, (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024


def measure(pids, seconds):
    start = {}
    for pid in pids:
        try:
            start[pid] = (name_of(pid), cpu_ticks(pid))
        except OSError:
            pass
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    rows = []
    for pid, (name, ticks) in start.items():
        try:
            rows.append((name, pid, 100.0 * (cpu_ticks(pid) - ticks) / TICK / elapsed, *memory_mib(pid)))
        except OSError:
            rows.append((name + " (ended)", pid, float("nan"), float("nan"), float("nan")))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "src", "main", "parcelora"))
    parser.add_argument("--entries", type=int, default=0)
    parser.add_argument("--phone", action="store_true")
    parser.add_argument("--settle", type=float, default=25)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--script")
    parser.add_argument("--show-output", action="store_true", help="print the program's output at the end")
    args = parser.parse_args()
    enter_namespace()
    add_wifi_stand_in()

    home = tempfile.mkdtemp(prefix="parcelora-bench-window-")
    os.makedirs(os.path.join(home, "Downloads"))
    env = program_environment(home, dict(e.split("=", 1) for e in args.env))
    xvfb = start_display(env, os.path.join(home, "xvfb.log"))
    extra = open(args.script).read() if args.script else ""
    if args.entries or extra:
        script = os.path.join(home, "page.js")
        with open(script, "w") as f:
            text = RECEIVE_VIEW_SCRIPT if args.entries else "(async () => { __EXTRA__ })();"
            f.write(text.replace("__ENTRIES__", str(args.entries)).replace("__EXTRA__", extra))
        env["PARCELORA_TEST_SCRIPT"] = script
    stop = threading.Event()
    out = open(os.path.join(home, "program.out"), "w+")
    program = subprocess.Popen([os.path.abspath(args.program)], env=env, stdout=out, stderr=subprocess.STDOUT,
                               text=True)
    try:
        wait_for_service()
        if args.entries:
            upload_files(args.entries)
            deadline = time.monotonic() + 150
            while time.monotonic() < deadline:
                out.seek(0)
                shown = [l for l in out.read().splitlines() if l.startswith('[TEST] {"receive"')]
                if shown:
                    print(f"shown: {shown[0][len('[TEST] '):]}", flush=True)
                    break
                time.sleep(0.5)
            else:
                sys.exit("the receive view did not show the entries")
        if args.phone:
            threading.Thread(target=poll_as_phone, args=(stop,), daemon=True).start()
        time.sleep(args.settle)
        rows = measure(descendants(program.pid) + [xvfb.pid], args.seconds)
    finally:
        if args.show_output:
            out.seek(0)
            print(out.read())
        stop.set()
        program.terminate()
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            program.kill()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)

    what = f"at rest, {args.seconds:.0f} s after a {args.settle:.0f} s settle"
    if args.entries:
        what += f", {args.entries} received entries shown"
    if args.phone:
        what += ", a phone polling"
    if args.env:
        what += ", " + " ".join(args.env)
    print(what)
    print(f"| process | pid | CPU (share of one core) | PSS | USS |\n|---|---|---|---|---|")
    ours = [r for r in rows if r[1] != xvfb.pid]
    for name, pid, cpu, pss, uss in sorted(ours, key=lambda r: r[1]):
        print(f"| {name} | {pid} | {cpu:.1f} % | {pss:.0f} MB | {uss:.0f} MB |")
    print(f"| all | | {sum(r[2] for r in ours):.1f} % | {sum(r[3] for r in ours):.0f} MB | {sum(r[4] for r in ours):.0f} MB |")
    for name, pid, cpu, pss, uss in rows:
        if pid == xvfb.pid:
            print(f"(the X server, not counted above: {cpu:.1f} %, {pss:.0f} MB PSS)")


if __name__ == "__main__":
    main()
