"""What the download tests of the nginx module and of the edge worker share: the tags they download with, the checks
of a downloaded body, and the session's signed stub and zelvor-stamp's bytes for it (fixtures a conftest imports;
each defines its own `folder`)."""

import subprocess

import pytest

from nginxhost import DEMO_STUB, STAMP, make_certificate, sign, stamped_by_tool

TAGS = [
    pytest.param("brand=ZLVR&lang=en", id="plain"),
    pytest.param("brand=ZLVR lang=de", id="space"),
    pytest.param("{ESC}a%20b%26c", id="escaped-for-the-stub"),
    pytest.param("x", id="one-character"),
    pytest.param("z" * 1786, id="longest"),
]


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


@pytest.fixture(scope="session")
def certificate(folder):
    return make_certificate(folder)


@pytest.fixture(scope="session")
def signed(folder, certificate):
    return sign(DEMO_STUB, folder / "ZelvorInstaller.exe", *certificate)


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
