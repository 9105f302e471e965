"""Downloads to a client on another machine, which the module sends by reference (sendfile), holding the last bytes
back until the client has acknowledged the file's bytes. The other machine is a network namespace joined by a pair of
virtual Ethernet devices, with zelvor_tag_near 0 so that the module takes it for a distant client (it is as near as
the loopback). Needs root and iproute2; skipped without them."""

import ctypes
import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from clients import HeldDownload
from nginxhost import PATH, Nginx, query, readable_folder, rewrite_in_place, version_bytes

CLONE_NEWNET = 0x40000000


class Namespace:
    """A network namespace with an address of its own, reached from this one over a virtual Ethernet pair."""

    def __init__(self):
        unique = os.getpid() % 100000
        self.name = f"zelvor-{unique}"
        self.device = f"zvh{unique}"
        subnet = f"10.213.{unique % 250 + 1}"
        self.host, self.guest = f"{subnet}.1", f"{subnet}.2"
        self.libc = ctypes.CDLL(None, use_errno=True)
        for command in (["netns", "add", self.name],
                        ["link", "add", self.device, "type", "veth", "peer", "name", "eth0", "netns", self.name],
                        ["addr", "add", f"{self.host}/24", "dev", self.device],
                        ["link", "set", self.device, "up"],
                        ["-n", self.name, "addr", "add", f"{self.guest}/24", "dev", "eth0"],
                        ["-n", self.name, "link", "set", "eth0", "up"]):
            subprocess.run(["ip", *command], check=True, capture_output=True)

    def _enter(self, path):
        fd = os.open(path, os.O_RDONLY)
        try:
            if self.libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)

    def socket(self, family, kind):
        """A socket of the namespace: made there, used from here."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        try:
            self._enter(f"/run/netns/{self.name}")
            try:
                return socket.socket(family, kind)
            finally:
                if self.libc.setns(own, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(own)

    def remove(self):
        subprocess.run(["ip", "link", "del", self.device], capture_output=True)
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


@pytest.fixture(scope="module")
def namespace(prerequisites):
    if os.geteuid() != 0 or shutil.which("ip") is None:
        pytest.skip("a network namespace needs root and iproute2")
    try:
        namespace = Namespace()
    except (subprocess.CalledProcessError, OSError) as error:
        pytest.skip(f"no network namespace here: {error}")
    yield namespace
    namespace.remove()


@pytest.fixture
def distant(namespace):
    """distant(stub) starts nginx serving `stub` to the namespace too, sending by reference to every client there."""
    servers = []

    def start(stub):
        def edit(text):
            text = re.sub(r"(\n\s*)(listen 127\.0\.0\.1:(\d+);)", rf"\1\2\1listen {namespace.host}:\3;", text)
            return text.replace("    sendfile on;\n", "    sendfile on;\n    zelvor_tag_near 0;\n")
        place = readable_folder("zelvor-serve-distant-") / "ZelvorInstaller.exe"
        shutil.copy2(stub, place)
        servers.append(Nginx(place, edit=edit).start())
        return servers[-1]

    yield start
    for nginx in servers:
        assert nginx.crashes() == [], nginx.output()
        nginx.remove()
        shutil.rmtree(nginx.stub.parent, ignore_errors=True)


def held(nginx, namespace, tag, receive_buffer, headers=()):
    return HeldDownload(nginx.port, PATH + (f"?{query(tag)}" if tag else ""), receive_buffer, headers,
                        address=namespace.host, make_socket=namespace.socket)


# Whole downloads and ranges that end in the held-back bytes: within them, across the copies before them, and from
# the file's pages through both.
@pytest.mark.parametrize("tag,first", [
    pytest.param(b"brand=ZLVR", 0, id="tagged"),
    pytest.param(b"", 0, id="untagged"),
    pytest.param(b"brand=ZLVR", -10, id="within-the-held-bytes"),
    pytest.param(b"brand=ZLVR", -30_000, id="within-the-copies"),
    pytest.param(b"brand=ZLVR", -500_000, id="through-both"),
])
def test_download_by_reference(twins, namespace, distant, tag, first):
    folder, pairs = twins
    stub = pairs["large"][0]
    nginx = distant(stub)
    status, headers, body = held(nginx, namespace, tag, 1 << 20, [f"Range: bytes={first}"] if first else []).finish()
    assert status == (206 if first else 200)
    assert body == version_bytes(stub, tag, folder)[first:]


def test_paused_download_by_reference_ends_whole(twins, namespace, distant):
    """A client that stops reading for a while: the last bytes wait for its acknowledgements, then go."""
    folder, pairs = twins
    nginx = distant(pairs["large"][0])
    whole = version_bytes(pairs["large"][0], b"brand=ZLVR", folder)
    download = held(nginx, namespace, b"brand=ZLVR", 4096)
    download.read(len(whole) // 2)
    time.sleep(1)
    assert download.finish()[2] == whole


def test_download_by_reference_of_a_stub_written_in_place_is_cut(twins, namespace, distant):
    """The bytes on their way when the file changes may be the new ones (they are the file's pages until the client
    acknowledges them), so the body is not asserted to be a prefix; it is never a whole one."""
    folder, pairs = twins
    old, new = pairs["large"]
    nginx = distant(old)
    whole = version_bytes(old, b"brand=old", folder)
    download = held(nginx, namespace, b"brand=old", 4096)
    download.read(len(whole) // 2)
    rewrite_in_place(nginx.stub, new)
    status, _, body = download.finish()
    assert status == 200 and len(body) < len(whole)
    assert "was written to while it was being sent" in nginx.error_log.read_text()
