"""Fixtures of the download tests: a throwaway signing certificate, the demo stub signed with it, and nginx serving it
through the tag module with the example configuration."""

import shutil

import pytest

from clients import TRANSPORTS
from downloadchecks import certificate, expected, signed  # noqa: F401 (fixtures)
from nginxhost import DEMO_STUB, MODULE, PACK, STAMP, Nginx, packed_stub, readable_folder, sign
from nginxhost import largest_send_buffer


@pytest.fixture(scope="session")
def prerequisites():
    missing = [f"{what} ({path})" for what, path in (("the nginx module", MODULE), ("zelvor-stamp", STAMP),
                                                     ("zelvor-pack", PACK), ("the demo stub", DEMO_STUB)) if not path.exists()]
    missing += [tool for tool in ("nginx", "curl", "wget", "aria2c", "osslsigncode", "openssl")
                if shutil.which(tool) is None]
    if missing:
        pytest.exit("missing for the download tests (cmake --build --preset host and the Windows build; "
                    "scripts/setup.sh installs the programs): " + ", ".join(missing), returncode=1)


@pytest.fixture(scope="session")
def folder(prerequisites):
    path = readable_folder("zelvor-serve-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)




@pytest.fixture(scope="session")
def server(signed):
    nginx = Nginx(signed).start()
    yield nginx
    nginx.remove()


@pytest.fixture(scope="session")
def large(folder, certificate):
    """A signed stub of 24 MiB: large enough for eight connections of 1 MiB or more each."""
    (folder / "large").mkdir()
    return sign(packed_stub(folder / "large-unsigned.exe", 24 << 20, "large"), folder / "large" / "ZelvorInstaller.exe",
                *certificate)


@pytest.fixture(scope="session")
def large_server(large):
    nginx = Nginx(large).start()
    yield nginx
    nginx.remove()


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


@pytest.fixture(autouse=True)
def no_crash(request):
    """Whatever a test did to the server, its error log tells of no crash."""
    yield
    for name in ("server", "large_server"):
        if name in request.fixturenames:
            nginx = request.getfixturevalue(name)
            assert nginx.crashes() == [], nginx.output()
