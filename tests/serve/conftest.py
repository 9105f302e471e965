"""Fixtures of the download tests: a throwaway signing certificate, the demo stub signed with it, and nginx serving it
through the tag module with the example configuration."""

import shutil

import pytest

# The shared suites' checks, rewritten as a test module's are, so that a failure shows its values.
pytest.register_assert_rewrite("stampingsuite", "replacing")

from clients import TRANSPORTS  # noqa: E402
from downloadchecks import certificate, expected, folder, large, require, signed  # noqa: E402,F401 (fixtures)
from nginxhost import MODULE, Nginx, packed_stub, readable_folder, sign  # noqa: E402
from nginxhost import largest_send_buffer  # noqa: E402
from stampingsuite import Stamper  # noqa: E402


@pytest.fixture(scope="session")
def prerequisites():
    require("the download tests", files=[("the nginx module", MODULE)])


def running(stub):
    """nginx serving `stub` for a session's fixture, removed at its end."""
    nginx = Nginx(stub).start()
    yield nginx
    nginx.remove()


@pytest.fixture(scope="session")
def server(signed):
    yield from running(signed)


@pytest.fixture(scope="session")
def large_server(large):
    yield from running(large)


@pytest.fixture(scope="session")
def twins(certificate):
    """Pairs of signed builds of equal size whose payloads differ in every byte: a large pair, whose half is more than
    a socket's send buffer holds, and a small one, which a receive buffer holds whole."""
    folder = readable_folder("zelvor-serve-twins-")
    pairs = {}
    for name, size in (("large", max(3 * largest_send_buffer(), 8 << 20)), ("small", 64 << 10)):
        pairs[name] = [sign(packed_stub(folder / f"{name}-{seed}-unsigned.exe", size, f"{name}-{seed}"),
                            folder / f"{name}-{seed}.exe", *certificate) for seed in ("old", "new")]
        assert pairs[name][0].stat().st_size == pairs[name][1].stat().st_size
    yield folder, pairs
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(params=TRANSPORTS, ids=str)
def transport(request):
    """Each way a client reaches the server: a test that takes it runs over HTTP, HTTPS with HTTP/1.1 and HTTP/2."""
    return request.param


@pytest.fixture
def stamper(server, transport):
    """The server as the shared download tests reach it, over each transport."""
    return Stamper(server, transport)


@pytest.fixture
def large_stamper(large_server, transport):
    return Stamper(large_server, transport)


@pytest.fixture(autouse=True)
def no_crash(request):
    """Whatever a test did to the server, its error log tells of no crash."""
    yield
    for name in ("server", "large_server"):
        if name in request.fixturenames:
            nginx = request.getfixturevalue(name)
            assert nginx.crashes() == [], nginx.output()
