"""What another user of the machine, or whoever can change the downloaded file, can make the real stub do under
Wine: write into its work directory, add a switch through the install tag, have a DLL planted beside it loaded,
swap its file while it runs, or have a file extracted under a name that Windows treats specially. Each case
checks its row of the fault table."""

import re
import shutil
import subprocess

import pytest

import planted_dll
from e2e_arch import WINE
from fault_table import BY_KEY
from outcome_checks import check_left, check_outcome, error_box_code, expected_exit_code, require_display
from patched_stub import PatchedStub
from redirected_temp import run_in
from scratch_runner import scratch_runner, scratch_wine
from stubtexts import IDS_BOX_CAPTION, stub_texts
from suite_names import SETUP_RECORD, VERSION_FOLDER
from test_install_tag import certificate, signed_stub, stamp, tampered  # noqa: F401 (fixtures)
from winehost import HOST_TOOLS, STUB, Result, built_program, parse_child_log

STAMP = HOST_TOOLS / "zelvor-stamp"
QUIET_SETUP_EXIT = 0x80420061  # the run ends after the setup with 0 and removes the work directory
SMALLEST_RECORD = VERSION_FOLDER + "\\HTML\\bg.gif"


def run_helper(wine, program, *args, env=None):
    """Runs a test program (started in the Wine's scratch folder) and gives its standard output."""
    done = wine.run_direct(program, *args, env=env)
    # A program that could not start says so on standard error only: shown, instead of an empty output to match.
    assert done.stdout or done.returncode == 0, f"{program.name}: exit status {done.returncode}: {done.stderr.strip()}"
    return done.stdout


# ---- Who can write into the work directory ------------------------------------------------------------------


class TestWorkDirectory:
    def test_only_its_owner_may_write_into_the_work_directory(self, wine, folders, tmp_path):
        folder = folders("owner-only").make()
        result = run_in(folder, scratch_runner(wine, tmp_path), "-au", setup_exit=0)
        check_outcome(wine, BY_KEY["work-directory-owner-only"], result, folder)
        [work] = folder.work_directories()
        # A folder made beside it without a descriptor of its own: what the work directory would be otherwise.
        plain = folder.unix / "plain"
        subprocess.run([WINE, "cmd", "/c", "mkdir", wine.windows_path(folder.unix) + "\\plain"], env=wine.env,
                       cwd=wine.scratch, capture_output=True, check=True)

        reader = built_program("ReadDirectorySecurity.exe")
        dacls = {}
        for name, path in (("work", work), ("plain", plain)):
            report = run_helper(wine, reader, wine.windows_path(path))
            match = re.search(r"^dacl (\S*)", report, re.MULTILINE)
            assert match, report
            dacls[name] = match.group(1)
        # Wine keeps no descriptor as given: it maps the DACL onto the Unix permission bits and reads those back.
        assert "(A;" in dacls["work"] and ";;;WD)" not in dacls["work"], dacls
        assert work.stat().st_mode & 0o007 == 0, oct(work.stat().st_mode)
        assert ";;;WD)" in dacls["plain"] and plain.stat().st_mode & 0o007 != 0, (dacls, oct(plain.stat().st_mode))


# ---- A tag that tries to add a switch ---------------------------------------------------------------------------


REFUSED_TAGS = {
    "switches-and-a-quoted-folder": 'brand=ZLVR -t "C:\\Users\\Public\\x" -hidden',
    "trailing-quote": 'brand=ZLVR"',
    "slash-switch": "/quiet",
    "escaped-switch": "{ESC}%2Dhidden",
    "escaped-cr-lf": "{ESC}brand%3DZLVR%0D%0Ax",
    "escaped-quote": "{ESC}brand%3DZLVR%22",
}


class TestTagSwitches:
    @pytest.mark.parametrize("case", sorted(REFUSED_TAGS))
    def test_tag_that_adds_a_switch_is_refused(self, wine, folders, signed_stub, tmp_path, case):
        stub = tampered(signed_stub, tmp_path / "tagged" / STUB.name, REFUSED_TAGS[case])
        folder = folders("tag").make()
        result = run_in(folder, scratch_runner(wine, tmp_path, stub=stub), setup_exit=QUIET_SETUP_EXIT)
        check_outcome(wine, BY_KEY["tag-adds-a-switch"], result, folder)
        assert result.runs() == []

    def test_the_same_text_from_the_command_line_stays_verbatim(self, wine, folders, signed_stub, tmp_path):
        folder = folders("tag").make()
        result = run_in(folder, scratch_runner(wine, tmp_path, stub=signed_stub), "-tag={ESC}%2Dhidden%20x",
                        setup_exit=QUIET_SETUP_EXIT)
        assert result.exit_code == 0
        [setup] = result.runs("setup")
        assert setup["arguments"] == "-install -extra -hidden x"

    def test_stamping_tool_refuses_such_tags(self, signed_stub, tmp_path):
        for text in REFUSED_TAGS.values():
            out = tmp_path / "refused.exe"
            done = subprocess.run([str(STAMP), "stamp", str(signed_stub), str(out), "--text", text],
                                  capture_output=True, text=True)
            assert done.returncode == 1, (text, done.stderr)
            assert done.stderr.startswith("zelvor-stamp: cannot stamp: ") and "refuses" in done.stderr, done.stderr
            assert done.stderr.count("\n") == 1, done.stderr
            assert not out.exists()


# ---- A tag character that a code page turns into a switch ---------------------------------------------------------

# Wine takes the ANSI code page from the locale of its process; glibc must know the locale (scripts/setup.sh makes
# them).
LOCALES = {932: "ja_JP.UTF-8", 936: "zh_CN.UTF-8", 1253: "el_GR.UTF-8", 1252: "en_US.UTF-8"}
LANGUAGES = {932: 0x0011, 936: 0x0804, 1253: 0x0008, 1252: 0x0009}  # the string table the box comes from there


def in_code_page(code_page):
    name = LOCALES[code_page]
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    assert name.replace("UTF-8", "utf8") in available, f"the locale {name} is missing: run scripts/setup.sh"
    return {"LANG": name, "LC_ALL": name}


# The soft hyphen's best fit is '-' under 932 and 936, the acute accent's '/' under 1253: a child reading its line in
# ANSI would get "-evil" or "/evil" as a switch of its own.
BEST_FIT_TAGS = {
    "soft-hyphen-932": ("{ESC}brand=X%20%ADevil", 932),
    "soft-hyphen-936": ("{ESC}brand=X%20%ADevil", 936),
    "acute-accent-1253": ("{ESC}brand=X%20%B4evil", 1253),
    "trailing-backslash": ("brand=X\\", 1252),
}

# Text in the machine's own code page reaches both children as it was: (text, code page stamped in, as decoded).
KEPT_TAGS = {
    "cafe-1252": ("caf\u00e9", "caf\u00e9"),
    "cafe-escaped-1252": ("{ESC}caf%E9", "caf\u00e9"),
    "soft-hyphen-1252": ("{ESC}brand=X%20%ADevil", "brand=X \u00adevil"),
    "shift-jis-brand-932": ("brand=\u30bc\u30eb\u30dc", "brand=\u30bc\u30eb\u30dc"),
}
KEPT_CODE_PAGES = {"cafe-1252": 1252, "cafe-escaped-1252": 1252, "soft-hyphen-1252": 1252, "shift-jis-brand-932": 932}


class TestTagCodePages:
    @pytest.mark.parametrize("case", sorted(BEST_FIT_TAGS))
    def test_tag_with_a_best_fit_switch_is_refused(self, wine, folders, signed_stub, tmp_path, case):
        text, code_page = BEST_FIT_TAGS[case]
        stub = tampered(signed_stub, tmp_path / "tagged" / STUB.name, text)
        folder = folders("tag").make()
        result = run_in(folder, scratch_runner(wine, tmp_path, stub=stub), setup_exit=QUIET_SETUP_EXIT,
                        env=in_code_page(code_page))
        # The outcome of the table's row, with the box in the language that comes with the locale.
        fault = BY_KEY["tag-outside-the-code-page"]
        assert result.exit_code == expected_exit_code(fault), f"exit code 0x{result.exit_code:x}"
        check_left(fault, result, folder)
        require_display(wine)
        assert len(result.boxes) == 1, result.boxes
        assert result.boxes[0].caption == stub_texts()[LANGUAGES[code_page]][IDS_BOX_CAPTION], result.boxes
        assert error_box_code(result.boxes[0]) == fault.box
        assert result.runs() == []

    @pytest.mark.parametrize("case", sorted(KEPT_TAGS))
    def test_text_of_the_machines_code_page_reaches_both_children(self, wine, folders, signed_stub, tmp_path, case):
        text, decoded = KEPT_TAGS[case]
        code_page = KEPT_CODE_PAGES[case]
        stamped = stamp(signed_stub, tmp_path / "tagged" / STUB.name, text, code_page=code_page)
        # The hand-off keeps the work directory: it goes with the test's own %TEMP% folder.
        folder = folders("code-page").make()
        result = run_in(folder, scratch_runner(wine, tmp_path, stub=stamped), setup_exit=0, updater_exit=0,
                        env=in_code_page(code_page))
        assert result.exit_code == 0, result.stderr[-2000:]
        [setup] = result.runs("setup")
        [updater] = result.runs("updater")
        assert [setup["workingDirectory"]] == [folder.windows + "\\" + work.name for work in folder.work_directories()]
        assert setup["arguments"] == f"-install -extra {decoded}"
        assert updater["arguments"] == f'-trampoline -t "{setup["workingDirectory"]}" -extra {decoded}'

    def test_stamping_tool_needs_the_code_page(self, signed_stub, tmp_path):
        out = tmp_path / "out.exe"
        done = subprocess.run([str(STAMP), "stamp", str(signed_stub), str(out), "--text", "{ESC}brand=X%20%ADevil"],
                              capture_output=True, text=True)
        assert done.returncode == 1 and "U+00AD" in done.stderr and "--code-page" in done.stderr, done.stderr
        assert not out.exists()
        done = subprocess.run([str(STAMP), "stamp", str(signed_stub), str(out), "--text", "{ESC}brand=X%20%ADevil",
                               "--code-page", "1252"], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr


# ---- A planted DLL where SetDefaultDllDirectories is missing ------------------------------------------------

# The DLLs that the stub loads from the system folder first where it cannot limit the search (the list and how it
# was found: app/StubEntry.cpp).
LATE_LOADED = ["uxtheme", "comctl32", "rpcrt4", "combase", "ole32"]


def without_set_default_dll_directories(source, target):
    """A copy of the stub that cannot find SetDefaultDllDirectories (its name changed in the import lookup), as on
    Windows XP, and on Vista and 7 without the update: Wine has the call whatever version it reports."""
    image = bytearray(source.read_bytes())
    name = b"SetDefaultDllDirectories\0"
    assert image.count(name) == 1
    at = image.find(name)
    image[at:at + len(name)] = b"SetDefaultDllDirectorieZ\0"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(bytes(image))
    return target


class TestPlantedDllOnOlderWindows:
    def test_late_loaded_dlls_come_from_the_system_folder(self, wine, folders, tmp_path):
        dll, control = planted_dll.programs()
        downloads = tmp_path / "Downloads"
        stub = without_set_default_dll_directories(STUB, downloads / STUB.name)
        shutil.copyfile(control, downloads / "control.exe")
        for name in LATE_LOADED:
            shutil.copyfile(dll, downloads / f"{name}.dll")
        markers = tmp_path / "markers"
        markers.mkdir()
        env = {"ZELVOR_PLANTED_MARKERS": wine.windows_path(markers),
               "WINEDLLOVERRIDES": ";".join(f"{name}=n,b" for name in LATE_LOADED)}

        # A program that searches the default way takes each of them from its folder: the trap works.
        exit_code, _, _ = scratch_wine(wine, tmp_path).run(downloads / "control.exe",
                                                           [f"{name}.dll" for name in LATE_LOADED], env=env)
        assert exit_code == 0
        assert sorted(p.name for p in markers.iterdir()) == sorted(f"{name}.dll.loaded" for name in LATE_LOADED)
        for marker in markers.iterdir():
            marker.unlink()

        wine.set_version(STUB.name, "winxp")
        try:
            folder = folders("planted-xp").make()
            result = run_in(folder, scratch_runner(wine, tmp_path, stub=stub), "-tag=planted", setup_exit=0,
                            updater_exit=0, env=dict(env, WINEDEBUG="+msgbox,+loaddll"))
        finally:
            wine.set_version(STUB.name, None)
        check_outcome(wine, BY_KEY["planted-dll-without-default-directories"], result, folder)
        planted_dll.check_none_loaded(wine, result, downloads, markers, STUB.name)


# ---- A stub file replaced while it runs -------------------------------------------------------------------------


class TestReplacedStub:
    def test_running_image_gives_the_payload_and_the_other_file_no_tag(self, wine, folders, certificate, tmp_path):
        # The other file: signed and stamped, and its payload lacks the setup, so that a payload or a tag taken
        # from it would show.
        other = PatchedStub(tmp_path / "other").rename(SETUP_RECORD, SETUP_RECORD.replace("Setup.", "Setuq.")).save()
        key, cert = certificate
        signed_other = tmp_path / "other-signed" / STUB.name
        signed_other.parent.mkdir()
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-in", str(other), "-out",
                        str(signed_other)], check=True, capture_output=True)
        replacement = stamp(signed_other, tmp_path / "replacement" / STUB.name, "brand=other")

        downloads = tmp_path / "Downloads"
        downloads.mkdir()
        running = downloads / STUB.name
        shutil.copyfile(STUB, running)
        starter = built_program("StartSwappedStub.exe")
        log = tmp_path / "children.log"
        env = {"ZELVOR_CHILD_LOG": wine.windows_path(log), "ZELVOR_SETUP_EXIT": hex(QUIET_SETUP_EXIT)}

        folder = folders("replaced").make()
        folder.mark()
        with folder.redirect():
            output = run_helper(wine, starter, wine.windows_path(running), wine.windows_path(replacement),
                                wine.windows_path(downloads) + "\\moved.exe", "-hidden", env=env)
        match = re.search(r"exit-code 0x([0-9a-f]{8})", output)
        assert match, output
        result = Result(int(match.group(1), 16), [], parse_child_log(log), output)
        check_outcome(wine, BY_KEY["stub-replaced"], result, folder, hidden=True)
        assert running.read_bytes() == replacement.read_bytes()  # the swap took place
        [setup] = result.runs("setup")
        assert setup["arguments"] == "-install -hidden"


# ---- Names Windows treats specially in the payload ------------------------------------------------------------

# Same length as the record name they replace.
SPECIAL_NAMES = {
    "record-name-device": VERSION_FOLDER + "\\HTML\\nul.gi",
    "record-name-trailing-dot": VERSION_FOLDER + "\\HTML\\bg.gi.",
    "record-name-wildcard": VERSION_FOLDER + "\\HTML\\b?.gif",
}


class TestPayloadNames:
    @pytest.mark.parametrize("key", sorted(SPECIAL_NAMES))
    def test_name_windows_treats_specially(self, wine, folders, tmp_path, key):
        stub = PatchedStub(tmp_path / "patched").rename(SMALLEST_RECORD, SPECIAL_NAMES[key]).save()
        folder = folders("special-name").make()
        result = run_in(folder, scratch_runner(wine, tmp_path, stub=stub), setup_exit=0)
        check_outcome(wine, BY_KEY[key], result, folder)
        assert result.runs() == []
        assert list(folder.unix.iterdir()) == []
