"""Downloads of the signed demo stub through the edge worker under workerd, with real clients: every body is byte for
byte what zelvor-stamp writes for the same tag, its signature verifies, and the tag reads back; refusals get their
status and one-line reason."""

import subprocess
import time

import pytest

from clients import aria2c, curl, wget
from downloadchecks import TAGS, read_tag, verify
from edgehost import certificate_table, serving
from nginxhost import stamped_by_tool


class TestWholeDownload:
    @pytest.mark.parametrize("tag", TAGS)
    def test_body_is_the_stamped_stub(self, edge, expected, certificate, tmp_path, tag):
        response = curl(edge.url(tag=tag), tmp_path)
        assert response.status == 200, response.reason()
        assert response.header("transfer-encoding") is None
        assert response.body == expected(tag)
        saved = tmp_path / "ZelvorInstaller.exe"
        saved.write_bytes(response.body)
        verify(saved, certificate[1])
        assert read_tag(saved) == tag.encode()

    @pytest.mark.parametrize("url_tail", ["", "?tag=", "?other=1", "?%74ag=x"])
    def test_without_a_tag_the_stub_is_sent_as_signed(self, edge, signed, tmp_path, url_tail):
        response = curl(edge.url() + url_tail, tmp_path)
        assert response.status == 200
        assert response.body == signed.read_bytes()

    @pytest.mark.parametrize("query,text", [
        ("tag=a+b", "a b"),
        ("tag=%41%62%2b", "Ab+"),
        ("tag=%7BESC%7Dbrand%253DZLVR", "{ESC}brand%3DZLVR"),
        ("other=-t&tag=lang%3Dfr", "lang=fr"),
        ("TAGS=1&tag=lang%3Dfr&xtag=2", "lang=fr"),
    ])
    def test_query_is_decoded_as_a_form_sends_it(self, edge, expected, tmp_path, query, text):
        response = curl(f"{edge.url()}?{query}", tmp_path)
        assert response.status == 200, response.reason()
        assert response.body == expected(text)

    def test_tags_in_turn_share_nothing(self, edge, expected, tmp_path):
        # A long tag, then a short one: nothing of the first (its tail, its length) is left in the second.
        for tag in ("q" * 1500, "r", "s" * 700, "r"):
            assert curl(edge.url(tag=tag), tmp_path).body == expected(tag), tag


class TestHeaders:
    def test_get_and_head_describe_the_same_file(self, edge, expected, signed, tmp_path):
        body = expected("brand=ZLVR")
        get = curl(edge.url(tag="brand=ZLVR"), tmp_path)
        head = curl(edge.url(tag="brand=ZLVR"), tmp_path, "-I")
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

    def test_etag_names_the_file_version_and_the_tag(self, edge, tmp_path):
        tags = {tag: curl(edge.url(tag=tag), tmp_path, "-I").header("etag") for tag in ("a", "b", "")}
        assert len(set(tags.values())) == 3
        assert curl(edge.url(tag="a"), tmp_path, "-I").header("etag") == tags["a"]
        assert all(etag.startswith('"') and etag.endswith('"') for etag in tags.values())

    def test_if_none_match_gives_304_for_the_same_tag_only(self, edge, expected, tmp_path):
        etag = curl(edge.url(tag="brand=A"), tmp_path, "-I").header("etag")
        same = curl(edge.url(tag="brand=A"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert same.status == 304 and same.body == b""
        assert same.header("etag") == etag
        other = curl(edge.url(tag="brand=B"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert other.status == 200 and other.body == expected("brand=B")

    def test_if_range_with_another_tags_etag_sends_the_whole_file(self, edge, expected, tmp_path):
        etag = curl(edge.url(tag="brand=A"), tmp_path, "-I").header("etag")
        response = curl(edge.url(tag="brand=B"), tmp_path, "-r", "0-99", "-H", f"If-Range: {etag}")
        assert response.status == 200 and response.body == expected("brand=B")
        own = curl(edge.url(tag="brand=A"), tmp_path, "-r", "0-99", "-H", f"If-Range: {etag}")
        assert own.status == 206 and own.body == expected("brand=A")[:100]


class TestRanges:
    # Ranges that begin, end or cross the changed bytes (the headers with the checksum, the certificate table's
    # directory entry, the end of the signature and the tag behind it) and the edges of what the worker holds in
    # memory (the first 64 KiB, the certificate table) against what it asks the origin for.
    @pytest.mark.parametrize("spec", ["0-0", "0-1023", "100-400", "65530-65545", "65536-65600", "-1", "-100", "-5000",
                                      "4096-", "65536-"])
    def test_single_range(self, edge, expected, tmp_path, spec):
        body = expected("brand=ZLVR&lang=en")
        response = curl(edge.url(tag="brand=ZLVR&lang=en"), tmp_path, "-r", spec)
        first, _, last = spec.partition("-")
        if not first:
            start, end = len(body) - int(last), len(body) - 1
        else:
            start, end = int(first), (int(last) if last else len(body) - 1)
        assert response.status == 206
        assert response.header("content-range") == f"bytes {start}-{end}/{len(body)}"
        assert response.body == body[start:end + 1]

    def test_every_range_around_the_certificate_table(self, edge, expected, signed, tmp_path):
        tag = "brand=ZLVR&lang=en"
        body = expected(tag)
        # Across the table's start (the origin's bytes before it, its entry length after it, from memory) and around
        # the tag at its end.
        table, _ = certificate_table(signed.read_bytes())
        start = body.rindex(b"Zact")
        for first in list(range(table - 40, table + 40, 3)) + list(range(start - 20, len(body), 7)):
            response = curl(edge.url(tag=tag), tmp_path, "-r", f"{first}-{first + 12}")
            assert response.status == 206
            assert response.body == body[first:first + 13], first

    def test_several_ranges_get_the_whole_file(self, edge, expected, tmp_path):
        response = curl(edge.url(tag="x"), tmp_path, "-r", "0-9,20-29")
        assert response.status == 200 and response.body == expected("x")

    def test_range_past_the_end_is_416(self, edge, expected, tmp_path):
        size = len(expected("x"))
        response = curl(edge.url(tag="x"), tmp_path, "-r", f"{size}-{size + 10}")
        assert response.status == 416
        assert response.header("content-range") == f"bytes */{size}"


class TestClients:
    def test_wget_resumes_an_interrupted_download(self, large_site, large, folder, tmp_path):
        _, edge = large_site
        tag = b"brand=ZLVR&resume=1"
        body = stamped_by_tool(large, tag, folder)
        saved = tmp_path / "ZelvorInstaller.exe"
        # A slow download, stopped part of the way.
        slow = subprocess.Popen(["wget", "-q", "--limit-rate=2m", "-O", str(saved), edge.url(tag=tag)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not saved.exists() or saved.stat().st_size < 1 << 20):
            time.sleep(0.05)
        slow.terminate()
        slow.wait(timeout=20)
        partial = saved.stat().st_size
        assert 0 < partial < len(body)
        resumed = wget(edge.url(tag=tag), saved, "-c")
        assert resumed.returncode == 0, resumed.stderr
        assert saved.read_bytes() == body

    def test_aria2c_with_eight_connections(self, large_site, large, folder, tmp_path):
        origin, edge = large_site
        tag = b"brand=ZLVR&split=8"
        body = aria2c(edge.url(tag=tag), tmp_path, "ZelvorInstaller.exe")
        assert body == stamped_by_tool(large, tag, folder)
        # Eight connections, each a range of its own; the origin sent each range's bytes once.
        ranged = [line for line in origin.requests() if line[4]]
        assert len(ranged) >= 8


class TestRefusals:
    @pytest.mark.parametrize("query,detail", [
        pytest.param("tag=%22brand%22", "(character 0: U+0022)", id="quote"),
        pytest.param("tag=-t", None, id="dash-switch"),
        pytest.param("tag=brand%20-t", None, id="dash-switch-after-a-space"),
        pytest.param("tag=%2Fsilent", None, id="slash-switch"),
        pytest.param("tag=brand%01", "(character 5: U+0001)", id="control-character"),
        pytest.param("tag=brand%00lang", "U+0000", id="nul"),
        pytest.param("tag=brand%0Alang", "U+000A", id="line-feed"),
        pytest.param("tag=caf%C3%A9", "(character 3: U+00E9)", id="non-ascii"),
        pytest.param("tag=caf%E9", None, id="not-utf-8"),
        pytest.param("tag=" + "y" * 1787, None, id="one-too-long"),
        pytest.param("tag=a%2", "(byte 1 of the encoded tag)", id="cut-escape"),
        pytest.param("tag=a%zz", "'%' not followed by two hexadecimal digits", id="bad-escape"),
        # The exact argument: named once, in its own letter case.
        pytest.param("TAG=x&tag=y", "more than once", id="another-case-and-the-name"),
        pytest.param("tag=a&tag=b", "more than once", id="twice"),
        pytest.param("tag=a&tag=a", "more than once", id="twice-the-same"),
        pytest.param("Tag=x", "another letter case", id="another-case-only"),
    ])
    def test_bad_tag_is_400_with_a_reason(self, edge, origin, tmp_path, query, detail):
        before = len(origin.requests())
        response = curl(f"{edge.url()}?{query}", tmp_path)
        assert response.status == 400
        reason = response.reason()
        assert reason.startswith("install tag refused: ") and reason.endswith("\n") and reason.count("\n") == 1
        if detail:
            assert detail in reason
        assert b"MZ" not in response.body
        # Refused before the stub is touched.
        assert len(origin.requests()) == before

    def test_a_query_longer_than_the_worker_takes_is_414(self, edge, expected, tmp_path):
        # 16 KiB of query at most; nginx itself takes 8 KiB of request line by default.
        assert curl(f"{edge.url()}?tag={'y' * 16380}", tmp_path).status == 400
        assert curl(f"{edge.url()}?tag={'y' * 16381}", tmp_path).status == 414

    def test_refusals_name_their_fault(self, edge, tmp_path):
        reasons = {raw: curl(f"{edge.url()}?tag={raw}", tmp_path).reason()
                   for raw in ("%22", "-t", "%01", "y" * 5000, "%zz")}
        assert len(set(reasons.values())) == len(reasons), reasons

    @pytest.mark.parametrize("path", ["/ZelvorInstaller.exe.bak", "/ZelvorInstaller.exe/", "/../etc/passwd",
                                      "/releases/ZelvorInstaller.exe", "/zelvorinstaller.exe", "/"])
    def test_other_paths_are_not_served(self, edge, tmp_path, path):
        response = curl(edge.url(path, tag="x"), tmp_path)
        assert response.status in (400, 404)
        assert b"MZ" not in response.body

    @pytest.mark.parametrize("method", ["POST", "PUT", "DELETE"])
    def test_only_get_and_head(self, edge, tmp_path, method):
        assert curl(edge.url(tag="x"), tmp_path, "-X", method, "-d", "tag=x").status == 405


class TestSettings:
    @staticmethod
    def setting(name, value):
        def edit(text):
            line = next(line for line in text.splitlines() if f'(name = "{name}", text = ' in line)
            return text.replace(line, f'    (name = "{name}", text = "{value}"),')
        return edit

    def test_characters_of_the_code_page_are_stamped_as_its_bytes(self, signed, workerd, folder, tmp_path):
        origin, edge = serving(signed, workerd, edit=self.setting("CODE_PAGE", "1252"))
        try:
            accepted = curl(edge.url(tag="caf\u00e9 \u20ac"), tmp_path)
            assert accepted.status == 200, accepted.reason()
            assert accepted.body == stamped_by_tool(signed, "caf\u00e9 \u20ac".encode(), folder, code_page=1252)
            assert b"caf\xe9 \x80" in accepted.body[-64:]
            # U+0100 is not in code page 1252: a child would get a best fit.
            refused = curl(edge.url(tag="brand \u0100"), tmp_path)
            assert refused.status == 400 and "U+0100" in refused.reason()
        finally:
            edge.remove()
            origin.remove()

    def test_a_download_that_needs_a_tag(self, signed, workerd, expected, tmp_path):
        origin, edge = serving(signed, workerd, edit=self.setting("EMPTY_TAG", "refuse"))
        try:
            for tail in ("", "?tag=", "?other=1"):
                refused = curl(edge.url() + tail, tmp_path)
                assert refused.status == 400
                assert refused.reason() == "install tag refused: this download needs a tag\n"
            served = curl(edge.url(tag="brand=ZLVR"), tmp_path)
            assert served.status == 200 and served.body == expected("brand=ZLVR")
        finally:
            edge.remove()
            origin.remove()

    @pytest.mark.parametrize("name,value", [("CODE_PAGE", "12345"), ("EMPTY_TAG", "sometimes"),
                                            ("FILENAME", "a/b.exe")])
    def test_a_bad_setting_fails_every_request_and_says_why(self, signed, workerd, tmp_path, name, value):
        origin, edge = serving(signed, workerd, edit=self.setting(name, value))
        try:
            response = curl(edge.url(tag="x"), tmp_path)
            assert response.status == 500 and b"MZ" not in response.body
            assert value in edge.log()
            assert origin.requests() == []
        finally:
            edge.remove()
            origin.remove()
