"""The download tests that every server stamping the tag as it sends the stub must pass, whichever it is (nginx with
the tag module, the edge worker in front of an origin): real clients, every body byte for byte what zelvor-stamp
writes for the same tag, its signature verified and its tag read back; headers, conditions and ranges as a cache and
a resuming client need them; refusals with their status and one-line reason.

A test module imports the classes (pytest collects them there) and its conftest provides the fixture `stamper`, a
Stamper: the server as the tests reach it, with the session's `signed` stub, `expected(tag)`, `certificate` and
`large` stub (downloadchecks), and `large_stamper`, the same for a server of the large stub."""

import subprocess
import time

import pytest

from clients import curl, wget, wget_command
from downloadchecks import TAGS, certificate_table, read_tag, verify
from nginxhost import PATH, stamped_by_tool


class Stamper:
    """A stamping server reached one way (a clients.Transport: plain HTTP, or HTTPS with HTTP/1.1 or HTTP/2): `url`
    names its download, `curl` fetches a URL that way."""

    def __init__(self, server, transport):
        self.server = server
        self.transport = transport

    def url(self, path=PATH, tag=None):
        return self.transport.url(self.server, path, tag)

    def curl(self, url, folder, *options):
        return self.transport.curl(url, folder, *options)


def resume_interrupted(url, saved, body, rate, enough):
    """wget downloads `url` into `saved` at `rate`, is stopped once `enough` bytes came and resumes with -c: the
    download stopped part of the way, and the resumed file is `body`."""
    slow = subprocess.Popen(wget_command(url, saved, f"--limit-rate={rate}"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not saved.exists() or saved.stat().st_size < enough):
        time.sleep(0.05)
    slow.terminate()
    slow.wait(timeout=20)
    partial = saved.stat().st_size
    assert 0 < partial < len(body)
    resumed = wget(url, saved, "-c")
    assert resumed.returncode == 0, resumed.stderr
    assert saved.read_bytes() == body


def assert_code_page_1252(server, signed, folder, tmp_path):
    """`server`, set to code page 1252, stamps the page's characters as its bytes and refuses one it lacks."""
    accepted = curl(server.url(tag="caf\u00e9 \u20ac"), tmp_path)
    assert accepted.status == 200, accepted.reason()
    assert accepted.body == stamped_by_tool(signed, "caf\u00e9 \u20ac".encode(), folder, code_page=1252)
    assert b"caf\xe9 \x80" in accepted.body[-64:]
    # U+0100 is not in code page 1252: a child would get a best fit.
    refused = curl(server.url(tag="brand \u0100"), tmp_path)
    assert refused.status == 400 and "U+0100" in refused.reason()


class TestWholeDownload:
    @pytest.mark.parametrize("tag", TAGS)
    def test_body_is_the_stamped_stub(self, stamper, expected, certificate, tmp_path, tag):
        response = stamper.curl(stamper.url(tag=tag), tmp_path)
        assert response.status == 200, response.reason()
        # The length is known before the first byte: a client shows its progress, a resumed download its end.
        assert response.header("transfer-encoding") is None
        assert response.body == expected(tag)
        saved = tmp_path / "ZelvorInstaller.exe"
        saved.write_bytes(response.body)
        verify(saved, certificate[1])
        assert read_tag(saved) == tag.encode()

    @pytest.mark.parametrize("url_tail", ["", "?tag=", "?other=1", "?%74ag=x"])
    def test_without_a_tag_the_stub_is_sent_as_signed(self, stamper, signed, tmp_path, url_tail):
        response = stamper.curl(stamper.url() + url_tail, tmp_path)
        assert response.status == 200
        assert response.body == signed.read_bytes()

    @pytest.mark.parametrize("query,text", [
        ("tag=a+b", "a b"),
        ("tag=%41%62%2b", "Ab+"),
        ("tag=%7BESC%7Dbrand%253DZLVR", "{ESC}brand%3DZLVR"),
        ("other=-t&tag=lang%3Dfr", "lang=fr"),
        # Only an argument named exactly "tag" is the tag; names that merely contain it, or encode it, are others.
        ("tags=x&tag=y", "y"),
        ("tag=y&xtag=x&tag_=z", "y"),
        ("TAGS=1&tag=lang%3Dfr&xtag=2", "lang=fr"),
        ("%74ag=x&tag=y", "y"),
        ("tag=", ""),
    ])
    def test_query_is_decoded_as_a_form_sends_it(self, stamper, expected, signed, tmp_path, query, text):
        response = stamper.curl(f"{stamper.url()}?{query}", tmp_path)
        assert response.status == 200, response.reason()
        assert response.body == (expected(text) if text else signed.read_bytes())

    def test_tags_in_turn_share_nothing(self, stamper, expected, tmp_path):
        # A long tag, then a short one: nothing of the first (its tail, its length) is left in the second.
        for tag in ("q" * 1500, "r", "s" * 700, "r"):
            assert stamper.curl(stamper.url(tag=tag), tmp_path).body == expected(tag), tag


class TestHeaders:
    def test_get_and_head_describe_the_same_file(self, stamper, expected, signed, tmp_path):
        body = expected("brand=ZLVR")
        url = stamper.url(tag="brand=ZLVR")
        get = stamper.curl(url, tmp_path)
        head = stamper.curl(url, tmp_path, "-I")
        assert get.status == 200 and get.body == body
        assert head.status == 200 and head.body == b""
        for response in (get, head):
            assert response.header("content-length") == str(len(body))
            assert response.header("content-type") == "application/octet-stream"
            assert response.header("content-disposition") == 'attachment; filename="ZelvorInstaller.exe"'
            assert response.header("cache-control") == "public, max-age=3600"
            assert response.header("accept-ranges") == "bytes"
            assert response.header("last-modified") == time.strftime(
                "%a, %d %b %Y %H:%M:%S GMT", time.gmtime(int(signed.stat().st_mtime)))
        assert get.header("etag") == head.header("etag")

    def test_etag_names_the_file_version_and_the_tag(self, stamper, tmp_path):
        tags = {tag: stamper.curl(stamper.url(tag=tag), tmp_path, "-I").header("etag") for tag in ("a", "b", "")}
        assert len(set(tags.values())) == 3
        assert stamper.curl(stamper.url(tag="a"), tmp_path, "-I").header("etag") == tags["a"]
        assert all(etag.startswith('"') and etag.endswith('"') for etag in tags.values())

    def test_if_none_match_gives_304_for_the_same_tag_only(self, stamper, expected, tmp_path):
        etag = stamper.curl(stamper.url(tag="brand=A"), tmp_path, "-I").header("etag")
        same = stamper.curl(stamper.url(tag="brand=A"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert same.status == 304 and same.body == b""
        assert same.header("etag") == etag
        other = stamper.curl(stamper.url(tag="brand=B"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert other.status == 200 and other.body == expected("brand=B")

    def test_if_range_sends_the_range_for_the_same_tag_only(self, stamper, expected, tmp_path):
        etag = stamper.curl(stamper.url(tag="brand=A"), tmp_path, "-I").header("etag")
        other = stamper.curl(stamper.url(tag="brand=B"), tmp_path, "-r", "0-99", "-H", f"If-Range: {etag}")
        assert other.status == 200 and other.body == expected("brand=B")
        own = stamper.curl(stamper.url(tag="brand=A"), tmp_path, "-r", "0-99", "-H", f"If-Range: {etag}")
        assert own.status == 206 and own.body == expected("brand=A")[:100]


class TestRanges:
    # Ranges that begin, end or cross the changed bytes (the headers with the checksum, the certificate table's
    # directory entry, the end of the signature and the tag behind it) and the edges of what the edge worker holds in
    # memory (the first 64 KiB, the certificate table) against what it asks its origin for.
    @pytest.mark.parametrize("spec", ["0-0", "0-1023", "100-400", "65530-65545", "65536-65600", "-1", "-100", "-5000",
                                      "4096-", "65536-"])
    def test_single_range(self, stamper, expected, tmp_path, spec):
        body = expected("brand=ZLVR&lang=en")
        response = stamper.curl(stamper.url(tag="brand=ZLVR&lang=en"), tmp_path, "-r", spec)
        first, _, last = spec.partition("-")
        if not first:
            start, end = len(body) - int(last), len(body) - 1
        else:
            start, end = int(first), (int(last) if last else len(body) - 1)
        assert response.status == 206
        assert response.header("content-range") == f"bytes {start}-{end}/{len(body)}"
        assert response.body == body[start:end + 1]

    def test_every_range_around_the_certificate_table_and_the_tag(self, stamper, expected, signed, tmp_path):
        tag = "brand=ZLVR&lang=en"
        body = expected(tag)
        # Across the table's start (the stub's bytes before it, its entry length after it) and around the tag at its
        # end.
        table, _ = certificate_table(signed.read_bytes())
        start = body.rindex(b"Zact")
        for first in list(range(table - 40, table + 40, 3)) + list(range(start - 20, len(body), 7)):
            response = stamper.curl(stamper.url(tag=tag), tmp_path, "-r", f"{first}-{first + 12}")
            assert response.status == 206
            assert response.body == body[first:first + 13], first

    def test_several_ranges_get_the_whole_file(self, stamper, expected, tmp_path):
        response = stamper.curl(stamper.url(tag="x"), tmp_path, "-r", "0-9,20-29")
        assert response.status == 200 and response.body == expected("x")

    def test_range_past_the_end_is_416(self, stamper, expected, tmp_path):
        size = len(expected("x"))
        response = stamper.curl(stamper.url(tag="x"), tmp_path, "-r", f"{size}-{size + 10}")
        assert response.status == 416
        assert response.header("content-range") == f"bytes */{size}"

    def test_large_download_whole_and_from_the_middle(self, large_stamper, large, folder, tmp_path):
        """24 MiB: many of the server's pieces (the module's chunks, the worker's reads from its origin), and far more
        than HTTP/2's flow-control windows, which stop the stream until the client reads."""
        tag = "brand=ZLVR&large=1"
        body = stamped_by_tool(large, tag.encode(), folder)
        url = large_stamper.url(tag=tag)
        whole = large_stamper.curl(url, tmp_path)
        assert whole.status == 200 and whole.body == body
        middle = len(body) // 2 + 12345
        rest = large_stamper.curl(url, tmp_path, "-r", f"{middle}-")
        assert rest.status == 206 and rest.body == body[middle:]


# Queries whose tag is refused for its text, with parts of the reason that name the fault.
REFUSED_TAGS = [
    pytest.param("tag=%22brand%22", ["(character 0: U+0022)"], id="quote"),
    pytest.param("tag=-t", [], id="dash-switch"),
    pytest.param("tag=brand%20-t", [], id="dash-switch-after-a-space"),
    pytest.param("tag=%2Fsilent", [], id="slash-switch"),
    pytest.param("tag=brand%01", ["(character 5: U+0001)"], id="control-character"),
    pytest.param("tag=brand%00lang", ["U+0000"], id="nul"),
    pytest.param("tag=brand%0Alang", ["U+000A"], id="line-feed"),
    pytest.param("tag=caf%C3%A9", ["(character 3: U+00E9)"], id="non-ascii"),
    pytest.param("tag=caf%E9", [], id="not-utf-8"),
    pytest.param("tag=" + "y" * 1787, [], id="one-too-long"),
    pytest.param("tag=a%2", ["'%' not followed by two hexadecimal digits", "(byte 1 of the encoded tag)"],
                 id="cut-escape"),
    pytest.param("tag=a%zz", ["'%' not followed by two hexadecimal digits"], id="bad-escape"),
]

# Queries that name the tag more than once, in any letter case, or only in another case: a cache in front may key
# the download by one of them while the server would stamp another.
AMBIGUOUS = [
    ("TAG=evil&tag=good", "more than once"), ("tag=good&TAG=evil", "more than once"),
    ("TAG=x&tag=y", "more than once"), ("tag=a&tag=b", "more than once"), ("tag=a&tag=a", "more than once"),
    ("tag&tag=x", "more than once"), ("tag=x&tAg", "more than once"),
    ("Tag=x", "another letter case"), ("TAG=x&other=1", "another letter case"),
]


def refused(stamper, tmp_path, query):
    """The one-line reason of the 400 that `query` gets, with nothing of the stub."""
    response = stamper.curl(f"{stamper.url()}?{query}", tmp_path)
    assert response.status == 400
    reason = response.reason()
    assert reason.startswith("install tag refused: ") and reason.endswith("\n") and reason.count("\n") == 1
    assert b"MZ" not in response.body
    return reason


class TestRefusals:
    @pytest.mark.parametrize("query,details", REFUSED_TAGS)
    def test_bad_tag_is_400_with_a_reason(self, stamper, tmp_path, query, details):
        reason = refused(stamper, tmp_path, query)
        assert all(detail in reason for detail in details), reason

    @pytest.mark.parametrize("query,fault", AMBIGUOUS)
    def test_query_naming_the_tag_ambiguously_is_400(self, stamper, tmp_path, query, fault):
        reason = refused(stamper, tmp_path, query)
        assert reason.startswith("install tag refused: the query names the tag") and fault in reason, reason

    def test_refusals_name_their_fault(self, stamper, tmp_path):
        reasons = {raw: stamper.curl(f"{stamper.url()}?tag={raw}", tmp_path).reason()
                   for raw in ("%22", "-t", "%01", "y" * 5000, "%zz")}
        assert len(set(reasons.values())) == len(reasons), reasons

    @pytest.mark.parametrize("path", ["/ZelvorInstaller.exe.bak", "/ZelvorInstaller.exe/", "/../etc/passwd",
                                      "/ZelvorInstaller.exe/../../../etc/passwd", "/nginx.conf",
                                      "/releases/ZelvorInstaller.exe", "/zelvorinstaller.exe", "/"])
    def test_other_paths_are_not_served(self, stamper, tmp_path, path):
        response = stamper.curl(stamper.url(path, tag="x"), tmp_path)
        assert response.status in (400, 404)
        assert b"MZ" not in response.body and b"load_module" not in response.body

    @pytest.mark.parametrize("method", ["POST", "PUT", "DELETE"])
    def test_only_get_and_head(self, stamper, tmp_path, method):
        assert stamper.curl(stamper.url(tag="x"), tmp_path, "-X", method, "-d", "tag=x").status == 405
