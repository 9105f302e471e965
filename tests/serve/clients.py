"""The download clients of the tests (curl, wget, aria2c), each run as a user would run it."""

import subprocess


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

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


def curl(url, folder, *options):
    """Runs curl once; the status, the headers and the body it saved."""
    body, head = folder / "curl.body", folder / "curl.head"
    for path in (body, head):
        path.unlink(missing_ok=True)
    run = subprocess.run(["curl", "-sS", "--path-as-is", "-o", str(body), "-D", str(head), "-w", "%{http_code}",
                          *options, url], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    received = body.read_bytes() if body.exists() else b""
    if "-I" in options:
        # curl -I writes the headers where a body would go: anything more came after them.
        received = received[len(head.read_bytes()):]
    return Response(int(run.stdout), parse_headers(head.read_bytes()), received)


def wget(url, output, *options, timeout=120):
    return subprocess.run(["wget", "-q", "-O", str(output), *options, url], capture_output=True, timeout=timeout)


def aria2c(url, folder, name, connections=8):
    run = subprocess.run(["aria2c", "--no-conf", "-q", "-x", str(connections), "-s", str(connections),
                          "--min-split-size=1M", "--allow-overwrite=true", "--auto-file-renaming=false",
                          "--file-allocation=none", "-d", str(folder), "-o", name, url], capture_output=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
    return (folder / name).read_bytes()
