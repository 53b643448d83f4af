#!/usr/bin/env python3
"""Transfer, memory and polling benchmarks of the service, side by side with nginx.

Everything runs on 127.0.0.1, in a temp folder that is removed afterwards. Results are ratios
against nginx measured in the same run (medians of several runs), plus peak resident memory of the
service process.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HARNESS = Path(os.environ.get("PARCELORA_HARNESS", ROOT / "build/src/service/service_harness"))
MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_file(path, size):
    """A file of pseudo-random bytes (one random block repeated), written without holding it in memory."""
    block = os.urandom(4 * MIB)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()


def warm(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


class Nginx:
    def __init__(self, work):
        self.dir = work / "nginx"
        self.files = work / "files"
        self.dav = work / "dav"
        for d in (self.dir, self.dav, self.dir / "tmp"):
            d.mkdir(parents=True, exist_ok=True)
        (self.files / "small.json").write_text('{"mode":"send","timestamp":1766726400000}')
        self.port = free_port()
        conf = self.dir / "nginx.conf"
        # As root, nginx's workers would drop to "nobody" and could not read the private temp folder.
        user = "user root;" if os.geteuid() == 0 else ""
        conf.write_text(f"""
{user}
worker_processes auto;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path {self.dav}/.tmp;
  proxy_temp_path {self.dir}/tmp;
  fastcgi_temp_path {self.dir}/tmp;
  uwsgi_temp_path {self.dir}/tmp;
  scgi_temp_path {self.dir}/tmp;
  server {{
    listen 127.0.0.1:{self.port};
    location /files/ {{ alias {self.files}/; }}
    location /dav/ {{
      alias {self.dav}/;
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}
}}
""")
        (self.dav / ".tmp").mkdir(exist_ok=True)
        subprocess.run(["nginx", "-c", str(conf), "-p", str(self.dir), "-e", str(self.dir / "error.log")],
                       check=True)
        wait_port(self.port)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        pid_file = self.dir / "nginx.pid"
        if pid_file.exists():
            pid = int(pid_file.read_text())
            os.kill(pid, signal.SIGQUIT)
            for _ in range(100):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)


class Service:
    """The service harness with its log sent to a file."""

    def __init__(self, work, save_dir):
        self.log = open(work / "service.log", "ab")
        self.proc = subprocess.Popen([str(HARNESS)], stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.PIPE, text=True)
        self.proc.stdin.write(f"start 127.0.0.1 0 {save_dir}\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stderr.readline())
        if not answer.get("ok"):
            raise RuntimeError(f"service did not start: {answer}")
        self.port = answer["bound_port"]

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def offer(self, path):
        out = curl(["-X", "POST", "-H", "Content-Type: application/json",
                    "--data", json.dumps({"filePath": str(path)}), self.url("/api/files")])
        if '"success":true' not in out:
            raise RuntimeError(f"offer refused: {out}")

    def peak_rss_kib(self):
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return 0

    def stop(self):
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), 0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"port {port} did not open")


def curl(args, timeout=600):
    return subprocess.run(["curl", "-sS", "--fail-with-body", "--max-time", str(timeout), *args],
                          check=True, capture_output=True, text=True).stdout


def curl_speed(args):
    """Bytes per second as curl measured them for one transfer."""
    out = curl(["-o", "/dev/null", "-w", "%{speed_download} %{speed_upload}", *args])
    down, up = (float(x) for x in out.split())
    return max(down, up)


def median(xs):
    return statistics.median(xs)


def bench_download(svc, ngx, name, runs):
    ours = [curl_speed([svc.url(f"/api/download/{name}")]) for _ in range(runs)]
    theirs = [curl_speed([ngx.url(f"/files/{name}")]) for _ in range(runs)]
    return median(ours), median(theirs)


def bench_upload(svc, ngx, src, save_dir, runs):
    ours, theirs = [], []
    for i in range(runs):
        ours.append(curl_speed(["-F", f"file=@{src}", svc.url("/api/upload")]))
        for p in save_dir.iterdir():
            p.unlink()
        theirs.append(curl_speed(["-T", str(src), ngx.url(f"/dav/up{i}.bin")]))
        for p in ngx.dav.glob("up*.bin"):
            p.unlink()
    return median(ours), median(theirs)


def peak_rss(work, save_dir, action):
    """Peak RSS of a fresh service process across one action."""
    svc = Service(work, save_dir)
    try:
        action(svc)
        return svc.peak_rss_kib()
    finally:
        svc.stop()


def wrk(url, seconds, connections):
    out = subprocess.run(["wrk", "-t", "4", "-c", str(connections), "-d", f"{seconds}s", "--latency", url],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p99_ms = float(m.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[m.group(2)]
    return rps, p99_ms


def bench_parallel(svc, src, save_dir, count):
    """count uploads and count downloads at once; every byte compared afterwards."""
    expected = sha256(src)
    errors = []
    done_bytes = [0]
    lock = threading.Lock()
    out_dir = save_dir.parent / "parallel-down"
    out_dir.mkdir(exist_ok=True)

    def up(i):
        try:
            curl(["-F", f"file=@{src};filename=par{i}.bin", "-o", "/dev/null", svc.url("/api/upload")])
            with lock:
                done_bytes[0] += src.stat().st_size
        except subprocess.CalledProcessError as e:
            errors.append(f"upload {i}: {e}")

    def down(i):
        target = out_dir / f"d{i}.bin"
        try:
            curl(["-o", str(target), svc.url(f"/api/download/{src.name}")])
            with lock:
                done_bytes[0] += target.stat().st_size
        except subprocess.CalledProcessError as e:
            errors.append(f"download {i}: {e}")

    threads = [threading.Thread(target=up, args=(i,)) for i in range(count)]
    threads += [threading.Thread(target=down, args=(i,)) for i in range(count)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    got = [p for p in save_dir.iterdir() if p.name.startswith("par")] + list(out_dir.iterdir())
    bad = [p.name for p in got if sha256(p) != expected]
    if len(got) != 2 * count:
        errors.append(f"expected {2 * count} files, found {len(got)}")
    errors += [f"corrupt: {b}" for b in bad]
    shutil.rmtree(out_dir)
    for p in save_dir.iterdir():
        p.unlink()
    return done_bytes[0] / elapsed, errors


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--smoke", action="store_true", help="tiny sizes and one run: checks that the suite works")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    big = 32 * MIB if args.smoke else 2048 * MIB
    mid = 8 * MIB if args.smoke else 256 * MIB
    runs = 1 if args.smoke else args.runs
    wrk_seconds = 2 if args.smoke else 10
    parallel = 2 if args.smoke else 8

    if not HARNESS.exists():
        sys.exit(f"service harness not built: {HARNESS} (run ./scripts/build)")
    for tool in ("nginx", "wrk", "curl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing: run ./scripts/install-deps --bench")

    work = Path(tempfile.mkdtemp(prefix="parcelora-bench-", dir=os.environ.get("BENCH_TMP")))
    results = []
    ngx = None
    svc = None
    try:
        files = work / "files"
        save_dir = work / "save"
        files.mkdir()
        save_dir.mkdir()
        big_file = files / "big.bin"
        mid_file = files / "mid.bin"
        make_file(big_file, big)
        make_file(mid_file, mid)
        warm(big_file)
        warm(mid_file)
        ngx = Nginx(work)
        svc = Service(work, save_dir)
        svc.offer(big_file)
        svc.offer(mid_file)

        ours, theirs = bench_download(svc, ngx, big_file.name, runs)
        results.append(("download", f"{big // MIB} MiB", ours, theirs, 0.9))
        ours, theirs = bench_upload(svc, ngx, big_file, save_dir, runs)
        results.append(("upload", f"{big // MIB} MiB", ours, theirs, 1.0))

        rss = {}
        for label, f in (("mid", mid_file), ("big", big_file)):
            def download(s, f=f):
                s.offer(f)
                curl(["-o", "/dev/null", s.url(f"/api/download/{f.name}")])

            def upload(s, f=f):
                curl(["-F", f"file=@{f}", "-o", "/dev/null", s.url("/api/upload")])

            rss[("download", label)] = peak_rss(work, save_dir, download)
            rss[("upload", label)] = peak_rss(work, save_dir, upload)
            for p in save_dir.iterdir():
                p.unlink()

        poll = {}
        for path in ("/api/mode", "/api/is-scanned"):
            poll[path] = wrk(svc.url(path), wrk_seconds, 200)
        poll["nginx"] = wrk(ngx.url("/files/small.json"), wrk_seconds, 200)

        par_rate, par_errors = bench_parallel(svc, mid_file, save_dir, parallel)
    finally:
        if svc:
            svc.stop()
        if ngx:
            ngx.stop()
        shutil.rmtree(work, ignore_errors=True)

    lines = [f"Machine: {os.cpu_count()} cores; sizes: big {big // MIB} MiB, mid {mid // MIB} MiB; "
             f"runs: {runs} (medians)", "",
             "| measure | parcelora | nginx | ratio | target |", "|---|---|---|---|---|"]
    ok = True
    for name, size, ours, theirs, target in results:
        ratio = ours / theirs
        ok &= ratio >= target
        lines.append(f"| {name} {size} | {ours / MIB:.0f} MiB/s | {theirs / MIB:.0f} MiB/s | {ratio:.2f} | ≥ {target} |")
    for (kind, label), kib in sorted(rss.items()):
        size = big if label == "big" else mid
        ok &= kib <= 32 * 1024
        lines.append(f"| peak RSS, {kind} {size // MIB} MiB | {kib / 1024:.1f} MiB | | | ≤ 32 MiB |")
    n_rps, n_p99 = poll["nginx"]
    for path in ("/api/mode", "/api/is-scanned"):
        rps, p99 = poll[path]
        ok &= rps / n_rps >= 0.5 and p99 <= 10
        lines.append(f"| GET {path}, 200 conns | {rps:.0f} req/s, p99 {p99:.2f} ms | {n_rps:.0f} req/s, "
                     f"p99 {n_p99:.2f} ms | {rps / n_rps:.2f} | ≥ 0.5, p99 ≤ 10 ms |")
    ok &= not par_errors
    lines.append(f"| {parallel} uploads + {parallel} downloads of {mid // MIB} MiB | {par_rate / MIB:.0f} MiB/s "
                 f"aggregate | | | {'nothing lost' if not par_errors else '; '.join(par_errors)} |")
    print("\n".join(lines))
    if par_errors:
        sys.exit(1)
    if not ok and not args.smoke:
        print("\nSome targets were missed.")


if __name__ == "__main__":
    main()
