"""The edge worker for tests and benchmarks: built by serve/edge/build.sh from the host build's list of the stamping
library's sources, run by workerd with the example configuration filled in as it stands (examples/edge/), in front
of an origin that is plain nginx serving the signed stub as a static file. Every server listens on a free loopback
port of its own."""

import contextlib
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "serve"))

from nginxhost import HOST_BUILD, NGINX, free_port, query, readable_folder  # noqa: E402

EXAMPLE = ROOT / "examples" / "edge" / "zelvor-edge.capnp"
WORKER_BUILD = HOST_BUILD / "serve" / "edge"
STUB_PATH = "/releases/ZelvorInstaller.exe"
PATH = "/ZelvorInstaller.exe"
# The origin's access log: what the worker asked for, with the conditions and the bytes sent.
LOG_FORMAT = "'$request_method|$request_uri|$status|$body_bytes_sent|$http_range|$http_if_match|$http_if_range'"


class ServerFailed(Exception):
    pass


def install_workerd():
    """The workerd binary, installed by the project's script at its pinned version (quick when it is there)."""
    run = subprocess.run([str(ROOT / "serve" / "edge" / "install-workerd.sh")], capture_output=True, text=True)
    if run.returncode != 0:
        raise ServerFailed(f"workerd could not be installed: {run.stdout}{run.stderr}")
    return pathlib.Path(run.stdout.strip().splitlines()[-1])


def stamping_sources():
    """The stamping library's C face, as the host build lists it (stamping/CMakeLists.txt)."""
    cache = HOST_BUILD / "CMakeCache.txt"
    for line in cache.read_text().splitlines() if cache.exists() else ():
        if line.startswith("ZELVOR_STAMPING_C_SOURCES:"):
            return line.partition("=")[2].split(";")
    raise ServerFailed(f"no ZELVOR_STAMPING_C_SOURCES in {cache}: configure the host build (cmake --preset host)")


def build_worker(out=WORKER_BUILD):
    """Builds worker.js and stamping.wasm into `out`; returns the build script's report (with the module's size)."""
    run = subprocess.run([str(ROOT / "serve" / "edge" / "build.sh"), str(ROOT), str(out), *stamping_sources()],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise ServerFailed(f"the edge worker did not build:\n{run.stdout}{run.stderr}")
    return run.stdout.strip()


def wait_for_port(port, process, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def stop(process):
    if process is not None and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Origin:
    """Plain nginx (no module) serving `stub` as a static file at STUB_PATH, logging every request."""

    def __init__(self, stub, workers=1, edit=None):
        # A change to the configuration written below, for a test's own kind of origin.
        self.edit = edit
        self.prefix = readable_folder("zelvor-origin-")
        self.root = self.prefix / "www"
        (self.root / STUB_PATH.rsplit("/", 1)[0].lstrip("/")).mkdir(parents=True)
        self.stub = self.root / STUB_PATH.lstrip("/")
        shutil.copy2(stub, self.stub)
        self.stub.chmod(0o644)
        self.workers = workers
        self.process = None
        self.port = None

    @property
    def access_log(self):
        return self.prefix / "access.log"

    def start(self, attempts=3):
        for _ in range(attempts):
            self.port = free_port()
            config = self.prefix / "nginx.conf"
            config.write_text(f"""
worker_processes {self.workers};
pid {self.prefix}/nginx.pid;
error_log {self.prefix}/error.log info;
events {{ worker_connections 1024; }}
http {{
    log_format origin {LOG_FORMAT};
    access_log {self.access_log} origin;
    client_body_temp_path {self.prefix}/client_body;
    proxy_temp_path {self.prefix}/proxy;
    fastcgi_temp_path {self.prefix}/fastcgi;
    uwsgi_temp_path {self.prefix}/uwsgi;
    scgi_temp_path {self.prefix}/scgi;
    sendfile on;
    keepalive_timeout 65;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.root};
    }}
}}
""")
            if self.edit:
                config.write_text(self.edit(config.read_text()))
            log = open(self.prefix / "nginx.out", "wb")
            self.process = subprocess.Popen([NGINX, "-p", str(self.prefix), "-c", str(config), "-e",
                                             str(self.prefix / "error.log"), "-g", "daemon off;"],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            log.close()
            if wait_for_port(self.port, self.process):
                return self
            stop(self.process)
            if "Address already in use" not in (self.prefix / "nginx.out").read_text(errors="replace"):
                break
        raise ServerFailed(f"the origin's nginx did not start: {(self.prefix / 'nginx.out').read_text()}")

    def requests(self):
        """The access log's lines so far: (method, uri, status, bytes sent, range, if-match, if-range)."""
        if not self.access_log.exists():
            return []
        lines = []
        for line in self.access_log.read_text().splitlines():
            # nginx writes a quote in a logged value as \x22, and an absent header as "-".
            method, uri, status, sent, *conditions = line.replace("\\x22", '"').split("|")
            lines.append((method, uri, int(status), int(sent), *("" if c == "-" else c for c in conditions)))
        return lines

    def remove(self):
        stop(self.process)
        shutil.rmtree(self.prefix, ignore_errors=True)


class Edge:
    """workerd running the edge worker with examples/edge/zelvor-edge.capnp filled in as it stands."""

    def __init__(self, origin, workerd, build=WORKER_BUILD, example=EXAMPLE, edit=None):
        self.origin = origin
        self.workerd = workerd
        self.build = build
        self.example = example
        # A change to the filled-in configuration, for a setting the example leaves at its default.
        self.edit = edit
        self.folder = readable_folder("zelvor-edge-")
        self.config = self.folder / "zelvor-edge.capnp"
        self.output = self.folder / "workerd.out"
        self.process = None
        self.port = None

    def url(self, path=PATH, tag=None, scheme="http"):
        # workerd listens on plain HTTP only here: the scheme is asked for as nginx's is (clients.Transport).
        assert scheme == "http", scheme
        return f"http://127.0.0.1:{self.port}{path}" + ("" if tag is None else "?" + query(tag))

    def start(self, attempts=3):
        for _ in range(attempts):
            self.port = free_port()
            text = self.example.read_text()
            for placeholder, value in (("__BUILD__", self.build), ("__PORT__", self.port),
                                       ("__ORIGIN__", f"127.0.0.1:{self.origin.port}"),
                                       ("__STUB_PATH__", STUB_PATH)):
                assert placeholder in text, placeholder
                text = text.replace(placeholder, str(value))
            if self.edit:
                text = self.edit(text)
            self.config.write_text(text)
            log = open(self.output, "wb")
            # The configuration embeds the built files by their absolute paths: "/" is the folder they are found in.
            self.process = subprocess.Popen([str(self.workerd), "serve", "--import-path", "/", str(self.config)],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            log.close()
            if wait_for_port(self.port, self.process):
                return self
            stop(self.process)
            if "Address already in use" not in self.log():
                break
        raise ServerFailed(f"workerd did not start: {self.log()}")

    def log(self):
        return self.output.read_text(errors="replace") if self.output.exists() else ""

    def remove(self):
        stop(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


@contextlib.contextmanager
def serving(stub, workerd, edit=None, origin_edit=None):
    """An origin serving `stub` and the worker in front of it, both started for the `with` block and removed at its
    end; whatever the block did, workerd must have logged no uncaught exception."""
    origin = Origin(stub, edit=origin_edit).start()
    try:
        edge = Edge(origin, workerd, edit=edit).start()
    except Exception:
        origin.remove()
        raise
    try:
        yield origin, edge
        assert uncaught(edge.log()) == [], edge.log()
    finally:
        edge.remove()
        origin.remove()


def uncaught(log):
    """The lines of workerd's log that report an exception the worker did not handle. workerd reports a response body
    the worker aborts as "Uncaught exception" too, with the abort's reason: a cut the worker made on purpose says
    "zelvor edge: ... cut off" there, and is not counted."""
    return [line for line in log.splitlines()
            if "Uncaught" in line and not re.search(r"Uncaught exception: .*: zelvor edge: .*cut off", line)]


def workerd_rss(edge):
    """workerd's resident memory in KiB."""
    with open(f"/proc/{edge.process.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise ServerFailed("no VmRSS for workerd")


def origin_bytes(lines):
    return sum(line[3] for line in lines)
