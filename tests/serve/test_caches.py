"""What caches and resuming clients rely on: entity tags that name the bytes (the same bytes give the same tag on any
machine whatever the file's time, other bytes another), conditional requests answered by entity tags alone, and a tag
taken from anything but the URL announced to caches."""

import os
import re
import shutil
import time

import pytest

from clients import curl
from nginxhost import DEMO_STUB, Nginx, NginxFailed, readable_folder, sign, stamped_by_tool

HTTP_DATE = "%a, %d %b %Y %H:%M:%S GMT"


def tag_from(value, location="/ZelvorInstaller.exe"):
    """An edit of the example configuration: the location takes its tag from `value`."""
    def edit(text):
        pattern = rf"(location = {re.escape(location)} \{{\n(\s*)zelvor_tag_stub [^;]+;)"
        assert re.search(pattern, text)
        return re.sub(pattern, rf"\1\n\2zelvor_tag_from {value};", text)
    return edit


@pytest.fixture
def started():
    """started(stub, edit=None) starts nginx for the test and stops it afterwards."""
    servers = []

    def start(stub, edit=None):
        servers.append(Nginx(stub, edit=edit).start())
        return servers[-1]

    yield start
    for nginx in servers:
        assert nginx.crashes() == [], nginx.output()
        nginx.remove()


@pytest.fixture(scope="module")
def builds(folder, certificate):
    """The signed demo stub, another build of the same size (one payload byte changed, signed again) with the same
    modification time, and a plain copy of the first with a time of its own."""
    place = readable_folder("zelvor-serve-builds-")
    for name in ("first", "second", "copy"):
        (place / name).mkdir()
    first = sign(DEMO_STUB, place / "first" / "ZelvorInstaller.exe", *certificate)
    changed = bytearray(DEMO_STUB.read_bytes())
    changed[len(changed) // 2] ^= 0x01
    (place / "changed.exe").write_bytes(changed)
    second = sign(place / "changed.exe", place / "second" / "ZelvorInstaller.exe", *certificate)
    stamp = time.time_ns() - 3600 * 10**9
    for path in (first, second):
        os.utime(path, ns=(stamp, stamp))
    copy = place / "copy" / "ZelvorInstaller.exe"
    shutil.copyfile(first, copy)
    copy.chmod(0o644)
    assert first.stat().st_size == second.stat().st_size and first.read_bytes() != second.read_bytes()
    assert first.stat().st_mtime_ns == second.stat().st_mtime_ns != copy.stat().st_mtime_ns
    yield {"first": first, "second": second, "copy": copy}
    shutil.rmtree(place, ignore_errors=True)


class TestEntityTags:
    @pytest.mark.parametrize("tag", ["brand=ZLVR", None])
    def test_etag_names_the_bytes_not_the_file_time(self, builds, started, tmp_path, tag):
        etags = {name: curl(started(path).url(tag=tag), tmp_path, "-I").header("etag")
                 for name, path in builds.items()}
        assert etags["first"] != etags["second"], "two builds of equal size and time share an ETag"
        assert etags["copy"] == etags["first"], "a copy with another time has another ETag"
        assert all(etag.startswith('"') for etag in etags.values())

    def test_resume_on_another_machine_never_splices(self, builds, started, folder, tmp_path):
        tag = "brand=ZLVR&resume=1"
        servers = {name: started(path) for name, path in builds.items()}
        whole = {name: stamped_by_tool(path, tag.encode(), folder) for name, path in builds.items()}
        begun = curl(servers["first"].url(tag=tag), tmp_path, "-r", "0-99999")
        assert begun.status == 206 and begun.body == whole["first"][:100000]
        last_modified = begun.header("last-modified")
        assert curl(servers["second"].url(tag=tag), tmp_path, "-I").header("last-modified") == last_modified
        # Another build of the same size and time: neither its entity tag nor the shared date lets the range through.
        for validator in (begun.header("etag"), last_modified):
            resumed = curl(servers["second"].url(tag=tag), tmp_path, "-r", "100000-", "-H", f"If-Range: {validator}")
            assert resumed.status == 200 and resumed.body == whole["second"], validator
        # The same bytes on another machine, whatever their time: the resume fits.
        etag = begun.header("etag")
        resumed = curl(servers["copy"].url(tag=tag), tmp_path, "-r", "100000-", "-H", f"If-Range: {etag}")
        assert resumed.status == 206 and begun.body + resumed.body == whole["first"]


class TestConditions:
    """Which conditional requests a download answers other than with the file: by entity tag alone."""

    @pytest.mark.parametrize("conditions,status", [
        pytest.param(["If-None-Match: {etag}"], 304, id="if-none-match"),
        pytest.param(["If-None-Match: {etag}", "If-Modified-Since: {later}"], 304, id="if-none-match-and-a-date"),
        pytest.param(["If-None-Match: \"other\"", "If-Modified-Since: {later}"], 200, id="another-etag-and-a-date"),
        pytest.param(["If-Modified-Since: {last_modified}"], 200, id="if-modified-since-alone"),
        pytest.param(["If-Modified-Since: {later}"], 200, id="if-modified-since-later"),
        pytest.param(["If-Unmodified-Since: {later}"], 412, id="if-unmodified-since-alone"),
        pytest.param(["If-Match: {etag}", "If-Unmodified-Since: {earlier}"], 200, id="if-match-decides"),
        pytest.param(["If-Match: \"other\""], 412, id="if-match-another"),
    ])
    def test_only_the_entity_tag_decides(self, server, expected, tmp_path, conditions, status):
        head = curl(server.url(tag="brand=ZLVR"), tmp_path, "-I")
        last_modified = head.header("last-modified")
        seconds = time.mktime(time.strptime(last_modified, HTTP_DATE)) - time.timezone
        values = {"etag": head.header("etag"), "last_modified": last_modified,
                  "later": time.strftime(HTTP_DATE, time.gmtime(seconds + 86400)),
                  "earlier": time.strftime(HTTP_DATE, time.gmtime(seconds - 86400))}
        options = [option for condition in conditions for option in ("-H", condition.format(**values))]
        response = curl(server.url(tag="brand=ZLVR"), tmp_path, *options)
        assert response.status == status
        if status == 200:
            assert response.body == expected("brand=ZLVR")

    def test_if_range_with_a_date_sends_the_whole_file(self, server, expected, tmp_path):
        last_modified = curl(server.url(tag="x"), tmp_path, "-I").header("last-modified")
        response = curl(server.url(tag="x"), tmp_path, "-r", "0-99", "-H", f"If-Range: {last_modified}")
        assert response.status == 200 and response.body == expected("x")


class TestTagNotInTheUrl:
    def test_tag_from_a_header_varies_by_it(self, signed, started, expected, tmp_path):
        nginx = started(signed, tag_from("$http_x_install_tag"))
        first = curl(nginx.url(), tmp_path, "-H", "X-Install-Tag: brand=A")
        assert first.status == 200 and first.body == expected("brand=A")
        assert first.header("vary") == "X-Install-Tag"
        assert first.header("cache-control") == "public, max-age=3600"
        # Another tag with the first one's validators: never the first one's 304.
        etag = first.header("etag")
        for condition in (f"If-Modified-Since: {first.header('last-modified')}", f"If-None-Match: {etag}"):
            other = curl(nginx.url(), tmp_path, "-H", "X-Install-Tag: brand=B", "-H", condition)
            assert other.status == 200 and other.body == expected("brand=B"), condition
        same = curl(nginx.url(), tmp_path, "-H", "X-Install-Tag: brand=A", "-H", f"If-None-Match: {etag}")
        assert same.status == 304
        # The query is not the tag's source here.
        assert curl(nginx.url(tag="brand=C"), tmp_path).body == signed.read_bytes()

    def test_tag_from_a_cookie_is_private(self, signed, started, expected, tmp_path):
        nginx = started(signed, tag_from("$cookie_tag", "/tagged/ZelvorInstaller.exe"))
        response = curl(nginx.url("/tagged/ZelvorInstaller.exe"), tmp_path, "-b", "tag=brand%3DA")
        assert response.status == 200 and response.body == expected("brand=A")
        assert response.header("cache-control") == "private" and response.header("vary") is None

    def test_public_downloads_of_a_tag_from_a_cookie_are_refused(self, signed):
        nginx = Nginx(signed, edit=tag_from("$cookie_tag"))
        with pytest.raises(NginxFailed, match="zelvor_tag_cache_control"):
            nginx.start(attempts=1)
        nginx.remove()

    def test_arg_tag_is_read_as_the_default_reads_it(self, signed, started, expected, tmp_path):
        """zelvor_tag_from $arg_tag names the query argument, read in its exact case and named once, not nginx's
        variable (any case, the first of several)."""
        nginx = started(signed, tag_from("$arg_tag"))
        assert curl(f"{nginx.url()}?TAG=evil&tag=good", tmp_path).status == 400
        assert curl(f"{nginx.url()}?Tag=x", tmp_path).status == 400
        response = curl(nginx.url(tag="good"), tmp_path)
        assert response.body == expected("good") and response.header("vary") is None
