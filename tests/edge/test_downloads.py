"""Downloads of the signed demo stub through the edge worker under workerd, with real clients: the shared download
tests (stampingsuite) over plain HTTP, and what is the worker's own: what its origin sees of a download or a refusal,
the length of query it takes, and its settings."""

import pytest

from clients import aria2c, curl
from edgehost import serving
from nginxhost import stamped_by_tool
from stampingsuite import AMBIGUOUS, REFUSED_TAGS, TestHeaders, TestRanges, TestRefusals  # noqa: F401 (collected here)
from stampingsuite import TestWholeDownload, assert_code_page_1252, resume_interrupted  # noqa: F401 (collected here)


class TestClients:
    def test_wget_resumes_an_interrupted_download(self, large_site, large, folder, tmp_path):
        _, edge = large_site
        tag = b"brand=ZLVR&resume=1"
        resume_interrupted(edge.url(tag=tag), tmp_path / "ZelvorInstaller.exe", stamped_by_tool(large, tag, folder),
                           rate="2m", enough=1 << 20)

    def test_aria2c_with_eight_connections(self, large_site, large, folder, tmp_path):
        origin, edge = large_site
        tag = b"brand=ZLVR&split=8"
        body = aria2c(edge.url(tag=tag), tmp_path, "ZelvorInstaller.exe")
        assert body == stamped_by_tool(large, tag, folder)
        # Eight connections, each a range of its own; the origin sent each range's bytes once.
        ranged = [line for line in origin.requests() if line[4]]
        assert len(ranged) >= 8


class TestWhatTheOriginSees:
    @pytest.mark.parametrize("query", [pytest.param(param.values[0], id=param.id) for param in REFUSED_TAGS] +
                             [query for query, _ in AMBIGUOUS])
    def test_a_refused_query_never_reaches_the_origin(self, edge, origin, tmp_path, query):
        before = len(origin.requests())
        assert curl(f"{edge.url()}?{query}", tmp_path).status == 400
        assert len(origin.requests()) == before

    def test_a_query_longer_than_the_worker_takes_is_414(self, edge, tmp_path):
        # 16 KiB of query at most; nginx itself takes 8 KiB of request line by default.
        assert curl(f"{edge.url()}?tag={'y' * 16380}", tmp_path).status == 400
        assert curl(f"{edge.url()}?tag={'y' * 16381}", tmp_path).status == 414


class TestSettings:
    @staticmethod
    def setting(name, value):
        def edit(text):
            line = next(line for line in text.splitlines() if f'(name = "{name}", text = ' in line)
            return text.replace(line, f'    (name = "{name}", text = "{value}"),')
        return edit

    def test_characters_of_the_code_page_are_stamped_as_its_bytes(self, signed, workerd, folder, tmp_path):
        with serving(signed, workerd, edit=self.setting("CODE_PAGE", "1252")) as (_, edge):
            assert_code_page_1252(edge, signed, folder, tmp_path)

    def test_a_download_that_needs_a_tag(self, signed, workerd, expected, tmp_path):
        with serving(signed, workerd, edit=self.setting("EMPTY_TAG", "refuse")) as (_, edge):
            for tail in ("", "?tag=", "?other=1"):
                refused = curl(edge.url() + tail, tmp_path)
                assert refused.status == 400
                assert refused.reason() == "install tag refused: this download needs a tag\n"
            served = curl(edge.url(tag="brand=ZLVR"), tmp_path)
            assert served.status == 200 and served.body == expected("brand=ZLVR")

    @pytest.mark.parametrize("name,value", [("CODE_PAGE", "12345"), ("EMPTY_TAG", "sometimes"),
                                            ("FILENAME", "a/b.exe")])
    def test_a_bad_setting_fails_every_request_and_says_why(self, signed, workerd, tmp_path, name, value):
        with serving(signed, workerd, edit=self.setting(name, value)) as (origin, edge):
            response = curl(edge.url(tag="x"), tmp_path)
            assert response.status == 500 and b"MZ" not in response.body
            assert value in edge.log()
            assert origin.requests() == []
