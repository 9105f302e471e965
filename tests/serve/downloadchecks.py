"""What the download tests of the nginx module and of the edge worker share: the tags they download with, the checks
of a downloaded body, what both need before they start, and the session's folder, signed stubs and zelvor-stamp's
bytes for them (fixtures a conftest imports; each defines its own `prerequisites`)."""

import shutil
import subprocess

import pytest

from nginxhost import DEMO_STUB, PACK, STAMP, make_certificate, packed_stub, readable_folder, sign, stamped_by_tool

TAGS = [
    pytest.param("brand=ZLVR&lang=en", id="plain"),
    pytest.param("brand=ZLVR lang=de", id="space"),
    pytest.param("{ESC}a%20b%26c", id="escaped-for-the-stub"),
    pytest.param("x", id="one-character"),
    pytest.param("z" * 1786, id="longest"),
]


def require(tests, files=(), programs=()):
    """Ends the session at once, naming what is missing, when the host tools, the demo stub, `files` ((what, path)
    pairs) or the download clients and `programs` are not there."""
    files = (("zelvor-stamp", STAMP), ("zelvor-pack", PACK), ("the demo stub", DEMO_STUB), *files)
    missing = [f"{what} ({path})" for what, path in files if not path.exists()]
    missing += [tool for tool in ("nginx", "curl", "wget", "aria2c", "osslsigncode", "openssl", *programs)
                if shutil.which(tool) is None]
    if missing:
        pytest.exit(f"missing for {tests} (cmake --build --preset host and the Windows build; scripts/setup.sh "
                    "installs the programs): " + ", ".join(missing), returncode=1)


def verify(path, certificate):
    report = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate), "-in", str(path)],
                            capture_output=True, text=True)
    output = report.stdout + report.stderr
    assert report.returncode == 0, output
    assert "invalid PE checksum" not in output, output


def read_tag(path):
    run = subprocess.run([str(STAMP), "read", "--raw", str(path)], capture_output=True)
    assert run.returncode == 0, run.stderr
    return run.stdout[:-1]


def certificate_table(data):
    """(offset, size) of a PE file's certificate table, from its security directory entry."""
    header = int.from_bytes(data[0x3C:0x40], "little")
    optional = header + 24
    directories = optional + (96 if data[optional:optional + 2] == b"\x0b\x01" else 112)
    entry = directories + 4 * 8
    return int.from_bytes(data[entry:entry + 4], "little"), int.from_bytes(data[entry + 4:entry + 8], "little")


@pytest.fixture(scope="session")
def folder(prerequisites):
    path = readable_folder("zelvor-download-test-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def certificate(folder):
    return make_certificate(folder)


@pytest.fixture(scope="session")
def signed(folder, certificate):
    return sign(DEMO_STUB, folder / "ZelvorInstaller.exe", *certificate)


@pytest.fixture(scope="session")
def large(folder, certificate):
    """A signed stub of 24 MiB: large enough for eight connections of 1 MiB or more each, and for a slow download
    that outlasts the loopback's socket buffers."""
    (folder / "large").mkdir()
    return sign(packed_stub(folder / "large-unsigned.exe", 24 << 20, "large"), folder / "large" / "ZelvorInstaller.exe",
                *certificate)


@pytest.fixture(scope="session")
def expected(signed, folder):
    """expected(tag) gives zelvor-stamp's bytes for `tag` (str or bytes) stamped into the signed stub."""
    cache = {}

    def bytes_for(tag):
        tag = tag.encode() if isinstance(tag, str) else tag
        if tag not in cache:
            cache[tag] = stamped_by_tool(signed, tag, folder)
        return cache[tag]

    return bytes_for
