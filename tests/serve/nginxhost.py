"""nginx with the tag module for tests and benchmarks: the example configuration filled in as it stands, free
loopback ports (HTTP, and HTTPS with a throwaway certificate), a prefix of its own (no system service or folder
touched), and the files a test compares with."""

import atexit
import functools
import os
import pathlib
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from e2e_arch import WINDOWS_BUILD  # noqa: E402

HOST_BUILD = pathlib.Path(os.environ.get("ZELVOR_HOST_BUILD", ROOT / "build" / "host"))
MODULE = HOST_BUILD / "serve" / "ngx_http_zelvor_tag_module.so"
STAMP = HOST_BUILD / "tools" / "stamp" / "zelvor-stamp"
PACK = HOST_BUILD / "tools" / "pack" / "zelvor-pack"
EXAMPLE = ROOT / "examples" / "nginx" / "zelvor-tag.conf"
# The demo stub of the Windows build the end-to-end layer runs (the PE32 stub, or its PE32+ twin).
DEMO_STUB = pathlib.Path(os.environ.get("ZELVOR_WINDOWS_BUILD", WINDOWS_BUILD)) / "bin" / "ZelvorInstaller.exe"
TEMPLATE = DEMO_STUB.parent / "ZelvorInstallerTemplate.exe"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
PATH = "/ZelvorInstaller.exe"
TAGGED_PATH = "/tagged/ZelvorInstaller.exe"


class NginxFailed(Exception):
    pass


def readable_folder(prefix):
    """A new folder that nginx's workers can read (started as root, they run as "nobody")."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    folder.chmod(0o755)
    return folder


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_ports(count):
    """`count` distinct free loopback ports: each socket stays bound until all are chosen."""
    sockets = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class ServerCertificate:
    """A throwaway certificate authority and a server certificate it issued for 127.0.0.1 and localhost: what the
    HTTPS port presents (`chain`, `key`) and what a client trusts (`authority`)."""

    def __init__(self, folder):
        self.authority = folder / "tls-ca.pem"
        self.chain = folder / "tls-server.pem"
        self.key = folder / "tls-server.key"
        authority_key = folder / "tls-ca.key"
        request = folder / "tls-server.csr"
        extensions = folder / "tls-server.ext"
        extensions.write_text("subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                              "extendedKeyUsage = serverAuth\n"
                              "basicConstraints = critical, CA:FALSE\n"
                              "keyUsage = critical, digitalSignature\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for command in (
                ["req", "-x509", *ec, "-keyout", authority_key, "-out", self.authority, "-days", "2", "-subj",
                 "/CN=Zelvor download test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                ["req", "-new", *ec, "-keyout", self.key, "-out", request, "-subj", "/CN=127.0.0.1"],
                ["x509", "-req", "-in", request, "-CA", self.authority, "-CAkey", authority_key, "-set_serial",
                 str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-extfile", extensions, "-out",
                 self.chain]):
            subprocess.run(["openssl", *map(str, command)], check=True, capture_output=True)


@functools.cache
def server_certificate():
    """The HTTPS certificate of every nginx this process starts, made once and removed when the process ends."""
    folder = readable_folder("zelvor-serve-tls-")
    atexit.register(shutil.rmtree, folder, True)
    return ServerCertificate(folder)


def query(tag):
    """The query string for `tag` (str or bytes), every byte outside unreserved characters percent-encoded."""
    return "tag=" + urllib.parse.quote(tag, safe="")


class Nginx:
    """nginx started in the foreground (`daemon off`) as a child of the test, with the example configuration."""

    def __init__(self, stub, module=MODULE, example=EXAMPLE, edit=None):
        self.prefix = readable_folder("zelvor-nginx-")
        self.stub = stub
        self.module = module
        self.example = example
        # A change to the filled-in configuration, for a test of a directive the example leaves at its default.
        self.edit = edit
        self.process = None
        self.port = None
        self.tls_port = None
        self.certificate = server_certificate()
        self.config = self.prefix / "nginx.conf"
        # Parts of alert lines a test provoked on purpose.
        self.expected_alerts = []

    @property
    def error_log(self):
        return self.prefix / "error.log"

    def url(self, path=PATH, tag=None, scheme="http"):
        port = {"http": self.port, "https": self.tls_port}[scheme]
        return f"{scheme}://127.0.0.1:{port}{path}" + ("" if tag is None else "?" + query(tag))

    def start(self, attempts=3):
        for _ in range(attempts):
            self.port, self.tls_port = free_ports(2)
            text = self.example.read_text()
            for placeholder, value in (("__MODULE__", self.module), ("__STUB__", self.stub),
                                       ("__TLS_PORT__", self.tls_port), ("__PORT__", self.port),
                                       ("__CERT__", self.certificate.chain), ("__KEY__", self.certificate.key),
                                       ("__PREFIX__", self.prefix)):
                text = text.replace(placeholder, str(value))
            if self.edit:
                text = self.edit(text)
            self.config.write_text(text)
            log = open(self.prefix / "nginx.out", "wb")
            self.process = subprocess.Popen([NGINX, "-p", str(self.prefix), "-c", str(self.config), "-e",
                                             str(self.error_log), "-g", "daemon off;"], stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)
            log.close()
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    for port in (self.port, self.tls_port):
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    return self
                except OSError:
                    time.sleep(0.05)
            self.stop()
            if "Address already in use" not in self.output():
                break
        raise NginxFailed(f"nginx did not start: {self.output()}")

    def output(self):
        parts = []
        for name in ("nginx.out", "error.log"):
            path = self.prefix / name
            if path.exists():
                parts.append(path.read_text(errors="replace")[-3000:])
        return "\n".join(parts)

    def reload(self):
        subprocess.run([NGINX, "-p", str(self.prefix), "-c", str(self.config), "-e", str(self.error_log), "-s",
                        "reload"], check=True, capture_output=True)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def crashes(self):
        """Lines of the error log that tell of a crash or an internal failure."""
        if not self.error_log.exists():
            return []
        return [line for line in self.error_log.read_text(errors="replace").splitlines()
                if ("exited on signal" in line or "[alert]" in line or "[crit]" in line or "[emerg]" in line)
                and not any(expected in line for expected in self.expected_alerts)]

    def remove(self):
        self.stop()
        shutil.rmtree(self.prefix, ignore_errors=True)


def sign(source, output, key, certificate, description="Zelvor Updater"):
    subprocess.run(["osslsigncode", "sign", "-certs", str(certificate), "-key", str(key), "-n", description, "-in",
                    str(source), "-out", str(output)], check=True, capture_output=True)
    output.chmod(output.stat().st_mode | stat.S_IROTH | stat.S_IRGRP)
    return output


def make_certificate(folder):
    """(key, certificate) of a throwaway self-signed code-signing certificate."""
    key, certificate = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(certificate), "-days", "2", "-subj", "/CN=Zelvor download test"], check=True,
                   capture_output=True)
    return key, certificate


def stamped_by_tool(signed, tag, folder, code_page=None):
    """The bytes zelvor-stamp writes for `tag` (bytes) into `signed`: what a download must equal."""
    output = folder / f"stamped-{os.urandom(6).hex()}.exe"
    text = folder / f"text-{os.urandom(6).hex()}"
    text.write_bytes(tag)
    subprocess.run([str(STAMP), "stamp", str(signed), str(output), "--text-file", str(text)] +
                   (["--code-page", str(code_page)] if code_page else []), check=True, capture_output=True)
    data = output.read_bytes()
    output.unlink()
    text.unlink()
    return data


def packed_stub(output, size, seed):
    """An unsigned stub at `output` whose payload is one file of `size` pseudo-random bytes (no programs: it is
    downloaded, not run)."""
    files = output.parent / f"{output.name}.files"
    files.mkdir()
    generator = random.Random(seed)
    with open(files / "data.bin", "wb") as data:
        for start in range(0, size, 16 << 20):
            data.write(generator.randbytes(min(16 << 20, size - start)))
    subprocess.run([str(PACK), "--dir", str(files), "--template", str(TEMPLATE), "--allow-missing-programs", "-o",
                    str(output)], check=True, capture_output=True)
    shutil.rmtree(files)
    return output


def largest_send_buffer():
    """The most a TCP socket's send buffer grows to on this machine."""
    tuned = int(pathlib.Path("/proc/sys/net/ipv4/tcp_wmem").read_text().split()[2])
    return max(tuned, int(pathlib.Path("/proc/sys/net/core/wmem_max").read_text()))


def rewrite_in_place(place, source):
    """Writes `source` into the served file as `dd conv=notrunc` or `rsync --inplace` do: the same inode, never
    truncated, the same size for a build of the same size."""
    data = source.read_bytes()
    fd = os.open(place, os.O_WRONLY)
    try:
        written = 0
        while written < len(data):
            written += os.pwrite(fd, data[written:], written)
    finally:
        os.close(fd)


def version_bytes(path, tag, folder, first=0):
    """What a download of `path` with `tag` (bytes, empty for none) sends from byte `first` on."""
    data = stamped_by_tool(path, tag, folder) if tag else path.read_bytes()
    return data[first:]
