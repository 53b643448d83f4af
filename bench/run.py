#!/usr/bin/env python3
"""Transfer, memory and polling benchmarks of the service, side by side with nginx, lighttpd and caddy.

Everything runs on 127.0.0.1, in a temp folder that is removed afterwards. Each row is measured in
rounds; every round runs all servers of the row, in an order that turns from round to round, and the
row shows each server's median. The ratio compares the service with the best peer of the row.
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
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HARNESS = Path(os.environ.get("PARCELORA_HARNESS", ROOT / "build/src/service/service_harness"))
MIB = 1 << 20
GIB = 1 << 30
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    """Lost or corrupted bytes: the one thing that fails a run."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), 0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"port {port} did not open")


def wait_or_kill(proc, seconds=5):
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pattern_block(seed, size=4 * MIB):
    return hashlib.shake_256(f"parcelora-bench-{seed}".encode()).digest(size)


def make_file(path, size, seed=0):
    """Bytes that differ all along the file: a random block whose every 4 KiB page starts with its own
    offset in the file, so a piece written twice, dropped or put in the wrong place changes the hash."""
    block = bytearray(pattern_block(seed))
    h = hashlib.sha256()
    with open(path, "wb") as f:
        offset = 0
        while offset < size:
            n = min(size - offset, len(block))
            for page in range(0, n, 4096):
                block[page:page + 8] = (offset + page).to_bytes(8, "little")
            f.write(block[:n])
            h.update(block[:n])
            offset += n
    return h.hexdigest()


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


def process_tree(pid):
    pids = [pid]
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            pids += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return pids


def cpu_seconds(pid):
    """User and system CPU of a server process and its direct children (nginx's workers)."""
    total = 0
    for p in process_tree(pid):
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLK_TCK


def curl(args, timeout=600):
    return subprocess.run(["curl", "-sS", "--fail-with-body", "--max-time", str(timeout), *args],
                          check=True, capture_output=True, text=True).stdout


def spawn_curl(args, timeout=600):
    return subprocess.Popen(["curl", "-sS", "--fail-with-body", "--max-time", str(timeout), *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Server:
    name = ""
    pid = 0

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def cpu(self):
        return cpu_seconds(self.pid)


class Nginx(Server):
    name = "nginx"

    def __init__(self, work):
        self.dir = work / "nginx"
        self.dav = work / "nginx-dav"
        for d in (self.dir / "tmp", self.dav / ".tmp"):
            d.mkdir(parents=True, exist_ok=True)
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
    location /files/ {{ alias {work / "files"}/; }}
    location /dav/ {{
      alias {self.dav}/;
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}
}}
""")
        subprocess.run(["nginx", "-c", str(conf), "-p", str(self.dir), "-e", str(self.dir / "error.log")],
                       check=True)
        wait_port(self.port)
        self.pid = int((self.dir / "nginx.pid").read_text())

    def stored(self, name):
        return self.dav / name

    def stop(self):
        os.kill(self.pid, signal.SIGQUIT)
        for _ in range(100):
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)


class Foreground(Server):
    """A peer that runs in the foreground as our child, its output in its folder."""

    def launch(self, command, env=None):
        self.log = open(self.dir / "stderr.log", "ab")
        self.proc = subprocess.Popen(command, stdout=self.log, stderr=self.log, env=env)
        self.pid = self.proc.pid
        try:
            wait_port(self.port)
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        self.proc.terminate()
        wait_or_kill(self.proc)
        self.log.close()


class Lighttpd(Foreground):
    name = "lighttpd"

    def __init__(self, work):
        self.dir = work / "lighttpd"
        self.dav = work / "dav"  # the WebDAV root is the document root's "dav" folder
        for d in (self.dir / "tmp", self.dav):
            d.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        modules = Path("/usr/lib/lighttpd")
        conf = self.dir / "lighttpd.conf"
        conf.write_text(f"""
server.modules = ("mod_webdav")
server.module-directory = "{modules}"
server.document-root = "{work}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.dir}/error.log"
server.upload-dirs = ("{self.dir}/tmp")
server.max-request-size = 4194304
server.max-keep-alive-requests = 1000000
server.max-fds = 4096
$HTTP["url"] =~ "^/dav/" {{
  webdav.activate = "enable"
  webdav.is-readonly = "disable"
}}
""")
        self.launch(["lighttpd", "-D", "-f", str(conf)])

    def stored(self, name):
        return self.dav / name


class Caddy(Foreground):
    name = "caddy"

    def __init__(self, work):
        self.dir = work / "caddy"
        self.dir.mkdir()
        self.port = free_port()
        conf = self.dir / "Caddyfile"
        conf.write_text(f"""{{
  admin off
  auto_https off
}}
http://127.0.0.1:{self.port} {{
  bind 127.0.0.1
  root * {work}
  file_server
}}
""")
        env = dict(os.environ, XDG_DATA_HOME=str(self.dir), XDG_CONFIG_HOME=str(self.dir), HOME=str(self.dir))
        self.launch(["caddy", "run", "--config", str(conf), "--adapter", "caddyfile"], env)


class Service(Server):
    """The service harness with its log sent to a file."""
    name = "parcelora"

    def __init__(self, work, save_dir):
        self.save_dir = save_dir
        self.log = open(work / "service.log", "ab")
        self.proc = subprocess.Popen([str(HARNESS)], stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.PIPE, text=True)
        self.proc.stdin.write(f"start 127.0.0.1 0 {save_dir}\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stderr.readline())
        if not answer.get("ok"):
            raise RuntimeError(f"service did not start: {answer}")
        self.port = answer["bound_port"]
        self.pid = self.proc.pid

    def offer(self, path):
        out = curl(["-X", "POST", "-H", "Content-Type: application/json",
                    "--data", json.dumps({"filePath": str(path)}), self.url("/api/files")])
        if '"success":true' not in out:
            raise RuntimeError(f"offer refused: {out}")

    def stored(self, name):
        return self.save_dir / name

    def peak_rss_kib(self):
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return 0

    def stop(self):
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        wait_or_kill(self.proc)
        self.log.close()


# --- what each server is asked to do -------------------------------------------------------------

def download_path(server, name):
    return f"/api/download/{name}" if isinstance(server, Service) else f"/files/{name}"


def download_args(server, name):
    return [server.url(download_path(server, name))]


def upload_args(server, src, name):
    if isinstance(server, Service):
        return ["-F", f"file=@{src};filename={name}", server.url("/api/upload")]
    return ["-T", str(src), server.url(f"/dav/{name}")]


def clear_uploads(server):
    folder = server.save_dir if isinstance(server, Service) else server.dav
    for p in folder.iterdir():
        if p.is_file():
            p.unlink()


def check_stored(server, name, digest, size):
    """Every byte of the service's stored files is compared; a peer's by size."""
    path = server.stored(name)
    if not path.is_file() or path.stat().st_size != size:
        raise Failure(f"{server.name}: {name} missing or of the wrong size")
    if isinstance(server, Service) and sha256(path) != digest:
        raise Failure(f"{server.name}: {name} stored with other bytes than sent")


def fetch_checked(server, name, digest, size, into, check_bytes):
    """One download; its bytes are hashed when check_bytes, else its length is compared."""
    if check_bytes:
        target = into / f"got-{server.name}-{name}"
        curl(["-o", str(target), *download_args(server, name)])
        ok = sha256(target) == digest
        target.unlink()
        if not ok:
            raise Failure(f"{server.name}: download of {name} differs from the file")
        return
    got = int(curl(["-o", "/dev/null", "-w", "%{size_download}", *download_args(server, name)]))
    if got != size:
        raise Failure(f"{server.name}: download of {name} gave {got} of {size} bytes")


# Where downloads go when their bytes are compared too (the smoke run); else to /dev/null, their
# length compared.
CHECK_DIR = None
_received = [0]


def download_target():
    if CHECK_DIR is None:
        return "/dev/null"
    _received[0] += 1
    return str(CHECK_DIR / f"received-{_received[0]}.bin")


def check_received(server, target, f):
    if target == "/dev/null":
        return
    ok = sha256(target) == f.digest
    os.unlink(target)
    if not ok:
        raise Failure(f"{server.name}: a download of {f.name} differs from the file")


def timed_download(server, f):
    target = download_target()
    proc_args = ["-o", target, "-w", "%{size_download} %{speed_download}", *download_args(server, f.name)]
    size, speed = (float(x) for x in curl(proc_args).split())
    if size != f.size:
        raise Failure(f"{server.name}: download gave {size:.0f} of {f.size} bytes")
    check_received(server, target, f)
    return speed


def timed_upload(server, f):
    """Throughput of one upload and the server's CPU seconds per GiB for it."""
    clear_uploads(server)
    before = server.cpu()
    out = curl(["-o", "/dev/null", "-w", "%{speed_upload}", *upload_args(server, f.path, "up.bin")])
    cpu = server.cpu() - before
    check_stored(server, "up.bin", f.digest, f.size)
    clear_uploads(server)
    return float(out), cpu / (f.size / GIB)


def parallel_uploads(server, files):
    clear_uploads(server)
    before = server.cpu()
    start = time.time()
    procs = [spawn_curl(["-o", "/dev/null", *upload_args(server, f.path, f"par{i}.bin")]) for i, f in enumerate(files)]
    failed = [i for i, p in enumerate(procs) if p.wait() != 0]
    elapsed = time.time() - start
    cpu = server.cpu() - before
    if failed:
        raise Failure(f"{server.name}: parallel uploads {failed} failed")
    total = sum(f.size for f in files)
    for i, f in enumerate(files):
        check_stored(server, f"par{i}.bin", f.digest, f.size)
    clear_uploads(server)
    return total / elapsed, cpu / (total / GIB)


def parallel_downloads(server, f, count):
    targets = [download_target() for _ in range(count)]
    start = time.time()
    procs = [spawn_curl(["-o", t, "-w", "%{size_download}", *download_args(server, f.name)]) for t in targets]
    sizes = []
    for p in procs:
        out, _ = p.communicate()
        sizes.append(int(out or 0) if p.returncode == 0 else -1)
    elapsed = time.time() - start
    if any(s != f.size for s in sizes):
        raise Failure(f"{server.name}: {sum(s != f.size for s in sizes)} of {count} downloads incomplete")
    for t in targets:
        check_received(server, t, f)
    return count * f.size / elapsed


# --- many small uploads over one keep-alive connection -------------------------------------------

BOUNDARY = "parcelora-bench-boundary-7d1f"


def small_request(server, name, body):
    host = f"127.0.0.1:{server.port}"
    if isinstance(server, Service):
        payload = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                   f"Content-Type: application/octet-stream\r\n\r\n").encode() + body + f"\r\n--{BOUNDARY}--\r\n".encode()
        head = (f"POST /api/upload HTTP/1.1\r\nHost: {host}\r\nContent-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                f"Content-Length: {len(payload)}\r\n\r\n")
        return head.encode() + payload
    head = f"PUT /dav/{name} HTTP/1.1\r\nHost: {host}\r\nContent-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


class Replies:
    """Reads HTTP/1.1 replies off one socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Failure("server closed the connection")
        self.buf += chunk

    def _take(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read(self):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        if fields.get("transfer-encoding", "").lower() == "chunked":
            while (n := int(self._line().split(b";")[0], 16)) > 0:
                self._take(n + 2)
            while self._line():
                pass
        else:
            self._take(int(fields.get("content-length", "0")))
        return status


def lean_upload(server, f):
    """One upload sent with sendfile from this process, so that the client costs little and the
    same for every server: the service gets a one-part form, the peers a PUT."""
    clear_uploads(server)
    host = f"127.0.0.1:{server.port}"
    if isinstance(server, Service):
        pre = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.bin\"\r\n"
               f"Content-Type: application/octet-stream\r\n\r\n").encode()
        post = f"\r\n--{BOUNDARY}--\r\n".encode()
        head = (f"POST /api/upload HTTP/1.1\r\nHost: {host}\r\nContent-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                f"Content-Length: {len(pre) + f.size + len(post)}\r\n\r\n").encode() + pre
    else:
        head = f"PUT /dav/up.bin HTTP/1.1\r\nHost: {host}\r\nContent-Length: {f.size}\r\n\r\n".encode()
        post = b""
    before = server.cpu()
    start = time.time()
    with socket.create_connection(("127.0.0.1", server.port)) as sock, open(f.path, "rb") as src:
        sock.sendall(head)
        sock.sendfile(src)
        sock.sendall(post)
        status = Replies(sock).read()
    elapsed = time.time() - start
    cpu = server.cpu() - before
    if status not in (200, 201, 204):
        raise Failure(f"{server.name}: upload answered {status}")
    check_stored(server, "up.bin", f.digest, f.size)
    clear_uploads(server)
    return f.size / elapsed, cpu / (f.size / GIB)


def small_uploads(server, bodies):
    """Uploads one after another on one keep-alive connection: files per second, CPU µs per file."""
    clear_uploads(server)
    requests = [small_request(server, f"s{i}.bin", b) for i, b in enumerate(bodies)]
    before = server.cpu()
    start = time.time()
    with socket.create_connection(("127.0.0.1", server.port)) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        replies = Replies(sock)
        for req in requests:
            sock.sendall(req)
            status = replies.read()
            if status not in (200, 201, 204):
                raise Failure(f"{server.name}: small upload answered {status}")
    elapsed = time.time() - start
    cpu = server.cpu() - before
    folder = server.stored("x").parent
    for i, b in enumerate(bodies):
        p = folder / f"s{i}.bin"
        if not p.is_file() or (isinstance(server, Service) and p.read_bytes() != b) or p.stat().st_size != len(b):
            raise Failure(f"{server.name}: small upload s{i}.bin lost or changed")
    clear_uploads(server)
    return len(bodies) / elapsed, cpu / len(bodies) * 1e6


def wrk(url, seconds, connections):
    out = subprocess.run(["wrk", "-t", "4", "-c", str(connections), "-d", f"{seconds}s", "--latency", url],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p99_ms = float(m.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if errors:
        raise Failure(f"{url}: {errors.group(1)} error replies")
    return rps, p99_ms


# --- the table -----------------------------------------------------------------------------------

class TestFile:
    def __init__(self, path, size, seed):
        self.path = path
        self.name = path.name
        self.size = size
        self.digest = make_file(path, size, seed)


class Row:
    """One measure: each server's values by round; the ratio against the best peer."""

    def __init__(self, measure, servers, fmt, higher_better=True, goal=None):
        self.measure = measure
        self.servers = servers
        self.fmt = fmt
        self.higher_better = higher_better
        self.goal = goal
        self.values = {s.name: [] for s in servers}

    def add(self, server, value):
        self.values[server.name].append(value)

    def medians(self):
        return {k: statistics.median(v) for k, v in self.values.items() if v}

    def lines(self, peer_names):
        m = self.medians()
        ours = m.get("parcelora")
        peers = {k: v for k, v in m.items() if k != "parcelora"}
        cells = [self.fmt(ours) if ours is not None else ""]
        cells += [self.fmt(peers[p]) if p in peers else "" for p in peer_names]
        ratio = ""
        if peers and ours is not None:
            best = max(peers.values()) if self.higher_better else min(peers.values())
            ratio = f"{ours / best:.2f}" if best else ""
        return f"| {self.measure} | " + " | ".join(cells) + f" | {ratio} | {self.goal or ''} |"


def rounds(runs, servers, measure):
    """Runs measure(server, round) for every server, the order turning from round to round."""
    for r in range(runs):
        k = r % len(servers)
        for s in servers[k:] + servers[:k]:
            measure(s, r)


def paired(runs, servers, measure, first, second):
    """Two rows filled from one measure that gives two values (a rate and its CPU cost)."""
    def one(s, r):
        a, b = measure(s)
        first.add(s, a)
        second.add(s, b)
    rounds(runs, servers, one)
    return [first, second]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--smoke", action="store_true", help="tiny sizes and one round: checks that nothing is lost")
    ap.add_argument("--runs", type=int, default=3, help="rounds per row (medians)")
    args = ap.parse_args()

    smoke = args.smoke
    runs = 1 if smoke else args.runs
    big = 32 * MIB if smoke else GIB
    mid = 8 * MIB if smoke else 256 * MIB
    many_sizes = [4 * MIB] * 4 if smoke else [(64 + 192 * i // 15) * MIB for i in range(16)]
    small_count = 100 if smoke else 2000
    downloads_at_once = 4 if smoke else 64
    wrk_seconds = 1 if smoke else 5

    if not HARNESS.exists():
        sys.exit(f"service harness not built: {HARNESS} (run ./scripts/build)")
    for tool in ("nginx", "wrk", "curl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing: run ./scripts/install-deps --bench")
    have = {t: shutil.which(t) is not None for t in ("lighttpd", "caddy")}

    work = Path(tempfile.mkdtemp(prefix="parcelora-bench-", dir=os.environ.get("BENCH_TMP")))
    global CHECK_DIR
    if smoke:
        CHECK_DIR = work
    started = []
    rows = []
    failures = []
    rss = {}
    try:
        files = work / "files"
        save_dir = work / "save"
        files.mkdir()
        save_dir.mkdir()
        big_file = TestFile(files / "big.bin", big, 1)
        mid_file = TestFile(files / "mid.bin", mid, 2)
        small_file = TestFile(files / "small.bin", 4096, 3)
        many = [TestFile(files / f"many{i}.bin", size, 10 + i) for i, size in enumerate(many_sizes)]
        bodies = [pattern_block(f"small{i}", 4096) for i in range(small_count)]
        (files / "small.json").write_text('{"mode":"send","timestamp":1766726400000}')
        for f in (big_file, mid_file, small_file, *many):
            warm(f.path)

        ngx = Nginx(work)
        started.append(ngx)
        lig = caddy = None
        if have["lighttpd"]:
            lig = Lighttpd(work)
            started.append(lig)
        if have["caddy"]:
            caddy = Caddy(work)
            started.append(caddy)
        svc = Service(work, save_dir)
        started.append(svc)
        for f in (big_file, mid_file, small_file):
            svc.offer(f.path)

        senders = [s for s in (svc, ngx, caddy) if s]
        takers = [s for s in (svc, ngx, lig) if s]
        mib_s = lambda v: f"{v / MIB:.0f} MiB/s"
        per_gib = lambda v: f"{v:.2f} s/GiB"

        # Every transfer of the service is checked once before anything is timed.
        for f in (big_file, mid_file, small_file):
            fetch_checked(svc, f.name, f.digest, f.size, work, True)

        row = Row(f"download {big // MIB} MiB", senders, mib_s, goal="≥ 1.0")
        rounds(runs, senders, lambda s, r: row.add(s, timed_download(s, big_file)))
        rows.append(row)

        up = Row(f"upload {big // MIB} MiB (service: multipart; peers: PUT)", takers, mib_s, goal="≥ 1.0")
        up_cpu = Row("server CPU per uploaded GiB, one upload", takers, per_gib, higher_better=False, goal="≤ 1.5")

        rows += paired(runs, takers, lambda s: timed_upload(s, big_file), up, up_cpu)

        # curl -F costs its own process more than curl -T; this client costs every server the same.
        lean = Row(f"upload {big // MIB} MiB, client sending with sendfile", takers, mib_s, goal="≥ 1.0")
        lean_cpu = Row("server CPU per uploaded GiB, that client", takers, per_gib, higher_better=False, goal="≤ 1.5")

        rows += paired(runs, takers, lambda s: lean_upload(s, big_file), lean, lean_cpu)

        pu = Row(f"{len(many)} uploads at once, {many_sizes[0] // MIB}–{many_sizes[-1] // MIB} MiB, aggregate",
                 takers, mib_s, goal="≥ 0.9")
        pu_cpu = Row(f"server CPU per uploaded GiB, {len(many)} at once", takers, per_gib, higher_better=False)

        rows += paired(runs, takers, lambda s: parallel_uploads(s, many), pu, pu_cpu)

        su = Row(f"{small_count} uploads of 4 KiB, one keep-alive client", takers, lambda v: f"{v:.0f} files/s",
                 goal="≥ 0.8")
        su_cpu = Row("server CPU per 4 KiB upload", takers, lambda v: f"{v:.0f} µs", higher_better=False)

        rows += paired(runs, takers, lambda s: small_uploads(s, bodies), su, su_cpu)

        sf = Row("4 KiB file, 64 keep-alive connections (wrk)", senders, lambda v: f"{v:.0f} req/s", goal="≥ 0.3")
        rounds(runs, senders, lambda s, r: sf.add(s, wrk(s.url(download_path(s, "small.bin")), wrk_seconds, 64)[0]))
        rows.append(sf)

        pd = Row(f"{downloads_at_once} downloads of {mid // MIB} MiB at once, aggregate", senders, mib_s, goal="≥ 1.0")
        rounds(runs, senders, lambda s, r: pd.add(s, parallel_downloads(s, mid_file, downloads_at_once)))
        rows.append(pd)

        pollers = [svc, ngx]
        for path in ("/api/mode", "/api/is-scanned"):
            rps = Row(f"GET {path} (nginx: small static file), 200 connections (wrk)", pollers,
                      lambda v: f"{v:.0f} req/s", goal="≥ 1.0")
            p99 = Row("p99 latency of that row", pollers, lambda v: f"{v:.2f} ms", higher_better=False, goal="≤ 1.0")
            rows += paired(runs, pollers, lambda s, path=path: wrk(s.url(path if s is svc else "/files/small.json"),
                                                                    wrk_seconds, 200), rps, p99)
        rss["whole run (every row above)"] = svc.peak_rss_kib()

        # Peak memory of fresh processes across one transfer each way.
        for f in (mid_file, big_file):
            for kind in ("download", "upload"):
                fresh = Service(work, save_dir)
                try:
                    if kind == "download":
                        fresh.offer(f.path)
                        fetch_checked(fresh, f.name, f.digest, f.size, work, smoke)
                    else:
                        curl(["-o", "/dev/null", *upload_args(fresh, f.path, "rss.bin")])
                        check_stored(fresh, "rss.bin", f.digest, f.size)
                    rss[f"{kind} {f.size // MIB} MiB"] = fresh.peak_rss_kib()
                finally:
                    fresh.stop()
                    clear_uploads(fresh)

        # Eight uploads and eight downloads at once, every byte compared.
        procs, targets = [], []
        start = time.time()
        for i in range(8):
            procs.append(spawn_curl(["-o", "/dev/null", *upload_args(svc, mid_file.path, f"mix{i}.bin")]))
            targets.append(work / f"mix-down{i}.bin")
            procs.append(spawn_curl(["-o", str(targets[-1]), *download_args(svc, mid_file.name)]))
        failed = sum(p.wait() != 0 for p in procs)
        mix_rate = 16 * mid / (time.time() - start)
        if failed:
            raise Failure(f"{failed} of 16 mixed transfers failed")
        for i, t in enumerate(targets):
            if sha256(t) != mid_file.digest:
                raise Failure(f"mixed download {i} differs from the file")
            check_stored(svc, f"mix{i}.bin", mid_file.digest, mid_file.size)
        clear_uploads(svc)
    except Failure as e:
        failures.append(str(e))
    finally:
        for s in reversed(started):
            s.stop()
        shutil.rmtree(work, ignore_errors=True)

    peer_names = ["nginx", "lighttpd", "caddy"]
    print(f"Machine: {os.cpu_count()} cores; rounds: {runs} (medians, server order turning each round)\n")
    print("| measure | parcelora | " + " | ".join(peer_names) + " | ratio to best peer | goal |")
    print("|---|---|" + "---|" * len(peer_names) + "---|---|")
    for row in rows:
        print(row.lines(peer_names))
    for label, kib in rss.items():
        print(f"| peak RSS, {label} | {kib / 1024:.1f} MiB |" + " |" * len(peer_names) + " | ≤ 32 MiB |")
    if not failures:
        print(f"| 8 uploads + 8 downloads of {mid // MIB} MiB at once, every byte compared | "
              f"{mix_rate / MIB:.0f} MiB/s |" + " |" * len(peer_names) + " | nothing lost |")
    if failures:
        print("\nLOST OR CORRUPTED BYTES: " + "; ".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
