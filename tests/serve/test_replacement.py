"""A stub replaced while downloads run: each response is the old stub stamped or the new one stamped, whole, never a
mix; the next request gets the new version without a restart, and a reload changes nothing of that."""

import os
import shutil
import subprocess
import time

import pytest

from clients import curl
from nginxhost import Nginx, packed_stub, readable_folder, sign, stamped_by_tool

# Larger than what the loopback's socket buffers hold, so that most of a slow download is read from the file after
# the replacement.
SIZE = 24 << 20


@pytest.fixture(scope="module")
def versions(certificate):
    folder = readable_folder("zelvor-serve-versions-")
    old = sign(packed_stub(folder / "old-unsigned.exe", SIZE, "old"), folder / "old.exe", *certificate)
    new = sign(packed_stub(folder / "new-unsigned.exe", SIZE + 4096, "new"), folder / "new.exe", *certificate,
               description="Zelvor Updater, the next release")
    yield folder, old, new
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def live(versions):
    """nginx serving a copy of the old version at a path of its own."""
    folder, old, _ = versions
    place = readable_folder("zelvor-serve-live-") / "ZelvorInstaller.exe"
    shutil.copy2(old, place)
    nginx = Nginx(place).start()
    yield nginx
    nginx.remove()
    shutil.rmtree(place.parent, ignore_errors=True)
    assert nginx.crashes() == [], nginx.output()


def start_slow_download(nginx, tag, output):
    process = subprocess.Popen(["curl", "-sS", "--limit-rate", "4M", "-o", str(output), nginx.url(tag=tag)],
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


@pytest.mark.parametrize("reload", [False, True], ids=["noticed-by-the-next-request", "with-a-reload"])
def test_download_under_way_keeps_its_version(live, versions, tmp_path, reload):
    folder, old, new = versions
    slow_body = tmp_path / "slow.exe"
    slow = start_slow_download(live, "brand=old", slow_body)
    rename_into_place(new, live.stub)
    if reload:
        live.reload()
    received_at_replacement = slow_body.stat().st_size
    # The next request sees the new version; after a reload, the new workers may take a moment to start.
    wanted = stamped_by_tool(new, b"brand=new", folder)
    response = curl(live.url(tag="brand=new"), tmp_path)
    deadline = time.monotonic() + 20
    while reload and response.body != wanted and time.monotonic() < deadline:
        time.sleep(0.2)
        response = curl(live.url(tag="brand=new"), tmp_path)
    assert response.status == 200
    assert response.body == wanted
    assert slow.wait(timeout=120) == 0, slow.stderr.read()
    assert received_at_replacement < SIZE // 2
    assert slow_body.read_bytes() == stamped_by_tool(old, b"brand=old", folder)


def test_download_of_a_stub_written_in_place_is_cut_off(live, versions, tmp_path):
    folder, old, new = versions
    slow_body = tmp_path / "slow.exe"
    slow = start_slow_download(live, "brand=old", slow_body)
    # Written into the file that is being sent, as `cp new old` does: truncated, then filled. nginx itself may
    # notice the truncation first, in the moment between the module's check and a send.
    live.expected_alerts.append("was truncated")
    shutil.copyfile(new, live.stub)
    assert slow.wait(timeout=120) != 0, "the download ended as if whole"
    old_stamped = stamped_by_tool(old, b"brand=old", folder)
    body = slow_body.read_bytes()
    assert len(body) < len(old_stamped) and old_stamped.startswith(body)
    assert "was written to while it was being sent" in live.error_log.read_text()
    assert curl(live.url(tag="brand=new"), tmp_path).body == stamped_by_tool(new, b"brand=new", folder)
