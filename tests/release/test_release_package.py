"""The release as a user gets it: the files of scripts/release.sh, made twice from the same commit in two folders
(the same bytes), the packages' files and declared dependencies, their hardening, lintian, and the release path run
from the packages alone, unpacked into empty roots (dpkg-deb -x), then, as root, installed for real with apt-get and
purged again: the tools, and the nginx module, which enables itself in the system's nginx as Debian's own module
packages do. The release path is the README's CI snippet, taken from the README itself.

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
import time
import urllib.request
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "serve"))

from nginxhost import NGINX, Nginx, readable_folder  # noqa: E402

VERSION = re.search(r"project\(Zelvor VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
DEB = f"zelvor-tools_{VERSION}_amd64.deb"
MODULE_PACKAGE = "libnginx-mod-http-zelvor-tag"
MODULE_DEB = f"{MODULE_PACKAGE}_{VERSION}_amd64.deb"
TGZ = f"zelvor-tools-{VERSION}-linux-x86_64.tar.gz"
ZIP = f"zelvor-tools-{VERSION}-windows-x64.zip"
TOOLS = ("zelvor-pack", "zelvor-stamp", "zelvor-inspect")
TEMPLATE = "usr/share/zelvor-tools/ZelvorInstallerTemplate.exe"
MODULE = "usr/lib/nginx/modules/ngx_http_zelvor_tag_module.so"
MODULE_CONF = "usr/share/nginx/modules-available/mod-http-zelvor-tag.conf"
LOAD_MODULE = "load_module modules/ngx_http_zelvor_tag_module.so;\n"
# The link that enables the module, with the priority Debian's module packages take, and the name a removal gives it.
ENABLED = Path("/etc/nginx/modules-enabled/50-mod-http-zelvor-tag.conf")
DISABLED = Path(f"{ENABLED}.removed")
SETUP_FOLDER = "3.1.2206.4417"


def run(*command, cwd=None, env=None, check=True):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, cwd=cwd, env=env)
    if check:
        assert result.returncode == 0, f"{command}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return result


def make_release(folder, source=ROOT, env=None):
    run(source / "scripts" / "release.sh", folder, env=env)
    return folder


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    given = os.environ.get("ZELVOR_RELEASE_DIR")
    if given:
        return Path(given)
    return make_release(tmp_path_factory.mktemp("release"))


@pytest.fixture(scope="session")
def unpacked(release, tmp_path_factory):
    """The tools' package's files in an empty root, as dpkg-deb -x leaves them; nothing is installed on the machine."""
    root = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", release / DEB, root)
    return root


@pytest.fixture(scope="session")
def unpacked_module(release, tmp_path_factory):
    """The module's package's files in an empty root of their own."""
    root = tmp_path_factory.mktemp("module-root")
    run("dpkg-deb", "-x", release / MODULE_DEB, root)
    return root


def files_under(root):
    return {str(path.relative_to(root)): path.read_bytes() for path in root.rglob("*") if path.is_file()}


def installed_nginx_abi():
    """The nginx-abi-X.Y.Z-N virtual package the installed nginx provides."""
    provides = run("dpkg-query", "-W", "-f=${Provides}", "nginx", check=False).stdout
    match = re.search(r"nginx-abi-[^, ]+", provides)
    if not match:
        pytest.skip(f"the installed nginx provides no nginx-abi package ({provides!r})")
    return match.group(0)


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


def test_the_release_folder_holds_the_four_files_and_their_sums(release):
    assert sorted(path.name for path in release.iterdir()) == sorted([DEB, MODULE_DEB, TGZ, ZIP, "SHA256SUMS"])
    lines = (release / "SHA256SUMS").read_text().splitlines()
    sums = dict(reversed(line.split("  ", 1)) for line in lines)
    assert sorted(sums) == sorted([DEB, MODULE_DEB, TGZ, ZIP])
    for name, digest in sums.items():
        assert hashlib.sha256((release / name).read_bytes()).hexdigest() == digest, name


def test_the_packages_and_the_archive_hold_the_same_files(release, unpacked, unpacked_module):
    in_deb = files_under(unpacked / "usr")
    in_module_deb = files_under(unpacked_module / "usr")
    top = f"zelvor-tools-{VERSION}-linux-x86_64/"
    with tarfile.open(release / TGZ) as archive:
        members = [member for member in archive.getmembers() if member.isfile()]
        assert all(member.name.startswith(top) for member in members)
        in_tgz = {member.name[len(top):]: archive.extractfile(member).read() for member in members}
    assert sorted(in_deb) == sorted(
        [f"bin/{tool}" for tool in TOOLS] + [f"share/man/man1/{tool}.1.gz" for tool in TOOLS] +
        ["share/zelvor-tools/ZelvorInstallerTemplate.exe", "share/doc/zelvor-tools/README.md",
         "share/doc/zelvor-tools/copyright", "share/doc/zelvor-tools/changelog.gz"])
    assert sorted(in_module_deb) == sorted(
        ["lib/nginx/modules/ngx_http_zelvor_tag_module.so", "share/nginx/modules-available/mod-http-zelvor-tag.conf",
         f"share/doc/{MODULE_PACKAGE}/copyright", f"share/doc/{MODULE_PACKAGE}/changelog.gz"])
    # The archive holds the files of both packages, the same bytes.
    assert in_tgz == {**in_deb, **in_module_deb}
    # The manual pages are help2man's pages of these tools.
    for tool in TOOLS:
        page = gzip.decompress(in_deb[f"share/man/man1/{tool}.1.gz"]).decode()
        assert f".TH {tool.upper()} \"1\"" in page and VERSION in page, page[:300]
    # Each changelog is its own package's, of this version.
    for package, files in (("zelvor-tools", in_deb), (MODULE_PACKAGE, in_module_deb)):
        first = gzip.decompress(files[f"share/doc/{package}/changelog.gz"]).decode().splitlines()[0]
        assert first.startswith(f"{package} ({VERSION}) "), first


def test_the_template_is_the_pe32_product_and_the_tools_are_release_builds(unpacked, unpacked_module):
    page = json.loads(run(unpacked / "usr" / "bin" / "zelvor-inspect", "--json", unpacked / TEMPLATE).stdout)
    assert (page["machine"], page["magic"]) == (0x14C, 0x10B), "the x86-64 twin is never shipped"
    for tool in TOOLS:
        binary = (unpacked / "usr" / "bin" / tool).read_bytes()
        assert b"AddressSanitizer" not in binary and b"__ubsan" not in binary, f"{tool} is a sanitizer build"
        assert str(ROOT).encode() not in binary, f"{tool} holds a build path"
    module = (unpacked_module / MODULE).read_bytes()
    assert b"/build/" not in module and str(ROOT).encode() not in module, "the nginx module holds a build path"
    assert b".debug_info" not in module, "the nginx module is not stripped"


def control_fields(deb):
    fields = run("dpkg-deb", "-f", deb).stdout
    return dict(re.findall(r"^(\S+): (.*)$", fields, re.M))


def depended_packages(fields):
    """The names in a Depends field, without their versions."""
    return sorted(re.sub(r"\s*\(.*\)", "", item.strip()) for item in fields["Depends"].split(","))


def test_the_package_declares_its_dependencies(release):
    fields = control_fields(release / DEB)
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == ("zelvor-tools", VERSION, "amd64")
    assert depended_packages(fields) == ["libc6", "libgcc-s1", "libstdc++6"], fields["Depends"]


def test_the_module_package_depends_on_the_nginx_it_was_built_for(release):
    """Debian's nginx provides nginx-abi-X.Y.Z-N and its module packages depend on it: the module's package on the
    ABI of the installed nginx, whose sources (nginx-dev) it was built from, and on the C library alone (the stamping
    library brings no C++ run time)."""
    fields = control_fields(release / MODULE_DEB)
    assert (fields["Package"], fields["Version"], fields["Architecture"], fields["Section"]) == (
        MODULE_PACKAGE, VERSION, "amd64", "httpd")
    assert depended_packages(fields) == sorted([installed_nginx_abi(), "libc6"]), fields["Depends"]
    assert re.search(r"libc6 \(>= [0-9.]+\)", fields["Depends"]), fields["Depends"]
    assert fields["Recommends"] == "nginx"


@pytest.mark.parametrize("package", [DEB, MODULE_DEB])
def test_lintian_finds_no_error(release, package):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed")
    result = run("lintian", "--fail-on", "error", "--no-tag-display-limit", release / package, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r"^E: ", result.stdout, re.M), result.stdout


def test_the_programs_and_the_module_are_hardened(unpacked, unpacked_module):
    """Full RELRO (a read-only relocation segment and every symbol bound at load time), and the stack protector of
    -fstack-protector-strong, on every program of the packages and on the module, which nginx's own build compiles
    and links with the flags the release gives it."""
    binaries = [unpacked / "usr" / "bin" / tool for tool in TOOLS] + [unpacked_module / MODULE]
    for binary in binaries:
        dynamic = run("readelf", "-d", "-W", binary).stdout
        assert re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic) or re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic), \
            f"{binary.name}: not linked with -z now\n{dynamic}"
        assert re.search(r"^\s*GNU_RELRO\s", run("readelf", "-l", "-W", binary).stdout, re.M), \
            f"{binary.name}: not linked with -z relro"
        symbols = run("readelf", "--dyn-syms", "-W", binary).stdout
        assert re.search(r"\b__stack_chk_fail\b", symbols), f"{binary.name}: no stack protector"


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


def test_the_windows_zip_holds_the_programs_the_template_and_the_licences(release, unpacked, tmp_path):
    """One top folder; its members in name order, each at the commit's time, with no extra field; the template is
    the package's, and the programs are PE32+ programs for x86-64 that import Windows' own DLLs only."""
    top = ZIP[:-len(".zip")]
    epoch = time.gmtime(int(run("git", "-C", ROOT, "log", "-1", "--format=%ct", "HEAD").stdout))
    with zipfile.ZipFile(release / ZIP) as archive:
        members = archive.infolist()
        names = [member.filename for member in members]
        assert names == sorted(names)
        assert names == sorted(f"{top}/{name}" for name in [
            "README.md", "copyright.txt", "bin/zelvor-pack.exe", "bin/zelvor-stamp.exe", "bin/zelvor-inspect.exe",
            "share/zelvor-tools/ZelvorInstallerTemplate.exe", "licences/gcc-mingw-w64-base.txt",
            "licences/mingw-w64-common.txt", "licences/libcli11-dev.txt"])
        # A zip keeps local time to two seconds; the release writes the commit's UTC time.
        assert {member.date_time for member in members} == {epoch[:5] + (epoch[5] // 2 * 2,)}
        assert all(member.extra == b"" for member in members)
        assert archive.read(f"{top}/share/zelvor-tools/ZelvorInstallerTemplate.exe") == (unpacked / TEMPLATE).read_bytes()
        assert archive.read(f"{top}/README.md") == (ROOT / "README.md").read_bytes()
        archive.extractall(tmp_path)
    for tool in TOOLS:
        program = tmp_path / top / "bin" / f"{tool}.exe"
        image = program.read_bytes()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        assert image[pe:pe + 6] == b"PE\0\0\x64\x86", tool  # machine 0x8664
        dump = run("x86_64-w64-mingw32-objdump", "-p", program).stdout
        assert sorted(set(re.findall(r"DLL Name: (\S+)", dump))) == ["KERNEL32.dll", "msvcrt.dll"], tool


def test_the_windows_zip_runs_the_readme_workflow_under_wine(release, tmp_path):
    """The zip unpacked into an empty folder, and the README's cmd lines run there under 64-bit Wine (signtool's
    lines done by osslsigncode on the host): the stub verifies and reads back its tag; the template is found beside
    the programs."""
    sys.path.insert(0, str(ROOT / "tests" / "toolcli"))
    from toolhosts import WindowsTools, make_prefix, start_server
    from test_windows_tools import run_in_cmd, windows_snippet

    with zipfile.ZipFile(release / ZIP) as archive:
        archive.extractall(tmp_path / "unzipped")
    bin_folder = tmp_path / "unzipped" / ZIP[:-len(".zip")] / "bin"
    work = tmp_path / "work"
    work.mkdir()
    payload_folder(work)
    certificate(work)
    prefix = make_prefix()
    stop = start_server(prefix)
    try:
        tools = WindowsTools(prefix)
        run_in_cmd(tools, work, bin_folder, windows_snippet())
        run("osslsigncode", "verify", "-CAfile", "ca.pem", "-in", "ZelvorInstaller.exe", cwd=work)
        read = tools.start(bin_folder / "zelvor-stamp.exe", ["read", "--json", "ZelvorInstaller.exe"], work)
        assert read.code == 0, read
        assert json.loads(read.stdout)["installTag"]["text"] == "brand=ZLVR&lang=en"
    finally:
        stop()


def serve_stamped_download(tmp_path, bin_folder, prepare=None, **nginx):
    """Serves the signed stub of the release path (made with the tools in `bin_folder`) through nginx in the
    README's example configuration (`nginx`: the Nginx helper's module and edit; `prepare` sees the server before it
    starts) and checks that a download with a tag is the bytes zelvor-stamp wrote."""
    run_snippet(tmp_path, bin_folder)
    # The workers run as "nobody" where nginx starts as root: the stub in a folder they can read.
    served = readable_folder("zelvor-release-module-") / "signed.exe"
    shutil.copy(tmp_path / "signed.exe", served)
    served.chmod(0o644)
    server = Nginx(served, **nginx)
    try:
        if prepare:
            prepare(server)
        server.start()
        with urllib.request.urlopen(server.url(tag="brand=ZLVR&lang=en"), timeout=30) as response:
            body = response.read()
        assert body == (tmp_path / "ZelvorInstaller.exe").read_bytes()
        assert not server.crashes(), server.output()
    finally:
        server.remove()
        shutil.rmtree(served.parent, ignore_errors=True)


def test_the_packaged_nginx_module_serves_stamped_downloads(unpacked, unpacked_module, tmp_path):
    """The module from its package alone, in the README's example configuration, serves the signed stub of the
    release path with a tag: the bytes zelvor-stamp wrote. Its load_module line names it where Debian looks."""
    assert (unpacked_module / MODULE_CONF).read_text() == LOAD_MODULE
    if not Path(NGINX).exists():
        pytest.skip("nginx is not installed")
    serve_stamped_download(tmp_path, unpacked / "usr" / "bin", module=unpacked_module / MODULE)


def test_a_release_made_in_another_folder_is_the_same_bytes(release, tmp_path):
    """The commit cloned into another folder (another path, of another length) and released there by its own
    script: every file is the same bytes as the release under test, so no path of the build reaches them. The second
    release compiles everything itself: a compiler cache would hand it objects compiled for the first."""
    commit = run("git", "-C", ROOT, "rev-parse", "HEAD").stdout.strip()
    clone = tmp_path / "another-folder" / "zelvor"
    run("git", "clone", "-q", "--no-checkout", ROOT, clone)
    run("git", "-C", clone, "checkout", "-q", "--detach", commit)
    again = make_release(tmp_path / "out", source=clone, env=dict(os.environ, CCACHE_DISABLE="1"))
    names = sorted(path.name for path in release.iterdir())
    assert sorted(path.name for path in again.iterdir()) == names
    different = [name for name in names if (again / name).read_bytes() != (release / name).read_bytes()]
    assert not different, f"made in {clone} and in {ROOT}: {different} differ"


def apt_get(*arguments, check=True):
    """apt-get without questions, waiting for another's lock on the package database."""
    result = subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q", *map(str, arguments)],
                            capture_output=True, text=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if check:
        assert result.returncode == 0, f"apt-get {arguments}: exit {result.returncode}\n{result.stdout}{result.stderr}"
    return result


def known_to_dpkg(package):
    """Whether dpkg knows the package in any state but not installed (installed, or removed with its configuration
    kept)."""
    status = run("dpkg-query", "-W", "-f=${Status}", package, check=False).stdout
    return status.strip() not in ("", "unknown ok not-installed")


def nginx_configuration():
    """The system's nginx configuration as nginx -T reads it, {file: its text}. nginx -T fails unless every module a
    load_module line names loads into this nginx."""
    dump = run(NGINX, "-T").stdout
    parts = re.split(r"^# configuration file (.+):\n", dump, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


@pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root")
def test_apt_installs_the_package_and_purges_it(release, tmp_path):
    installed = run("dpkg-query", "-W", "-f=${Status}", "zelvor-tools", check=False).stdout
    if "install ok installed" in installed:
        pytest.skip("zelvor-tools is installed on this machine already; it is not ours to purge")
    apt_get("install", "--no-install-recommends", release / DEB)
    try:
        for tool in TOOLS:
            assert shutil.which(tool) == f"/usr/bin/{tool}"
            assert run(tool, "--version").stdout.startswith(f"{tool} (zelvor-tools) {VERSION}\n")
        assert Path("/" + TEMPLATE).is_file()
        check_page(run_snippet(tmp_path, "/usr/bin"))
    finally:
        purged = apt_get("purge", "zelvor-tools", check=False)
    assert purged.returncode == 0, purged.stdout + purged.stderr
    assert not any(Path(f"/usr/bin/{tool}").exists() for tool in TOOLS)
    assert not Path("/" + TEMPLATE).exists()


def load_enabled_modules(text):
    """The example configuration with its load_module line replaced by the include of Debian's nginx.conf."""
    line = f"load_module /{MODULE};"
    assert line in text
    return text.replace(line, "include /etc/nginx/modules-enabled/*.conf;")


def link_debians_modules_folder(server):
    """The enabled load_module line names the module relative to nginx's prefix, which is Debian's /usr/share/nginx
    for the system's nginx and the server's own folder here: the modules folder there as Debian has it."""
    (server.prefix / "modules").symlink_to("/usr/share/nginx/modules")


@pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root")
def test_the_module_package_enables_and_disables_itself_as_debians_module_packages_do(release, unpacked, tmp_path):
    """Installed, the module is enabled by a link in /etc/nginx/modules-enabled and the system's nginx loads it with
    no other change to its configuration, and serves stamped downloads with it; a removal keeps the link renamed
    .removed, an install after it enables the module again, a reinstall keeps the administrator's own removal of the
    link; a purge leaves neither link nor module, and nginx's configuration as it was."""
    if not Path(NGINX).exists():
        pytest.skip("nginx is not installed")
    if known_to_dpkg(MODULE_PACKAGE):
        pytest.skip(f"{MODULE_PACKAGE} is on this machine already; it is not ours to purge")
    if ENABLED.is_symlink() or DISABLED.is_symlink():
        pytest.skip(f"{ENABLED} is on this machine already; it is not ours to remove")
    deb = release / MODULE_DEB
    before = nginx_configuration()
    enabled = {**before, str(ENABLED): LOAD_MODULE + "\n"}
    try:
        apt_get("install", "--no-install-recommends", deb)
        assert os.readlink(ENABLED) == "/" + MODULE_CONF
        assert nginx_configuration() == enabled
        serve_stamped_download(tmp_path, unpacked / "usr" / "bin", prepare=link_debians_modules_folder,
                               module="/" + MODULE, edit=load_enabled_modules)

        apt_get("remove", MODULE_PACKAGE)
        assert not ENABLED.is_symlink() and os.readlink(DISABLED) == "/" + MODULE_CONF
        assert not Path("/" + MODULE).exists()
        assert nginx_configuration() == before

        apt_get("install", "--no-install-recommends", deb)
        assert os.readlink(ENABLED) == "/" + MODULE_CONF and not DISABLED.is_symlink()
        assert nginx_configuration() == enabled

        ENABLED.unlink()
        run("dpkg", "-i", deb)
        assert not ENABLED.is_symlink() and not DISABLED.is_symlink()
        assert nginx_configuration() == before
        # Enabled by hand again: the purge removes that link too.
        ENABLED.symlink_to("/" + MODULE_CONF)
    finally:
        purged = apt_get("purge", MODULE_PACKAGE, check=False)
        left = [link for link in (ENABLED, DISABLED) if link.is_symlink()]
        for link in left:
            link.unlink()
    assert purged.returncode == 0, purged.stdout + purged.stderr
    assert not left, f"the purge left {left}"
    assert not Path("/" + MODULE).exists() and not Path("/" + MODULE_CONF).exists()
    assert not known_to_dpkg(MODULE_PACKAGE)
    assert nginx_configuration() == before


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
