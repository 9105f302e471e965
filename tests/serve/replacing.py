"""What the tests of a stub replaced while downloads run share, for the nginx module and for the edge worker's origin:
an old and a new build of a large stub (a fixture a test module imports), a slow download of the old one, and the ways
a publisher puts the new one in its place."""

import os
import shutil
import subprocess
import time

import pytest

from nginxhost import packed_stub, readable_folder, sign

# Larger than what the loopback's socket buffers (and workerd, in front of an origin) hold, so that most of a slow
# download is read from the file after the replacement.
SIZE = 24 << 20


@pytest.fixture(scope="module")
def versions(certificate):
    """(folder, old, new): two signed builds, the new one larger and described otherwise."""
    folder = readable_folder("zelvor-versions-")
    old = sign(packed_stub(folder / "old-unsigned.exe", SIZE, "old"), folder / "old.exe", *certificate)
    new = sign(packed_stub(folder / "new-unsigned.exe", SIZE + 4096, "new"), folder / "new.exe", *certificate,
               description="Zelvor Updater, the next release")
    # The old file's time lies in the past, as a file published earlier: a replacement gets another time.
    os.utime(old, (time.time() - 3600, time.time() - 3600))
    yield folder, old, new
    shutil.rmtree(folder, ignore_errors=True)


def start_slow_download(url, output, options=()):
    """curl downloading `url` into `output` at 4 MB/s with `options` (a transport's), once its first MiB came."""
    process = subprocess.Popen(["curl", "-sS", *options, "--limit-rate", "4M", "-o", str(output), url],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not output.exists() or output.stat().st_size < 1 << 20):
        assert process.poll() is None, process.stderr.read()
        time.sleep(0.02)
    return process


def rename_into_place(source, place):
    staging = place.with_name(place.name + ".new")
    shutil.copy2(source, staging)
    os.replace(staging, place)


def write_in_place(source, place):
    # As `cp new old` does: truncated, then filled.
    shutil.copyfile(source, place)
