"""What only the Windows programs meet, under 64-bit Wine: a file held open by another program without sharing, a
Unicode file name and a path longer than MAX_PATH (260 characters), each compared with what the Linux programs give
for the same names; and the README's release workflow in cmd, signed on the host with osslsigncode."""

import json
import re
import shutil
import subprocess

import pytest

from toolhosts import ROOT, WINDOWS_BUILD, WINDOWS_TOOLS, spelling

HOLD_FILE = WINDOWS_BUILD / "zelvor-hold-file.exe"
UNICODE_NAME = "Zelvor Fr\u00fch \u65e5\u672c.exe"


def copy_materials(materials, folder):
    shutil.copytree(materials, folder, copy_function=shutil.copy2)
    return folder


def test_a_file_held_open_without_sharing_is_refused_and_left_alone(windows_tools, work):
    """In place and to another file: the input cannot be read, the tool says the file is open in another program,
    exits with 1 and leaves the file as it was."""
    before = (work / "tagged.exe").read_bytes()
    holder = windows_tools.popen(HOLD_FILE, ["tagged.exe"], work)
    try:
        assert holder.stdout.readline().rstrip() == b"held"
        for args in (["stamp", "tagged.exe", "--in-place", "--text", "a=1"],
                     ["stamp", "tagged.exe", "out.exe", "--text", "a=1"]):
            outcome = windows_tools.run("stamp", args, work)
            assert outcome.code == 1, outcome
            assert b"zelvor-stamp: cannot read: tagged.exe: the file is open in another program" in outcome.stderr
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
    assert (work / "tagged.exe").read_bytes() == before
    assert not (work / "out.exe").exists()
    assert not list(work.glob(".*.tmp"))


def run_both(windows_tools, linux_tools, materials, tmp_path, steps):
    """Runs the same steps (tool, args) with each platform's programs in a copy of the materials; gives each
    platform's folder after checking that every step gives the same exit code, output and messages."""
    folders = {}
    outcomes = {}
    for tools in (linux_tools, windows_tools):
        folder = copy_materials(materials, tmp_path / tools.name)
        outcomes[tools.name] = []
        for prepare, tool, args in steps:
            if prepare:
                prepare(folder)
            outcome = tools.run(tool, args, folder)
            assert outcome.code == 0, f"{tools.name} {tool} {args}: {outcome}"
            outcomes[tools.name].append(outcome)
        folders[tools.name] = folder
    for linux, windows in zip(outcomes["linux"], outcomes["windows"]):
        assert spelling(windows.stdout, folders["windows"]) == spelling(linux.stdout, folders["linux"])
        assert spelling(windows.stderr, folders["windows"]) == spelling(linux.stderr, folders["linux"])
    return folders["linux"], folders["windows"]


def test_a_unicode_file_name_works(windows_tools, linux_tools, materials, tmp_path):
    """Packed from a folder with such a name, stamped to a file with such a name, read back and checked: the same
    bytes and the same output (names escaped as their UTF-8 bytes) as on Linux."""
    folder = "Ver\u00f6ffentlichung \u65e5\u672c"

    def rename_release(work):
        (work / "release").rename(work / folder)

    steps = [
        (rename_release, "pack", ["--dir", folder, "--template", "template.exe", "-o", "unsigned " + UNICODE_NAME]),
        (None, "stamp", ["stamp", "signed.exe", UNICODE_NAME, "--text", "brand=\u00dcML", "--code-page", "1252"]),
        (None, "stamp", ["read", "--json", UNICODE_NAME]),
        (None, "inspect", ["--check", UNICODE_NAME]),
        (None, "stamp", ["stamp", UNICODE_NAME, "--in-place", "--text", "brand=ZLVR"]),
    ]
    linux, windows = run_both(windows_tools, linux_tools, materials, tmp_path, steps)
    for name in ("unsigned " + UNICODE_NAME, UNICODE_NAME):
        assert (windows / name).read_bytes() == (linux / name).read_bytes(), name
    page = json.loads(windows_tools.run("stamp", ["read", "--json", UNICODE_NAME], windows).stdout)
    # The page's strings hold bytes: the name's UTF-8 bytes, each as the character of its value.
    assert page["path"].encode("latin-1").decode("utf-8") == UNICODE_NAME
    assert page["installTag"]["text"] == "brand=ZLVR"


# A known fault, open: in one test folder (/tmp/pytest-of-root/pytest-N/...) zelvor-stamp.exe ended with a page fault
# (reading address -1) stamping to a relative path of over 300 characters, where it passed from another folder. Not
# strict: the fault depends on the folder's length.
@pytest.mark.xfail(reason="zelvor-stamp.exe can fault on a relative path over MAX_PATH (depends on the folder)",
                   strict=False)
def test_a_path_longer_than_max_path_works(windows_tools, linux_tools, materials, tmp_path):
    """A folder nest whose relative paths are over 260 characters (and their full paths longer still): packed into,
    stamped, stamped in place, read and checked there."""
    deep = "/".join(c * 60 for c in "abcde")
    assert len(deep + "/ZelvorInstaller.exe") > 300

    def make_deep(work):
        (work / deep).mkdir(parents=True)
        shutil.copy(work / "signed.exe", work / deep / "signed.exe")

    steps = [
        (make_deep, "pack", ["--dir", "release", "--template", "template.exe", "-o", f"{deep}/unsigned.exe"]),
        (None, "stamp", ["stamp", f"{deep}/signed.exe", f"{deep}/ZelvorInstaller.exe", "--text", "brand=LONG"]),
        (None, "stamp", ["stamp", f"{deep}/ZelvorInstaller.exe", "--in-place", "--text", "brand=LONGER"]),
        (None, "stamp", ["read", f"{deep}/ZelvorInstaller.exe"]),
        (None, "inspect", ["--check", f"{deep}/ZelvorInstaller.exe"]),
    ]
    linux, windows = run_both(windows_tools, linux_tools, materials, tmp_path, steps)
    for name in ("unsigned.exe", "ZelvorInstaller.exe"):
        assert (windows / deep / name).read_bytes() == (linux / deep / name).read_bytes(), name
    assert windows_tools.run("stamp", ["read", f"{deep}/ZelvorInstaller.exe"], windows).stdout == b"brand=LONGER\n"


def windows_snippet():
    """The README's Windows workflow: the bat block after the windows-snippet marker."""
    text = (ROOT / "README.md").read_text()
    match = re.search(r"<!-- windows-snippet -->\n```bat\n(.*?)```", text, re.S)
    assert match, "README.md has no windows-snippet block"
    return match.group(1)


def sign_on_the_host(line, work):
    """A signtool line of the snippet, done by osslsigncode on the host with the test's certificate."""
    words = line.split()
    if words[1] == "sign":
        target = work / words[-1]
        subprocess.run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Zelvor Updater",
                        "-in", words[-1], "-out", words[-1] + ".signed"], cwd=work, check=True, capture_output=True)
        (work / (words[-1] + ".signed")).replace(target)
    elif words[1] == "verify":
        subprocess.run(["osslsigncode", "verify", "-CAfile", "ca.pem", "-in", words[-1]], cwd=work, check=True,
                       capture_output=True)
    else:
        raise AssertionError(f"a signtool line the test does not know: {line}")


def run_in_cmd(windows_tools, work, bin_folder, snippet):
    """Runs the snippet in Wine's cmd, piece by piece between its signtool lines (signed on the host), each piece
    after the snippet's set line, which names `bin_folder`."""
    setting = "set T=Z:" + str(bin_folder).replace("/", "\\")
    piece = []

    def flush():
        if not piece:
            return
        script = work / "step.cmd"
        script.write_bytes(("@echo off\r\n" + "\r\n".join([setting, *piece]) + "\r\n").encode("ascii"))
        outcome = windows_tools.start("cmd", ["/c", "step.cmd"], work)
        assert outcome.code == 0, f"{piece}: {outcome}"
        piece.clear()

    for line in snippet.splitlines():
        if not line or line.startswith(("rem ", "set T=")):
            continue
        if line.startswith("signtool "):
            flush()
            sign_on_the_host(line.split("||")[0].strip(), work)
        else:
            piece.append(line)
    flush()


@pytest.fixture
def windows_release_folder(materials, tmp_path):
    """The programs as a release lays them out: bin/ and the template in share/zelvor-tools/ beside it."""
    root = tmp_path / "zelvor-tools"
    (root / "bin").mkdir(parents=True)
    (root / "share" / "zelvor-tools").mkdir(parents=True)
    for tool in ("pack", "stamp", "inspect"):
        shutil.copy(WINDOWS_TOOLS / tool / f"zelvor-{tool}.exe", root / "bin")
    shutil.copy(materials / "template.exe", root / "share" / "zelvor-tools" / "ZelvorInstallerTemplate.exe")
    return root


def test_the_readme_workflow_runs_in_cmd(windows_tools, work, windows_release_folder):
    """Pack, sign (osslsigncode on the host for signtool), stamp, verify and check, as the README's cmd lines: the
    stub verifies and reads back its tag."""
    run_in_cmd(windows_tools, work, windows_release_folder / "bin", windows_snippet())
    stub = work / "ZelvorInstaller.exe"
    subprocess.run(["osslsigncode", "verify", "-CAfile", "ca.pem", "-in", stub.name], cwd=work, check=True,
                   capture_output=True)
    read = windows_tools.run("stamp", ["read", stub.name], work)
    assert read.code == 0 and read.stdout == b"brand=ZLVR&lang=en\n", read
    check = windows_tools.run("inspect", ["--check", stub.name], work)
    assert check.code == 0, check
