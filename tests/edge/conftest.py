"""Fixtures of the edge tests: the worker built, workerd installed, a throwaway signing certificate, the demo stub
signed with it, a plain nginx origin serving it and workerd running the worker in front of it."""

import sys

import pytest

# The shared suites' checks, rewritten as a test module's are, so that a failure shows its values.
pytest.register_assert_rewrite("stampingsuite", "replacing")

from edgehost import ServerFailed, build_worker, install_workerd, serving, uncaught  # noqa: E402 (puts tests/serve on the path)

from clients import TRANSPORTS  # noqa: E402
from downloadchecks import certificate, expected, folder, large, require, signed  # noqa: E402,F401 (fixtures)
from stampingsuite import Stamper  # noqa: E402


@pytest.fixture(scope="session")
def prerequisites():
    require("the edge tests", programs=["clang", "wasm-ld"])


@pytest.fixture(scope="session")
def workerd(prerequisites):
    try:
        binary = install_workerd()
        report = build_worker()
    except ServerFailed as failure:
        pytest.exit(str(failure), returncode=1)
    # The module's size, in the test log.
    print(f"\n{report}", file=sys.stderr)
    return binary


@pytest.fixture(scope="session")
def site(signed, workerd):
    with serving(signed, workerd) as pair:
        yield pair


@pytest.fixture(scope="session")
def edge(site):
    return site[1]


@pytest.fixture(scope="session")
def origin(site):
    return site[0]


@pytest.fixture(scope="session")
def large_site(large, workerd):
    with serving(large, workerd) as pair:
        yield pair


# The worker listens on plain HTTP: its shared download tests run over that alone.
HTTP = next(transport for transport in TRANSPORTS if transport.scheme == "http")


@pytest.fixture
def stamper(edge):
    """The worker as the shared download tests reach it."""
    return Stamper(edge, HTTP)


@pytest.fixture
def large_stamper(large_site):
    return Stamper(large_site[1], HTTP)


@pytest.fixture(autouse=True)
def worker_kept_running(request):
    """Whatever a test did, workerd is still running and reported no exception the worker left unhandled."""
    yield
    for name in ("site", "large_site"):
        if name in request.fixturenames:
            _, edge = request.getfixturevalue(name)
            assert edge.process.poll() is None, edge.log()
            assert uncaught(edge.log()) == [], edge.log()
