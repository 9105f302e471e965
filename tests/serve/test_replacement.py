"""A stub replaced while downloads run: each response is the old stub stamped or the new one stamped, whole, never a
mix; the next request gets the new version without a restart, and a reload changes nothing of that."""

import shutil
import time

import pytest

from clients import HeldDownload, curl
from nginxhost import PATH, Nginx, query, readable_folder, rewrite_in_place, stamped_by_tool, version_bytes
from replacing import SIZE, rename_into_place, start_slow_download, versions, write_in_place  # noqa: F401 (a fixture)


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


@pytest.mark.parametrize("reload", [False, True], ids=["noticed-by-the-next-request", "with-a-reload"])
def test_download_under_way_keeps_its_version(live, versions, transport, tmp_path, reload):
    folder, old, new = versions
    slow_body = tmp_path / "slow.exe"
    url = transport.url(live, tag="brand=old")
    slow = start_slow_download(url, slow_body, transport.options(url))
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


def test_download_of_a_stub_written_in_place_is_cut_off(live, versions, transport, tmp_path):
    """Over HTTP/1.1 the connection closes short of the length; over HTTP/2 the stream is reset."""
    folder, old, new = versions
    slow_body = tmp_path / "slow.exe"
    url = transport.url(live, tag="brand=old")
    slow = start_slow_download(url, slow_body, transport.options(url))
    # Written into the file that is being sent, truncated, then filled. nginx itself may notice the truncation first,
    # in the moment between the module's check and a send.
    live.expected_alerts.append("was truncated")
    write_in_place(new, live.stub)
    assert slow.wait(timeout=120) != 0, "the download ended as if whole"
    old_stamped = stamped_by_tool(old, b"brand=old", folder)
    body = slow_body.read_bytes()
    assert len(body) < len(old_stamped) and old_stamped.startswith(body)
    assert "was written to while it was being sent" in live.error_log.read_text()
    assert curl(live.url(tag="brand=new"), tmp_path).body == stamped_by_tool(new, b"brand=new", folder)


# A stub written in place while a client holds its download: at the start, in the middle (the client paused, with a
# receive buffer too small for the rest, so that nginx still holds the rest), or after the last byte went to the
# socket (the client paused, with a buffer that takes the whole response). A body is the version it began with whole,
# or a prefix of it, cut, never a whole body that mixes the two.
MOMENTS = {
    "at-the-start": lambda download, head, size: download.wait_queued(1),
    "in-the-middle": lambda download, head, size: download.read(head + size // 2),
    "after-the-last-byte-went": lambda download, head, size: download.wait_queued(head + size),
}


@pytest.mark.parametrize("pair,receive_buffer,moment,tag,first,outcome", [
    pytest.param("large", 4096, "at-the-start", b"brand=old", 0, "cut", id="start"),
    pytest.param("large", 4096, "in-the-middle", b"brand=old", 0, "cut", id="middle"),
    pytest.param("large", 4096, "in-the-middle", b"", 0, "cut", id="middle-untagged"),
    pytest.param("large", 4096, "in-the-middle", b"brand=old", 100_000, "cut", id="middle-of-a-range"),
    pytest.param("small", 1 << 20, "after-the-last-byte-went", b"brand=old", 0, "whole", id="after"),
    pytest.param("small", 1 << 20, "after-the-last-byte-went", b"", 0, "whole", id="after-untagged"),
    pytest.param("small", 1 << 20, "after-the-last-byte-went", b"brand=old", 50_000, "whole", id="after-a-range"),
])
def test_held_download_of_a_stub_written_in_place(twins, tmp_path, pair, receive_buffer, moment, tag, first,
                                                  outcome):
    folder, pairs = twins
    old, new = pairs[pair]
    place = readable_folder("zelvor-serve-held-") / "ZelvorInstaller.exe"
    shutil.copy2(old, place)
    nginx = Nginx(place).start()
    try:
        whole = version_bytes(old, tag, folder, first)
        target = PATH + (f"?{query(tag)}" if tag else "")
        download = HeldDownload(nginx.port, target, receive_buffer, [f"Range: bytes={first}-"] if first else [])
        MOMENTS[moment](download, download.head_length(), len(whole))
        rewrite_in_place(place, new)
        status, _, body = download.finish()
        assert status == (206 if first else 200)
        if outcome == "whole":
            assert body == whole
        else:
            assert len(body) < len(whole) and whole.startswith(body), f"{len(body)} of {len(whole)} bytes"
            assert "was written to while it was being sent" in nginx.error_log.read_text()
        # The next download is the version written in place, whole.
        assert curl(nginx.url(tag=tag.decode() or None), tmp_path).body == version_bytes(new, tag, folder)
        assert nginx.crashes() == [], nginx.output()
    finally:
        nginx.remove()
        shutil.rmtree(place.parent, ignore_errors=True)
