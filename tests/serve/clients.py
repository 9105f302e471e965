"""The download clients of the tests (curl, wget, aria2c), each run as a user would run it, over HTTP or HTTPS (trusting
the tests' throwaway certificate authority), and a client of the tests' own that reads a response only when told."""

import fcntl
import socket
import struct
import subprocess
import termios
import time

from nginxhost import PATH, server_certificate


class Response:
    def __init__(self, status, headers, body, version=None):
        self.status = status
        self.headers = headers
        self.body = body
        # The HTTP version curl used: "1.1" or "2".
        self.version = version

    def header(self, name):
        return self.headers.get(name.lower())

    def reason(self):
        return self.body.decode("ascii", "replace")


def parse_headers(raw):
    """The last response's headers (curl writes those of every response it got), names lower-cased."""
    blocks = [b for b in raw.decode("latin-1").split("\r\n\r\n") if b.strip()]
    headers = {}
    for line in blocks[-1].split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return headers


def trusting(url, option):
    """`option` and the tests' certificate authority, for a client of an https:// URL; nothing for http://."""
    return [option, str(server_certificate().authority)] if url.startswith("https:") else []


def curl_options(url, http=None):
    """curl's options for `url`: the certificate authority for https://, and `http` ("1.1" or "2") as the version of
    HTTP to ask for (over https:// curl offers HTTP/2 and the server picks; --http1.1 offers only HTTP/1.1)."""
    return [*trusting(url, "--cacert"), *{None: [], "1.1": ["--http1.1"], "2": ["--http2"]}[http]]


def curl(url, folder, *options, http=None):
    """Runs curl once; the status, the headers and the body it saved. With `http`, the response must have come in that
    version of HTTP."""
    body, head = folder / "curl.body", folder / "curl.head"
    for path in (body, head):
        path.unlink(missing_ok=True)
    run = subprocess.run(["curl", "-sS", "--path-as-is", *curl_options(url, http), "-o", str(body), "-D", str(head),
                          "-w", "%{http_code} %{http_version}", *options, url], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    status, used = run.stdout.decode().split()
    assert http is None or used == http, f"asked for HTTP/{http}, got HTTP/{used}"
    received = body.read_bytes() if body.exists() else b""
    if "-I" in options:
        # curl -I writes the headers where a body would go: anything more came after them.
        received = received[len(head.read_bytes()):]
    return Response(int(status), parse_headers(head.read_bytes()), received, used)


class Transport:
    """How a test's curl reaches the server: plain HTTP/1.1, or HTTPS with HTTP/1.1 or HTTP/2, which curl must have
    negotiated for every response."""

    def __init__(self, scheme, http):
        self.scheme = scheme
        self.http = http

    def __str__(self):
        return self.scheme if self.scheme == "http" else f"{self.scheme}-http{self.http}"

    def url(self, nginx, path=PATH, tag=None):
        return nginx.url(path, tag, self.scheme)

    def options(self, url):
        return curl_options(url, self.http)

    def curl(self, url, folder, *options):
        return curl(url, folder, *options, http=self.http)


TRANSPORTS = [Transport("http", "1.1"), Transport("https", "1.1"), Transport("https", "2")]


def wget_command(url, output, *options):
    return ["wget", "-q", *trusting(url, "--ca-certificate"), "-O", str(output), *options, url]


def wget(url, output, *options, timeout=120):
    return subprocess.run(wget_command(url, output, *options), capture_output=True, timeout=timeout)


def aria2c(url, folder, name, connections=8):
    run = subprocess.run(["aria2c", "--no-conf", "-q", *trusting(url, "--ca-certificate"), "-x", str(connections),
                          "-s", str(connections), "--min-split-size=1M", "--allow-overwrite=true",
                          "--auto-file-renaming=false", "--file-allocation=none", "-d", str(folder), "-o", name, url],
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
    return (folder / name).read_bytes()


class HeldDownload:
    """One GET over a socket of the test's own, read only when the test says so: a small receive buffer and a pause
    leave the response in the server's hands, a large one and a pause leave all of it unread in this socket. The test
    changes the served file at the moment it chooses, then reads to the end (the server closes the connection)."""

    def __init__(self, port, target, receive_buffer, headers=(), address="127.0.0.1", make_socket=socket.socket):
        self.socket = make_socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.connect((address, port))
        lines = [f"GET {target} HTTP/1.1", "Host: localhost", "Connection: close", *headers, "", ""]
        self.socket.sendall("\r\n".join(lines).encode())
        self.received = b""

    def queued(self):
        """The bytes the kernel holds for this socket, not read yet."""
        return struct.unpack("i", fcntl.ioctl(self.socket.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]

    def wait_queued(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while self.queued() < count:
            assert time.monotonic() < deadline, f"{self.queued()} bytes arrived, not {count}"
            time.sleep(0.01)

    def head_length(self):
        """The length of the response's headers, seen without reading them."""
        deadline = time.monotonic() + 30
        while b"\r\n\r\n" not in (peeked := self.socket.recv(65536, socket.MSG_PEEK)):
            assert time.monotonic() < deadline, peeked
            time.sleep(0.01)
        return peeked.index(b"\r\n\r\n") + 4

    def read(self, count):
        """Reads until `count` bytes of the response (headers included) were received, or the end."""
        while len(self.received) < count:
            chunk = self.socket.recv(min(65536, count - len(self.received)))
            if not chunk:
                break
            self.received += chunk

    def finish(self):
        """Reads to the end; the status, the headers (names lower-cased) and the body."""
        self.socket.settimeout(120)
        try:
            while chunk := self.socket.recv(1 << 20):
                self.received += chunk
        except ConnectionResetError:
            pass
        self.socket.close()
        head, _, body = self.received.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = (line.partition(":") for line in lines[1:])
        headers = {name.strip().lower(): value.strip() for name, _, value in fields}
        return int(lines[0].split()[1]), headers, body
