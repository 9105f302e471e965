"""Fixtures of the edge tests: the worker built, workerd installed, a throwaway signing certificate, the demo stub
signed with it, a plain nginx origin serving it and workerd running the worker in front of it."""

import shutil
import sys

import pytest

from edgehost import ServerFailed, build_worker, install_workerd, serving  # edgehost puts tests/serve on the path

from downloadchecks import certificate, expected, signed  # noqa: F401 (fixtures)
from nginxhost import DEMO_STUB, PACK, STAMP, packed_stub, readable_folder, sign


@pytest.fixture(scope="session")
def workerd():
    missing = [f"{what} ({path})" for what, path in (("zelvor-stamp", STAMP), ("zelvor-pack", PACK),
                                                     ("the demo stub", DEMO_STUB)) if not path.exists()]
    missing += [tool for tool in ("nginx", "curl", "wget", "aria2c", "osslsigncode", "openssl", "clang", "wasm-ld")
                if shutil.which(tool) is None]
    if missing:
        pytest.exit("missing for the edge tests (cmake --build --preset host and the Windows build; "
                    "scripts/setup.sh installs the programs): " + ", ".join(missing), returncode=1)
    try:
        binary = install_workerd()
        report = build_worker()
    except ServerFailed as failure:
        pytest.exit(str(failure), returncode=1)
    # The module's size, in the test log.
    print(f"\n{report}", file=sys.stderr)
    return binary


@pytest.fixture(scope="session")
def folder(workerd):
    path = readable_folder("zelvor-edge-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)




@pytest.fixture(scope="session")
def site(signed, workerd):
    origin, edge = serving(signed, workerd)
    yield origin, edge
    edge.remove()
    origin.remove()


@pytest.fixture(scope="session")
def edge(site):
    return site[1]


@pytest.fixture(scope="session")
def origin(site):
    return site[0]


@pytest.fixture(scope="session")
def large(folder, certificate):
    """A signed stub of 24 MiB: large enough for eight connections of 1 MiB or more each, and for a slow download
    that outlasts the loopback's socket buffers."""
    (folder / "large").mkdir()
    return sign(packed_stub(folder / "large-unsigned.exe", 24 << 20, "large"), folder / "large" / "ZelvorInstaller.exe",
                *certificate)


@pytest.fixture(scope="session")
def large_site(large, workerd):
    origin, edge = serving(large, workerd)
    yield origin, edge
    edge.remove()
    origin.remove()


@pytest.fixture(autouse=True)
def worker_kept_running(request):
    """Whatever a test did, workerd is still running and reported no uncaught exception."""
    yield
    for name in ("site", "large_site"):
        if name in request.fixturenames:
            _, edge = request.getfixturevalue(name)
            assert edge.process.poll() is None, edge.log()
            assert "Uncaught" not in edge.log(), edge.log()
