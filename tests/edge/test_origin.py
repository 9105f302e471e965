"""What the origin sees of the edge worker, and what a download gets when the origin's stub changes under it: one URL
for every tag, a whole download costs the origin the stub's bytes once (the head and the certificate table once more
when the worker reads a new version), every range names the version it belongs to, and a stub replaced during a
download fails that download rather than mixing two versions."""

import os

import pytest

from clients import curl
from downloadchecks import certificate_table
from edgehost import STUB_PATH, serving
from nginxhost import stamped_by_tool
from replacing import SIZE, rename_into_place, start_slow_download, versions, write_in_place  # noqa: F401 (a fixture)

HEAD_SIZE = 65536


class TestOneUrlForEveryTag:
    def test_the_origin_never_sees_a_tag(self, signed, workerd, expected, tmp_path):
        with serving(signed, workerd) as (origin, edge):
            tags = ["brand=ZLVR", "brand=ZLVR&lang=de", "user=00000042", "{ESC}x", ""]
            for tag in tags:
                assert curl(edge.url(tag=tag), tmp_path).body == (expected(tag) if tag else signed.read_bytes())
                assert curl(edge.url(tag=tag), tmp_path, "-r", "-100").status == 206
                assert curl(edge.url(tag=tag), tmp_path, "-I").status == 200
            uris = {line[1] for line in origin.requests()}
            assert uris == {STUB_PATH}

    def test_a_whole_download_costs_the_stub_once(self, signed, workerd, expected, tmp_path):
        size = signed.stat().st_size
        _, table_size = certificate_table(signed.read_bytes())
        with serving(signed, workerd) as (origin, edge):
            # The first download reads the version: the head and the table, then the bytes between them.
            assert curl(edge.url(tag="first"), tmp_path).body == expected("first")
            first = origin.requests()
            assert sum(line[3] for line in first) <= size + HEAD_SIZE + table_size, first
            # Later ones, with the version known: what lies between the head and the table, once, and the table
            # read again at the start and before the last bytes, which confirms the version by its content.
            for tag in ("second", "third"):
                before = len(origin.requests())
                assert curl(edge.url(tag=tag), tmp_path).body == expected(tag)
                lines = origin.requests()[before:]
                assert sum(line[3] for line in lines) <= size - HEAD_SIZE + table_size, lines
                assert len(lines) <= 3, lines

    def test_every_range_names_the_version(self, origin, edge, tmp_path):
        assert curl(edge.url(tag="brand=ZLVR"), tmp_path).status == 200
        assert curl(edge.url(tag="brand=ZLVR"), tmp_path, "-r", "70000-80000").status == 206
        lines = origin.requests()
        etag = curl(f"http://127.0.0.1:{origin.port}{STUB_PATH}", tmp_path, "-I").header("etag")
        # Every request but the reads of a version's head carries the version's ETag as If-Match and If-Range.
        conditional = [line for line in lines if line[4] != f"bytes=0-{HEAD_SIZE - 1}"]
        assert conditional
        assert all(line[5] == etag and (line[0] == "HEAD" or line[6] == etag) for line in conditional), lines


@pytest.fixture
def live(versions, workerd):
    _, old, _ = versions
    with serving(old, workerd) as pair:
        yield pair


def write_into_the_middle(source, place):
    # As `dd conv=notrunc` does: the size stays, bytes the download has not reached yet change.
    with open(place, "r+b") as file:
        file.seek(SIZE // 2)
        file.write(os.urandom(1 << 20))


@pytest.mark.parametrize("replace", [rename_into_place, write_in_place, write_into_the_middle],
                         ids=["renamed-over", "written-in-place", "written-into-without-truncating"])
def test_a_stub_replaced_during_a_download_fails_it(live, versions, tmp_path, replace):
    origin, edge = live
    folder, old, new = versions
    slow_body = tmp_path / "slow.exe"
    slow = start_slow_download(edge.url(tag="brand=old"), slow_body)
    replace(new, origin.stub)
    received_at_replacement = slow_body.stat().st_size
    assert slow.wait(timeout=120) != 0, "the download ended as if whole"
    assert b"transfer closed" in slow.stderr.read()
    assert received_at_replacement < SIZE // 2
    old_stamped = stamped_by_tool(old, b"brand=old", folder)
    body = slow_body.read_bytes()
    assert len(body) < len(old_stamped)
    # Noticed by the worker's look at the version before the last bytes, or by the origin itself (nginx cuts off a
    # file truncated under it).
    assert "the response is cut off" in edge.log() or "changed while it was being sent" in edge.log()
    # The next request gets what the origin has now, whole, without a restart.
    assert curl(edge.url(tag="brand=new"), tmp_path).body == stamped_by_tool(origin.stub, b"brand=new", folder)


def test_a_resumed_download_of_a_replaced_stub_starts_again(live, versions, tmp_path):
    origin, edge = live
    folder, old, new = versions
    first = curl(edge.url(tag="brand=resume"), tmp_path, "-r", "0-999999")
    assert first.status == 206
    rename_into_place(new, origin.stub)
    # The rest, asked for as a careful client does: only if the ETag still stands.
    rest = curl(edge.url(tag="brand=resume"), tmp_path, "-r", "1000000-", "-H", f"If-Range: {first.header('etag')}")
    assert rest.status == 200
    assert rest.body == stamped_by_tool(new, b"brand=resume", folder)
    assert rest.header("etag") != first.header("etag")


class TestOriginFaults:
    @pytest.mark.parametrize("tag", ["", "brand=ZLVR"])
    @pytest.mark.parametrize("known", [False, True], ids=["never-read", "read-before"])
    def test_a_stub_missing_at_the_origin_is_404(self, signed, workerd, tmp_path, tag, known):
        with serving(signed, workerd) as (origin, edge):
            if known:
                assert curl(edge.url(tag="x"), tmp_path).status == 200
            origin.stub.unlink()
            for options in ((), ("-I",), ("-r", "-10")):
                response = curl(edge.url(tag=tag), tmp_path, *options)
                assert response.status == 404 and b"MZ" not in response.body

    def test_an_origin_that_is_down_is_502(self, signed, workerd, tmp_path):
        with serving(signed, workerd) as (origin, edge):
            origin.remove()
            response = curl(edge.url(tag="brand=ZLVR"), tmp_path)
            assert response.status >= 500 and b"MZ" not in response.body
