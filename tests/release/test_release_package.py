"""The release as a user gets it: the three files of scripts/release.sh, made twice from the same commit (the same
bytes), the package's files and declared dependencies, lintian, and the release path run from the package alone,
unpacked into an empty root (dpkg-deb -x), then, as root, installed for real with apt-get and purged again. The
release path is the README's CI snippet, taken from the README itself.

ZELVOR_RELEASE_DIR names a folder that scripts/release.sh wrote already (the test command passes its own);
otherwise the first test run makes one."""

import gzip
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "serve"))

from nginxhost import NGINX, Nginx, readable_folder  # noqa: E402

VERSION = re.search(r"project\(Zelvor VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
DEB = f"zelvor-tools_{VERSION}_amd64.deb"
TGZ = f"zelvor-tools-{VERSION}-linux-x86_64.tar.gz"
TOOLS = ("zelvor-pack", "zelvor-stamp", "zelvor-inspect")
TEMPLATE = "usr/share/zelvor-tools/ZelvorInstallerTemplate.exe"
MODULE = "usr/lib/nginx/modules/ngx_http_zelvor_tag_module.so"
MODULE_CONF = "usr/share/nginx/modules-available/mod-http-zelvor-tag.conf"
SETUP_FOLDER = "3.1.2206.4417"


def run(*command, cwd=None, env=None, check=True):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, cwd=cwd, env=env)
    if check:
        assert result.returncode == 0, f"{command}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return result


def make_release(folder):
    run(ROOT / "scripts" / "release.sh", folder)
    return folder


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    given = os.environ.get("ZELVOR_RELEASE_DIR")
    if given:
        return Path(given)
    return make_release(tmp_path_factory.mktemp("release"))


@pytest.fixture(scope="session")
def unpacked(release, tmp_path_factory):
    """The package's files in an empty root, as dpkg-deb -x leaves them; nothing is installed on the machine."""
    root = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", release / DEB, root)
    return root


def readme_snippet():
    """The README's CI snippet: the sh block after the ci-snippet marker."""
    text = (ROOT / "README.md").read_text()
    match = re.search(r"<!-- ci-snippet -->\n```sh\n(.*?)```", text, re.S)
    assert match, "README.md has no ci-snippet block"
    return match.group(1)


def payload_folder(work):
    """A small release folder: the two programs the stub starts (their bytes do not matter to the tools), a
    document in a sub-folder and an empty file."""
    folder = work / "release"
    (folder / SETUP_FOLDER / "docs").mkdir(parents=True)
    (folder / SETUP_FOLDER / "ZelvorUpdaterSetup.exe").write_bytes(b"MZ setup stand-in")
    (folder / "ZelvorUpdater.exe").write_bytes(b"MZ updater stand-in")
    (folder / SETUP_FOLDER / "docs" / "readme.txt").write_bytes(b"Zelvor release notes\r\n")
    (folder / "empty.dat").write_bytes(b"")
    return folder


def certificate(work):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work / "key.pem",
        "-out", work / "cert.pem", "-days", "2", "-subj", "/CN=Zelvor release package test")
    shutil.copy(work / "cert.pem", work / "ca.pem")


def run_snippet(work, bin_folder):
    """Runs the README's snippet in `work` with `bin_folder` first on PATH; returns the inspect page."""
    for tool in ("osslsigncode", "openssl"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed")
    payload_folder(work)
    certificate(work)
    env = dict(os.environ, PATH=f"{bin_folder}:{os.environ['PATH']}")
    for tool in TOOLS:
        assert shutil.which(tool, path=env["PATH"]) == str(Path(bin_folder) / tool)
    result = run("bash", "-c", readme_snippet(), cwd=work, env=env, check=False)
    assert result.returncode == 0, f"the snippet failed: {result.returncode}\n{result.stdout}{result.stderr}"
    assert "Signature verification: ok" in result.stdout
    assert "matches the stub's layout" in result.stdout
    page = json.loads((work / "ZelvorInstaller.json").read_bytes().decode("ascii"))
    tag = json.loads((work / "tag.json").read_text())
    assert tag["installTag"]["text"] == "brand=ZLVR&lang=en"
    return page


def check_page(page):
    assert (page["format"], page["machine"], page["twin"]) == ("PE32", 0x14C, False)
    assert page["imageVersion"] == ".".join(VERSION.split(".")[:2])
    assert page["records"]["count"] == 4
    assert page["certificateTable"]["signatures"] == 1
    assert page["installTag"]["text"] == "brand=ZLVR&lang=en"
    assert page["checks"] == {"layout": True, "layoutDifferences": [], "checksum": True, "signed": True,
                              "installTagAccepted": True}


def test_the_release_folder_holds_the_three_files_and_their_sums(release):
    assert sorted(path.name for path in release.iterdir()) == sorted([DEB, TGZ, "SHA256SUMS"])
    lines = (release / "SHA256SUMS").read_text().splitlines()
    sums = dict(reversed(line.split("  ", 1)) for line in lines)
    assert sorted(sums) == sorted([DEB, TGZ])
    for name, digest in sums.items():
        assert hashlib.sha256((release / name).read_bytes()).hexdigest() == digest, name


def test_the_package_and_the_archive_hold_the_same_files(release, unpacked):
    in_deb = {str(path.relative_to(unpacked / "usr")): path.read_bytes()
              for path in (unpacked / "usr").rglob("*") if path.is_file()}
    top = f"zelvor-tools-{VERSION}-linux-x86_64/"
    with tarfile.open(release / TGZ) as archive:
        members = [member for member in archive.getmembers() if member.isfile()]
        assert all(member.name.startswith(top) for member in members)
        in_tgz = {member.name[len(top):]: archive.extractfile(member).read() for member in members}
    assert in_deb == in_tgz
    assert sorted(in_deb) == sorted(
        [f"bin/{tool}" for tool in TOOLS] + [f"share/man/man1/{tool}.1.gz" for tool in TOOLS] +
        ["share/zelvor-tools/ZelvorInstallerTemplate.exe", "share/doc/zelvor-tools/README.md",
         "share/doc/zelvor-tools/copyright", "share/doc/zelvor-tools/changelog.gz",
         "lib/nginx/modules/ngx_http_zelvor_tag_module.so", "share/nginx/modules-available/mod-http-zelvor-tag.conf"])
    # The manual pages are help2man's pages of these tools.
    for tool in TOOLS:
        page = gzip.decompress(in_deb[f"share/man/man1/{tool}.1.gz"]).decode()
        assert f".TH {tool.upper()} \"1\"" in page and VERSION in page, page[:300]


def test_the_template_is_the_pe32_product_and_the_tools_are_release_builds(unpacked):
    page = json.loads(run(unpacked / "usr" / "bin" / "zelvor-inspect", "--json", unpacked / TEMPLATE).stdout)
    assert (page["machine"], page["magic"]) == (0x14C, 0x10B), "the x86-64 twin is never shipped"
    for tool in TOOLS:
        binary = (unpacked / "usr" / "bin" / tool).read_bytes()
        assert b"AddressSanitizer" not in binary and b"__ubsan" not in binary, f"{tool} is a sanitizer build"
        assert str(ROOT).encode() not in binary, f"{tool} holds a build path"
    module = (unpacked / MODULE).read_bytes()
    assert b"/build/" not in module and str(ROOT).encode() not in module, "the nginx module holds a build path"
    assert b".debug_info" not in module, "the nginx module is not stripped"


def test_the_package_declares_its_dependencies(release):
    fields = run("dpkg-deb", "-f", release / DEB, "Package", "Version", "Architecture", "Depends").stdout
    assert f"Package: zelvor-tools\nVersion: {VERSION}\nArchitecture: amd64\n" in fields
    depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
    for library in ("libc6", "libstdc++6", "libgcc-s1"):
        assert library in depends, depends


def test_lintian_finds_no_error(release):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed")
    result = run("lintian", "--fail-on", "error", "--no-tag-display-limit", release / DEB, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r"^E: ", result.stdout, re.M), result.stdout


def test_every_tool_prints_the_package_version(unpacked):
    for tool in TOOLS:
        first = run(unpacked / "usr" / "bin" / tool, "--version").stdout.splitlines()[0]
        assert first == f"{tool} (zelvor-tools) {VERSION}"


def test_the_readme_snippet_runs_from_the_unpacked_package_alone(unpacked, tmp_path):
    check_page(run_snippet(tmp_path, unpacked / "usr" / "bin"))


def test_the_archive_finds_its_template_wherever_it_is_unpacked(release, tmp_path):
    with tarfile.open(release / TGZ) as archive:
        archive.extractall(tmp_path / "elsewhere")
    bin_folder = tmp_path / "elsewhere" / f"zelvor-tools-{VERSION}-linux-x86_64" / "bin"
    work = tmp_path / "work"
    work.mkdir()
    check_page(run_snippet(work, bin_folder))


def test_the_packaged_nginx_module_serves_stamped_downloads(unpacked, tmp_path):
    """The module from the package alone, in the README's example configuration, serves the signed stub of the
    release path with a tag: the bytes zelvor-stamp wrote. Its load_module line names it where Debian looks."""
    assert (unpacked / MODULE_CONF).read_text() == "load_module modules/ngx_http_zelvor_tag_module.so;\n"
    if not Path(NGINX).exists():
        pytest.skip("nginx is not installed")
    run_snippet(tmp_path, unpacked / "usr" / "bin")
    # The workers run as "nobody" where nginx starts as root: the stub in a folder they can read.
    served = readable_folder("zelvor-release-module-") / "signed.exe"
    shutil.copy(tmp_path / "signed.exe", served)
    served.chmod(0o644)
    server = Nginx(served, module=unpacked / MODULE)
    try:
        server.start()
        with urllib.request.urlopen(server.url(tag="brand=ZLVR&lang=en"), timeout=30) as response:
            body = response.read()
        assert body == (tmp_path / "ZelvorInstaller.exe").read_bytes()
        assert not server.crashes(), server.output()
    finally:
        server.remove()
        shutil.rmtree(served.parent, ignore_errors=True)


def test_two_releases_of_one_commit_are_the_same_bytes(release, tmp_path):
    again = make_release(tmp_path / "again")
    for name in (DEB, TGZ, "SHA256SUMS"):
        assert (again / name).read_bytes() == (release / name).read_bytes(), name


@pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root")
def test_apt_installs_the_package_and_purges_it(release, tmp_path):
    installed = run("dpkg-query", "-W", "-f=${Status}", "zelvor-tools", check=False).stdout
    if "install ok installed" in installed:
        pytest.skip("zelvor-tools is installed on this machine already; it is not ours to purge")
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    result = subprocess.run([*apt, "install", "--no-install-recommends", str(release / DEB)], capture_output=True,
                            text=True, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    try:
        for tool in TOOLS:
            assert shutil.which(tool) == f"/usr/bin/{tool}"
            assert run(tool, "--version").stdout.startswith(f"{tool} (zelvor-tools) {VERSION}\n")
        assert Path("/" + TEMPLATE).is_file() and Path("/" + MODULE).is_file()
        check_page(run_snippet(tmp_path, "/usr/bin"))
    finally:
        purged = subprocess.run([*apt, "purge", "zelvor-tools"], capture_output=True, text=True, env=env)
    assert purged.returncode == 0, purged.stdout + purged.stderr
    assert not any(Path(f"/usr/bin/{tool}").exists() for tool in TOOLS)
    assert not Path("/" + TEMPLATE).exists() and not Path("/" + MODULE).exists()


def pe_header(machine, magic):
    """The headers of a PE image without sections, in the form `magic` names: what the release's template check
    has zelvor-inspect read."""
    plus = magic == 0x20B
    image = bytearray(0x200)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", image, 0x84, machine)
    struct.pack_into("<H", image, 0x84 + 16, 240 if plus else 224)  # SizeOfOptionalHeader: 16 data directories
    struct.pack_into("<H", image, 0x80 + 24, magic)
    struct.pack_into("<I", image, 0x80 + 24 + (108 if plus else 92), 16)  # NumberOfRvaAndSizes
    return bytes(image)


@pytest.mark.parametrize("label, image, accepted", [
    ("the PE32 product", pe_header(0x14C, 0x10B), True),
    ("the x86-64 twin", pe_header(0x8664, 0x20B), False),
    ("a PE32+ header on an i386 machine", pe_header(0x14C, 0x20B), False),
    ("no PE signature", pe_header(0x14C, 0x10B).replace(b"PE\0\0", b"NE\0\0"), False),
    ("cut before the PE header", pe_header(0x14C, 0x10B)[:0x82], False),
    ("not an image", b"#!/bin/sh\n", False),
])
def test_a_release_takes_the_pe32_template_only(unpacked, tmp_path, label, image, accepted):
    template, stamp = tmp_path / "template.exe", tmp_path / "checked.stamp"
    template.write_bytes(image)
    result = run("cmake", f"-DINSPECT={unpacked / 'usr' / 'bin' / 'zelvor-inspect'}", f"-DTEMPLATE={template}",
                 f"-DSTAMP={stamp}", "-P", ROOT / "cmake" / "packaging" / "CheckTemplate.cmake", check=False)
    assert (result.returncode == 0) == accepted, result.stdout + result.stderr
    assert stamp.exists() == accepted
    if label == "the x86-64 twin":
        assert "never the x86-64 twin" in result.stderr
