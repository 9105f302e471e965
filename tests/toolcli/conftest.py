"""Fixtures of the tools' command-line tests: the programs of each platform, and the materials every case starts
from (a payload folder and list, the template, a signed and a stamped stub), made once with the Linux tools."""

import os
import shutil
import subprocess

import pytest

from toolhosts import TEMPLATE, TOOLS, LinuxTools, WindowsTools, make_prefix, start_server

SETUP_FOLDER = "3.1.2206.4417"
# Modification times with a part below 100 ns, which a record's FILETIME drops on either platform.
TIMES = {"setup": 1655890860_123456789, "updater": 1655890873_000000042, "notes": 1655890999_999999999,
         "empty": 1655891000_000000000}


def pytest_generate_tests(metafunc):
    if "tools" in metafunc.fixturenames:
        metafunc.parametrize("tools", ["linux", "windows"], indirect=True)


@pytest.fixture(scope="session")
def linux_tools():
    tools = LinuxTools()
    for tool in TOOLS:
        if not tools.program(tool).exists():
            pytest.exit(f"no {tools.program(tool)}: build the host preset first", returncode=1)
    return tools


@pytest.fixture(scope="session")
def windows_tools():
    tools = WindowsTools(None)
    for tool in TOOLS:
        if not tools.program(tool).exists():
            pytest.exit(f"no {tools.program(tool)}: build the windows-tools preset first", returncode=1)
    try:
        prefix = make_prefix()
    except RuntimeError as error:
        pytest.exit(f"Wine cannot run the Windows tools: {error}", returncode=1)
    stop = start_server(prefix)
    yield WindowsTools(prefix)
    stop()


@pytest.fixture
def tools(request):
    return request.getfixturevalue(f"{request.param}_tools")


def run(*command, cwd=None):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, cwd=cwd)
    assert result.returncode == 0, f"{command}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return result


@pytest.fixture(scope="session")
def materials(tmp_path_factory, linux_tools):
    if not TEMPLATE.exists():
        pytest.exit(f"no template at {TEMPLATE}: build the windows preset first", returncode=1)
    work = tmp_path_factory.mktemp("materials")
    shutil.copy(TEMPLATE, work / "template.exe")
    release = work / "release"
    (release / SETUP_FOLDER / "docs").mkdir(parents=True)
    files = {"setup": release / SETUP_FOLDER / "ZelvorUpdaterSetup.exe", "updater": release / "ZelvorUpdater.exe",
             "notes": release / SETUP_FOLDER / "docs" / "readme.txt", "empty": release / "empty.dat"}
    files["setup"].write_bytes(b"MZ setup stand-in")
    files["updater"].write_bytes(b"MZ updater stand-in" * 100)
    files["notes"].write_bytes(b"Zelvor release notes\r\n")
    files["empty"].write_bytes(b"")
    for key, path in files.items():
        os.utime(path, ns=(TIMES[key], TIMES[key]))
    (work / "payload.tsv").write_text(
        "# the release, listed\n"
        f"{SETUP_FOLDER}\\ZelvorUpdaterSetup.exe\trelease/{SETUP_FOLDER}/ZelvorUpdaterSetup.exe\n"
        "ZelvorUpdater.exe\trelease/ZelvorUpdater.exe\n"
        f"{SETUP_FOLDER}\\docs\\readme.txt\trelease/{SETUP_FOLDER}/docs/readme.txt\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work / "key.pem",
        "-out", work / "cert.pem", "-days", "2", "-subj", "/CN=Zelvor tools test")
    shutil.copy(work / "cert.pem", work / "ca.pem")
    linux = linux_tools.run("pack", ["--dir", "release", "--template", "template.exe", "-o", "unsigned.exe"], work)
    assert linux.code == 0, linux
    run("osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Zelvor Updater",
        "-in", "unsigned.exe", "-out", "signed.exe", cwd=work)
    stamped = linux_tools.run("stamp", ["stamp", "signed.exe", "tagged.exe", "--text", "brand=ZLVR&lang=en"], work)
    assert stamped.code == 0, stamped
    return work


@pytest.fixture
def work(materials, tmp_path):
    """A fresh copy of the materials (times kept to the nanosecond)."""
    folder = tmp_path / "work"
    shutil.copytree(materials, folder, copy_function=shutil.copy2)
    return folder
