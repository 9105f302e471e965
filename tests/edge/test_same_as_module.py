"""The edge worker answers as the nginx tag module does: the same requests sent to both, serving the same file (the
origin's copy keeps the file's time), get the same status, the same headers that describe the download (its ETag
above all, so that a download begun at one resumes at the other) and the same bytes."""

import http.client
import shutil

import pytest

from edgehost import serving
from nginxhost import DEMO_STUB, MODULE, Nginx

# Headers of a download that the two must agree on, where the response has them.
DESCRIBING = ("content-length", "content-type", "content-disposition", "cache-control", "etag", "last-modified",
              "content-range", "accept-ranges")


@pytest.fixture(scope="module")
def module(signed):
    if not MODULE.exists():
        pytest.fail(f"no nginx module at {MODULE}: cmake --build --preset host --target zelvor_tag_module")
    nginx = Nginx(signed).start()
    yield nginx
    nginx.remove()


def ask(port, method, target, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request(method, target, headers=dict(headers))
        response = connection.getresponse()
        body = response.read()
        return response.status, {name.lower(): value for name, value in response.getheaders()}, body
    finally:
        connection.close()


def both(module, edge, method, target, headers=()):
    return ask(module.port, method, target, headers), ask(edge.port, method, target, headers)


def assert_same(module_answer, edge_answer):
    (status, headers, body), (edge_status, edge_headers, edge_body) = module_answer, edge_answer
    assert edge_status == status
    if status in (200, 206, 304):
        assert {n: edge_headers.get(n) for n in DESCRIBING} == {n: headers.get(n) for n in DESCRIBING}
        assert edge_body == body
    elif status == 400:
        # The one-line reason.
        assert edge_body == body
        assert edge_headers.get("content-type") == headers.get("content-type")
    elif status == 416:
        assert edge_headers.get("content-range") == headers.get("content-range")


# Each query as it stands in the request line.
QUERIES = [
    "tag=brand%3DZLVR%26lang%3Den", "tag=x", "tag=a+b", "tag=%41%62%2b", "tag=%7BESC%7Da%2520b", "", "tag=", "tag",
    "other=1", "%74ag=x", "tag=&other=1", "tag=" + "z" * 1786,
    # Refusals: the tag's text, its escapes, and the exact argument.
    "tag=%22", "tag=-t", "tag=a%20/b", "tag=a%01", "tag=caf%C3%A9", "tag=caf%E9", "tag=" + "y" * 1787, "tag=a%2",
    "tag=%zz", "TAG=x&tag=y", "tag=a&tag=b", "Tag=x", "tAg=x&TAG=y",
]


@pytest.mark.parametrize("method", ["GET", "HEAD"])
@pytest.mark.parametrize("query", QUERIES)
def test_the_same_query_gets_the_same_answer(module, edge, method, query):
    assert_same(*both(module, edge, method, "/ZelvorInstaller.exe" + ("?" + query if query else "")))


RANGES = ["bytes=0-0", "bytes=0-99", "bytes=-1", "bytes=-64", "bytes=100-", "bytes=65530-65600", "bytes=0-9,20-29",
          "bytes=5-2", "bytes=-0", "bytes=0-", "bytes=999999999-", "bytes=99999999999999999999-",
          "bytes=abc", "bytes= 3 - 9 ", "BYTES=1-2", "items=1-2", "bytes=1-2,", "bytes=0-0,-1"]


@pytest.mark.parametrize("tag", ["x", ""])
@pytest.mark.parametrize("spec", RANGES)
def test_the_same_range_gets_the_same_bytes(module, edge, spec, tag):
    assert_same(*both(module, edge, "GET", f"/ZelvorInstaller.exe?tag={tag}", [("Range", spec)]))


def test_the_same_range_of_the_last_bytes(module, edge, expected):
    size = len(expected("x"))
    for spec in (f"bytes={size - 1}-", f"bytes={size}-", f"bytes={size - 20}-{size + 20}", f"bytes=-{size + 1}"):
        assert_same(*both(module, edge, "GET", "/ZelvorInstaller.exe?tag=x", [("Range", spec)]))


def conditions(etag, other):
    """Conditional headers against the response's own ETag and another tag's."""
    return [
        [("If-None-Match", etag)], [("If-None-Match", other)], [("If-None-Match", "*")],
        [("If-None-Match", f"{other}, {etag}")], [("If-None-Match", "W/" + etag)],
        [("If-Match", etag)], [("If-Match", other)], [("If-Match", "*")],
        [("If-Range", etag), ("Range", "bytes=0-9")], [("If-Range", other), ("Range", "bytes=0-9")],
        [("If-Range", "Thu, 01 Jan 2037 00:00:00 GMT"), ("Range", "bytes=0-9")],
        [("If-Unmodified-Since", "Thu, 01 Jan 2037 00:00:00 GMT")],
        [("If-Unmodified-Since", "Thu, 01 Jan 2037 00:00:00 GMT"), ("If-Match", etag)],
        [("If-Modified-Since", "Thu, 01 Jan 2037 00:00:00 GMT")],
        [("If-None-Match", etag), ("Range", "bytes=0-9")],
    ]


@pytest.mark.parametrize("case", range(len(conditions("", ""))))
def test_the_same_conditions_get_the_same_answer(module, edge, case):
    target = "/ZelvorInstaller.exe?tag=brand%3DA"
    etag = ask(module.port, "HEAD", target, [])[1]["etag"]
    other = ask(module.port, "HEAD", "/ZelvorInstaller.exe?tag=brand%3DB", [])[1]["etag"]
    headers = conditions(etag, other)[case]
    for method in ("GET", "HEAD"):
        assert_same(*both(module, edge, method, target, headers))


def test_an_unsigned_stub_is_sent_alike(workerd, folder):
    unsigned = folder / "unsigned" / "ZelvorInstaller.exe"
    unsigned.parent.mkdir(exist_ok=True)
    shutil.copy2(DEMO_STUB, unsigned)
    nginx = Nginx(unsigned).start()
    try:
        with serving(unsigned, workerd) as (_, edge):
            for query in ("", "?tag=brand%3DZLVR"):
                assert_same(*both(nginx, edge, "GET", "/ZelvorInstaller.exe" + query))
            assert "cannot be stamped" in edge.log()
    finally:
        nginx.remove()
