"""Downloads of the signed demo stub through nginx and the tag module, with real clients, over HTTP and HTTPS (HTTP/1.1
and HTTP/2): every body is byte for byte what zelvor-stamp writes for the same tag, its signature verifies, and the
tag reads back."""

import shutil
import subprocess
import time

import pytest

from clients import aria2c, curl, wget, wget_command
from downloadchecks import TAGS, read_tag, verify
from nginxhost import DEMO_STUB, TAGGED_PATH, Nginx, NginxFailed, readable_folder, stamped_by_tool


class TestWholeDownload:
    @pytest.mark.parametrize("tag", TAGS)
    def test_body_is_the_stamped_stub(self, server, transport, expected, certificate, tmp_path, tag):
        response = transport.curl(transport.url(server, tag=tag), tmp_path)
        assert response.status == 200
        assert response.body == expected(tag)
        saved = tmp_path / "ZelvorInstaller.exe"
        saved.write_bytes(response.body)
        verify(saved, certificate[1])
        assert read_tag(saved) == tag.encode()

    @pytest.mark.parametrize("url_tail", ["", "?tag=", "?other=1"])
    def test_without_a_tag_the_stub_is_sent_as_signed(self, server, transport, signed, tmp_path, url_tail):
        response = transport.curl(transport.url(server) + url_tail, tmp_path)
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
        ("%74ag=x&tag=y", "y"),
        ("tag=", ""),
    ])
    def test_query_is_decoded_as_a_form_sends_it(self, server, expected, signed, tmp_path, query, text):
        response = curl(f"{server.url()}?{query}", tmp_path)
        assert response.status == 200, response.reason()
        assert response.body == (expected(text) if text else signed.read_bytes())


class TestHeaders:
    def test_get_and_head_describe_the_same_file(self, server, transport, expected, signed, tmp_path):
        body = expected("brand=ZLVR")
        url = transport.url(server, tag="brand=ZLVR")
        get = transport.curl(url, tmp_path)
        head = transport.curl(url, tmp_path, "-I")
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

    def test_etag_names_the_file_version_and_the_tag(self, server, tmp_path):
        tags = {tag: curl(server.url(tag=tag), tmp_path, "-I").header("etag") for tag in ("a", "b", "")}
        assert len(set(tags.values())) == 3
        assert curl(server.url(tag="a"), tmp_path, "-I").header("etag") == tags["a"]
        assert all(etag.startswith('"') and etag.endswith('"') for etag in tags.values())

    def test_if_none_match_gives_304_for_the_same_tag_only(self, server, transport, expected, tmp_path):
        etag = transport.curl(transport.url(server, tag="brand=A"), tmp_path, "-I").header("etag")
        same = transport.curl(transport.url(server, tag="brand=A"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert same.status == 304 and same.body == b""
        other = transport.curl(transport.url(server, tag="brand=B"), tmp_path, "-H", f"If-None-Match: {etag}")
        assert other.status == 200 and other.body == expected("brand=B")

    def test_if_range_with_another_tags_etag_sends_the_whole_file(self, server, expected, tmp_path):
        etag = curl(server.url(tag="brand=A"), tmp_path, "-I").header("etag")
        response = curl(server.url(tag="brand=B"), tmp_path, "-r", "0-99", "-H", f"If-Range: {etag}")
        assert response.status == 200 and response.body == expected("brand=B")


class TestRanges:
    # Ranges that begin, end or cross the changed bytes: the headers with the checksum, the certificate table's
    # directory entry, the end of the signature and the tag behind it.
    @pytest.mark.parametrize("spec", ["0-0", "0-1023", "100-400", "-1", "-100", "-5000", "4096-"])
    def test_single_range(self, server, transport, expected, tmp_path, spec):
        body = expected("brand=ZLVR&lang=en")
        response = transport.curl(transport.url(server, tag="brand=ZLVR&lang=en"), tmp_path, "-r", spec)
        first, _, last = spec.partition("-")
        if not first:
            start, end = len(body) - int(last), len(body) - 1
        else:
            start, end = int(first), (int(last) if last else len(body) - 1)
        assert response.status == 206
        assert response.header("content-range") == f"bytes {start}-{end}/{len(body)}"
        assert response.body == body[start:end + 1]

    def test_every_range_around_the_tag(self, server, expected, tmp_path):
        tag = "brand=ZLVR&lang=en"
        body = expected(tag)
        start = body.rindex(b"Zact")
        for first in range(start - 20, len(body), 7):
            response = curl(server.url(tag=tag), tmp_path, "-r", f"{first}-{first + 12}")
            assert response.status == 206
            assert response.body == body[first:first + 13], first

    def test_several_ranges_get_the_whole_file(self, server, transport, expected, tmp_path):
        response = transport.curl(transport.url(server, tag="x"), tmp_path, "-r", "0-9,20-29")
        assert response.status == 200 and response.body == expected("x")

    def test_range_past_the_end_is_416(self, server, transport, expected, tmp_path):
        size = len(expected("x"))
        response = transport.curl(transport.url(server, tag="x"), tmp_path, "-r", f"{size}-{size + 10}")
        assert response.status == 416
        assert response.header("content-range") == f"bytes */{size}"


class TestClients:
    @pytest.mark.parametrize("scheme", ["http", "https"])
    def test_wget_resumes_an_interrupted_download(self, server, expected, tmp_path, scheme):
        tag = "brand=ZLVR&resume=1"
        body = expected(tag)
        saved = tmp_path / "ZelvorInstaller.exe"
        url = server.url(tag=tag, scheme=scheme)
        # A slow download, stopped part of the way.
        slow = subprocess.Popen(wget_command(url, saved, "--limit-rate=100k"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (not saved.exists() or saved.stat().st_size < 50_000):
            time.sleep(0.05)
        slow.terminate()
        slow.wait(timeout=20)
        partial = saved.stat().st_size
        assert 0 < partial < len(body)
        resumed = wget(url, saved, "-c")
        assert resumed.returncode == 0, resumed.stderr
        assert saved.read_bytes() == body

    @pytest.mark.parametrize("scheme", ["http", "https"])
    def test_aria2c_with_eight_connections(self, large_server, large, folder, certificate, tmp_path, scheme):
        tag = b"brand=ZLVR&split=8"
        log = large_server.prefix / "access.log"
        logged_before = log.stat().st_size if log.exists() else 0
        body = aria2c(large_server.url(tag=tag, scheme=scheme), tmp_path, "ZelvorInstaller.exe")
        assert body == stamped_by_tool(large, tag, folder)
        verify(tmp_path / "ZelvorInstaller.exe", certificate[1])
        # Eight connections: the first asks for the whole file (200) and may take a piece of its own as it goes,
        # the others ask for ranges (206). Only this download's lines: the server is the session's.
        with open(log, "rb") as lines:
            lines.seek(logged_before)
            requests = [line for line in lines.read().decode().splitlines() if " 206 " in line or " 200 " in line]
        assert len(requests) >= 8 and sum(" 206 " in line for line in requests) >= 7

    def test_large_download_whole_and_from_the_middle(self, large_server, large, folder, transport, tmp_path):
        """24 MiB: many of the module's chunks, and far more than HTTP/2's flow-control windows, which stop the
        stream until the client reads."""
        tag = "brand=ZLVR&large=1"
        body = stamped_by_tool(large, tag.encode(), folder)
        url = transport.url(large_server, tag=tag)
        whole = transport.curl(url, tmp_path)
        assert whole.status == 200 and whole.body == body
        middle = len(body) // 2 + 12345
        rest = transport.curl(url, tmp_path, "-r", f"{middle}-")
        assert rest.status == 206 and rest.body == body[middle:]


class TestRefusals:
    @pytest.mark.parametrize("raw,detail", [
        pytest.param('%22brand%22', "U+0022", id="quote"),
        pytest.param("-t", None, id="dash-switch"),
        pytest.param("brand%20-t", None, id="dash-switch-after-a-space"),
        pytest.param("%2Fsilent", None, id="slash-switch"),
        pytest.param("brand%01", "U+0001", id="control-character"),
        pytest.param("brand%00lang", "U+0000", id="nul"),
        pytest.param("brand%0Alang", "U+000A", id="line-feed"),
        pytest.param("caf%C3%A9", "U+00E9", id="non-ascii"),
        pytest.param("caf%E9", None, id="not-utf-8"),
        pytest.param("y" * 1787, None, id="one-too-long"),
        pytest.param("a%2", "'%' not followed by two hexadecimal digits", id="cut-escape"),
        pytest.param("a%zz", "'%' not followed by two hexadecimal digits", id="bad-escape"),
    ])
    def test_bad_tag_is_400_with_a_reason(self, server, tmp_path, raw, detail):
        response = curl(f"{server.url()}?tag={raw}", tmp_path)
        assert response.status == 400
        reason = response.reason()
        assert reason.startswith("install tag refused: ") and reason.endswith("\n") and reason.count("\n") == 1
        if detail:
            assert detail in reason
        assert b"MZ" not in response.body

    # A query that names the tag more than once, in any letter case, or only in another case: a cache in front may
    # key it by one of them while nginx would stamp another.
    @pytest.mark.parametrize("query", ["TAG=evil&tag=good", "tag=good&TAG=evil", "tag=a&tag=b", "tag=a&tag=a",
                                       "Tag=x", "TAG=x&other=1", "tag&tag=x", "tag=x&tAg"])
    def test_query_naming_the_tag_ambiguously_is_400(self, server, tmp_path, query):
        response = curl(f"{server.url()}?{query}", tmp_path)
        assert response.status == 400
        reason = response.reason()
        assert reason.startswith("install tag refused: the query names the tag") and reason.count("\n") == 1
        assert b"MZ" not in response.body

    def test_refusals_name_their_fault(self, server, tmp_path):
        reasons = {raw: curl(f"{server.url()}?tag={raw}", tmp_path).reason()
                   for raw in ("%22", "-t", "%01", "y" * 5000)}
        assert len(set(reasons.values())) == len(reasons), reasons

    def test_tag_required_by_the_location(self, server, transport, expected, tmp_path):
        refused = transport.curl(transport.url(server, TAGGED_PATH), tmp_path)
        assert refused.status == 400 and refused.reason().startswith("install tag refused: ")
        served = transport.curl(transport.url(server, TAGGED_PATH, tag="brand=ZLVR"), tmp_path)
        assert served.status == 200 and served.body == expected("brand=ZLVR")

    @pytest.mark.parametrize("path", ["/ZelvorInstaller.exe.bak", "/ZelvorInstaller.exe/", "/../etc/passwd",
                                      "/ZelvorInstaller.exe/../../../etc/passwd", "/nginx.conf"])
    def test_other_paths_are_not_served(self, server, tmp_path, path):
        response = curl(server.url(path, tag="x"), tmp_path)
        assert response.status in (400, 404)
        assert b"MZ" not in response.body and b"load_module" not in response.body

    def test_only_get_and_head(self, server, tmp_path):
        assert curl(server.url(tag="x"), tmp_path, "-X", "POST", "-d", "tag=x").status == 405


class TestConfiguredFile:
    """What the server's own file can do wrong: each answered with its status, the reason in the error log."""

    @pytest.fixture
    def place(self, prerequisites):
        folder = readable_folder("zelvor-serve-file-")
        yield folder / "ZelvorInstaller.exe"
        shutil.rmtree(folder, ignore_errors=True)

    def test_unsigned_stub_is_sent_untagged_and_refused_tagged(self, place, tmp_path):
        shutil.copy(DEMO_STUB, place)
        nginx = Nginx(place).start()
        try:
            assert curl(nginx.url(), tmp_path).body == DEMO_STUB.read_bytes()
            assert curl(nginx.url(tag="brand=ZLVR"), tmp_path).status == 500
            assert "cannot be stamped" in nginx.error_log.read_text()
            assert nginx.crashes() == []
        finally:
            nginx.remove()

    @pytest.mark.parametrize("tag", ["", "brand=ZLVR"])
    def test_missing_stub_is_404(self, place, tmp_path, tag):
        nginx = Nginx(place).start()
        try:
            assert curl(nginx.url(tag=tag), tmp_path).status == 404
            assert str(place) in nginx.error_log.read_text()
            assert nginx.crashes() == []
        finally:
            nginx.remove()


class TestCodePage:
    @staticmethod
    def with_code_page(page):
        def edit(text):
            assert "zelvor_tag_code_page 0;" in text
            return text.replace("zelvor_tag_code_page 0;", f"zelvor_tag_code_page {page};")
        return edit

    def test_characters_of_the_code_page_are_stamped_as_its_bytes(self, signed, folder, tmp_path):
        nginx = Nginx(signed, edit=self.with_code_page(1252)).start()
        try:
            accepted = curl(nginx.url(tag="caf\u00e9 \u20ac"), tmp_path)
            assert accepted.status == 200, accepted.reason()
            assert accepted.body == stamped_by_tool(signed, "caf\u00e9 \u20ac".encode(), folder, code_page=1252)
            assert b"caf\xe9 \x80" in accepted.body[-64:]
            # U+0100 is not in code page 1252: a child would get a best fit.
            refused = curl(nginx.url(tag="brand \u0100"), tmp_path)
            assert refused.status == 400 and "U+0100" in refused.reason()
            assert nginx.crashes() == []
        finally:
            nginx.remove()

    def test_unknown_code_page_stops_the_configuration(self, signed):
        nginx = Nginx(signed, edit=self.with_code_page(12345))
        with pytest.raises(NginxFailed, match="zelvor_tag_code_page 12345"):
            nginx.start(attempts=1)
        nginx.remove()
