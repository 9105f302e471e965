"""A release as a release engineer makes it, without a compiler: a folder of its own packed into the built template
with zelvor-pack, signed with osslsigncode (a throwaway certificate made here), stamped with zelvor-stamp, verified,
checked with zelvor-inspect --check, and installed under Wine."""

import shutil
import subprocess

import pytest

from e2e_arch import TWIN
from suite_names import VERSION_FOLDER
from winehost import BUILD, HOST_TOOLS

TEMPLATE = BUILD / "bin" / "ZelvorInstallerTemplate.exe"
CHILDREN = BUILD / "tests" / "children"
PACK, STAMP, INSPECT = (HOST_TOOLS / f"zelvor-{name}" for name in ("pack", "stamp", "inspect"))


def run(*command):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True)
    assert result.returncode == 0, f"{command}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return result.stdout + result.stderr


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    """The folder, and the stub packed from it, signed and stamped, with the certificate that signed it; all of it is
    removed after the module (the session's audit looks for payload files left outside a work directory)."""
    for tool in ("osslsigncode", "openssl"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed")
    work = tmp_path_factory.mktemp("release")
    folder = work / "payload"
    (folder / VERSION_FOLDER / "docs").mkdir(parents=True)
    shutil.copy(CHILDREN / "ZelvorUpdaterSetup.exe", folder / VERSION_FOLDER / "ZelvorUpdaterSetup.exe")
    shutil.copy(CHILDREN / "ZelvorUpdater.exe", folder / "ZelvorUpdater.exe")
    (folder / VERSION_FOLDER / "docs" / "readme.txt").write_bytes(b"Zelvor release notes\r\n")
    (folder / "empty.dat").write_bytes(b"")

    packed, signed, stamped = work / "packed.exe", work / "signed.exe", work / "ZelvorInstaller.exe"
    key, cert = work / "key.pem", work / "cert.pem"
    report = run(PACK, "--dir", folder, "--template", TEMPLATE, "-o", packed)
    assert "4 records (ids 1001 to 1004)" in report
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
        "-subj", "/CN=Zelvor release test")
    run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Zelvor", "-in", packed, "-out", signed)
    assert "install tag of 10 bytes" in run(STAMP, "stamp", signed, stamped, "--text", "brand=ZLVR")
    yield folder, stamped, cert
    shutil.rmtree(work, ignore_errors=True)


def test_the_stamped_release_verifies_and_passes_the_check(release):
    _, stamped, cert = release
    verified = run("osslsigncode", "verify", "-CAfile", cert, "-in", stamped)
    assert "Signature verification: ok" in verified
    assert "invalid PE checksum" not in verified
    twin = ["--twin"] if TWIN else []  # the twin's template gives a twin, checked as what it is
    assert "matches the stub's layout" in run(INSPECT, "--check", *twin, "--expect-records", "4", stamped)
    listing = run(INSPECT, stamped)
    assert "1 entry, 1 signature; an install tag follows the signature" in listing
    assert 'install tag at' in listing and '"brand=ZLVR"' in listing


def test_the_release_installs_its_folder(stub, release):
    folder, stamped, _ = release
    stub.stub = stamped
    result = stub.run(setup_exit=0, updater_exit=0)
    assert result.exit_code == 0, result.stderr[-2000:]
    [setup] = result.runs("setup")
    assert setup["arguments"] == "-install -extra brand=ZLVR"
    # The hand-off keeps the work directory for the updater: it holds the folder, byte for byte.
    work = stub.wine.unix_path(setup["workingDirectory"])
    for path in folder.rglob("*"):
        if path.is_file():
            assert (work / path.relative_to(folder)).read_bytes() == path.read_bytes(), path


def test_a_signed_template_is_refused(release, tmp_path):
    _, stamped, _ = release
    result = subprocess.run([str(PACK), "--dir", str(release[0]), "--template", str(stamped), "-o",
                             str(tmp_path / "out.exe")], capture_output=True, text=True)
    assert result.returncode == 1
    assert "is signed" in result.stderr
    assert not (tmp_path / "out.exe").exists()
