"""Downloads of the signed demo stub through nginx and the tag module, with real clients, over HTTP and HTTPS (HTTP/1.1
and HTTP/2): the shared download tests (stampingsuite) over each transport, and what is nginx's own: its access log,
the example's location that needs a tag, the configured file and the code page directive."""

import shutil

import pytest

from clients import aria2c, curl
from downloadchecks import verify
from nginxhost import DEMO_STUB, TAGGED_PATH, Nginx, NginxFailed, readable_folder, stamped_by_tool
from stampingsuite import TestHeaders, TestRanges, TestRefusals, TestWholeDownload  # noqa: F401 (collected here)
from stampingsuite import assert_code_page_1252, resume_interrupted


class TestClients:
    @pytest.mark.parametrize("scheme", ["http", "https"])
    def test_wget_resumes_an_interrupted_download(self, server, expected, tmp_path, scheme):
        tag = "brand=ZLVR&resume=1"
        resume_interrupted(server.url(tag=tag, scheme=scheme), tmp_path / "ZelvorInstaller.exe", expected(tag),
                           rate="100k", enough=50_000)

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


class TestTaggedLocation:
    def test_tag_required_by_the_location(self, stamper, expected, tmp_path):
        refused = stamper.curl(stamper.url(TAGGED_PATH), tmp_path)
        assert refused.status == 400 and refused.reason().startswith("install tag refused: ")
        served = stamper.curl(stamper.url(TAGGED_PATH, tag="brand=ZLVR"), tmp_path)
        assert served.status == 200 and served.body == expected("brand=ZLVR")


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
            assert_code_page_1252(nginx, signed, folder, tmp_path)
            assert nginx.crashes() == []
        finally:
            nginx.remove()

    def test_unknown_code_page_stops_the_configuration(self, signed):
        nginx = Nginx(signed, edit=self.with_code_page(12345))
        with pytest.raises(NginxFailed, match="zelvor_tag_code_page 12345"):
            nginx.start(attempts=1)
        nginx.remove()
