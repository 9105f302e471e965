"""The real stub under Wine against hostile and odd %TEMP% folders, long paths, concurrent starts, a crashing setup
and planted DLLs, each case checking its row of the fault table; the cleanup audit of the whole Wine suite; and
the README's table of faults against the rows."""

import ast
import os
import pathlib
import re
import shutil
import subprocess
import threading
import time

import pytest

import fault_table
import planted_dll
from fault_table import BY_KEY
from outcome_checks import check_box, check_outcome
from patched_stub import PatchedStub, demo_names
from redirected_temp import (FAULTS_ROOT, NAMES, immutable, long_temp_folder, mounted_tmpfs, read_value, run_in,
                             tick_digits)
from scratch_runner import scratch_runner, scratch_wine
from e2e_arch import MINGW, PRODUCT_BUILD, TWIN
from suite_names import SETUP_RECORD
from winehost import STUB

HERE = pathlib.Path(__file__).resolve().parent
# Taken while pytest collects, before any test of the session runs: the audit's idea of "new".
SESSION_STARTED = time.time()


def files_below(directory):
    return sorted(p.relative_to(directory).as_posix() for p in directory.rglob("*") if p.is_file())


def demo_files():
    """Relative paths of the demo payload's files as they land in a work directory."""
    return sorted({"/".join(p for p in name.split("\\") if p not in ("", ".")) for name in demo_names()})


# ---- The cleanup audit of the whole Wine suite ------------------------------------------------------------------


def audit(wine, temp_values, basetemp):
    """What the session's runs left where nothing may stay. Work directories that a case kept are removed by the
    `stub` fixture or by the case itself, so none of them may remain."""
    problems = []
    for directory in sorted(wine.temp.glob("zis*")):
        stat = directory.stat()
        if max(stat.st_mtime, stat.st_ctime) >= SESSION_STARTED:
            problems.append(f"work directory left in %TEMP%: {directory}")
    # Files of the payload anywhere but inside a work directory: the prefix's drive (without Windows' own folder),
    # the stub's folder, the folder the runs started in, and the session's temporary folders (copied stubs).
    payload_names = {name.rsplit("\\", 1)[-1].lower() for name in demo_names()}
    roots = [(wine.drive_c, True), (STUB.parent, False), (pathlib.Path.cwd(), False), (basetemp, True)]
    for root, recursive in roots:
        for folder, subfolders, files in os.walk(root):
            here = pathlib.Path(folder)
            if here == wine.drive_c:
                subfolders[:] = [s for s in subfolders if s.lower() != "windows"]
            subfolders[:] = [s for s in subfolders if not s.startswith("zis")] if recursive else []
            for name in files:
                path = here / name
                if name.lower() in payload_names and path.stat().st_ctime >= SESSION_STARTED:
                    problems.append(f"payload file outside a work directory: {path}")
    if (wine.drive_c / FAULTS_ROOT).exists():
        problems.append(f"the fault tests' folders were not removed: {wine.drive_c / FAULTS_ROOT}")
    # Mounts of this prefix only: another build's prefix may have a test of its own running.
    fault_folders = str(wine.drive_c / FAULTS_ROOT)
    with open("/proc/mounts", encoding="utf-8") as mounts:
        problems += [f"still mounted: {line.split()[1]}" for line in mounts
                     if line.split()[1].startswith(fault_folders)]
    now = {name: read_value(wine, name) for name in NAMES}
    if now != temp_values:
        problems.append(f"%TEMP% of the prefix not restored: {now} instead of {temp_values}")
    return problems


@pytest.fixture(scope="session", autouse=True)
def cleanup_audit(wine, tmp_path_factory):
    """Runs once after the last test of the session, whatever the order of the files."""
    temp_values = {name: read_value(wine, name) for name in NAMES}
    yield
    problems = audit(wine, temp_values, tmp_path_factory.getbasetemp())
    assert not problems, "\n".join(problems)


# ---- %TEMP% folders ----------------------------------------------------------------------------------------------


class TestTempFolder:
    @pytest.mark.parametrize("key", ["temp-read-only", "temp-read-only-file-system"])
    def test_read_only_temp(self, wine, folders, runner, key):
        folder = folders("read-only").make()
        fault = BY_KEY[key]
        if key == "temp-read-only":
            with immutable(folder.unix):
                result = run_in(folder, runner, setup_exit=0)
                check_outcome(wine, fault, result, folder)
        else:
            with mounted_tmpfs(folder.unix, "ro,size=1m"):
                result = run_in(folder, runner, setup_exit=0)
                check_outcome(wine, fault, result, folder)
        assert result.runs() == []

    def test_missing_temp_is_made_with_its_parents(self, wine, folders, runner):
        base = folders("missing").make()
        folder = folders("missing", "not", "yet")
        result = run_in(folder, runner, setup_exit=0x80420061)
        check_outcome(wine, BY_KEY["temp-missing"], result, folder)
        [setup] = result.runs("setup")
        assert setup["workingDirectory"].startswith(folder.windows + "\\zis")
        # Only the work directory went: the folders made on the way stay, empty.
        assert [p.name for p in base.unix.iterdir()] == ["not"]
        assert list(folder.unix.iterdir()) == []

    def test_spaces_and_non_ascii_in_temp(self, wine, folders, runner):
        folder = folders("Zoë 山田").make()
        result = run_in(folder, runner, "-tag=x", setup_exit=0, updater_exit=0)
        check_outcome(wine, BY_KEY["temp-non-ascii"], result, folder)
        [work] = folder.work_directories()
        assert files_below(work) == demo_files()
        path = folder.windows + "\\" + work.name
        [setup] = result.runs("setup")
        [updater] = result.runs("updater")
        assert setup["modulePath"] == path + "\\" + SETUP_RECORD
        assert updater["arguments"] == f'-trampoline -t "{path}" -extra x'
        assert updater["workingDirectory"] == path


# ---- Long paths -----------------------------------------------------------------------------------------------


class TestLongTemp:
    def test_work_directory_path_of_260(self, wine, runner, folders):
        # A later tick with one digit more only makes the path longer.
        folder = long_temp_folder(wine, 260 - 3 - tick_digits()).make()
        result = run_in(folder, runner, setup_exit=0)
        check_outcome(wine, BY_KEY["temp-work-directory-260"], result, folder)

    def test_temp_path_longer_than_the_platform_gives(self, wine, runner, folders):
        folder = long_temp_folder(wine, 300).make()
        result = run_in(folder, runner, setup_exit=0)
        check_outcome(wine, BY_KEY["temp-too-long"], result, folder)

    @pytest.mark.parametrize("work_length,key", [(222, "setup-missing"), (223, "setup-path-260")])
    def test_setup_path_of_260(self, wine, folders, tmp_path, work_length, key):
        # Without the three records whose names have 36 characters every file's path stays within 259, so the
        # extraction succeeds and only the setup path (work directory + 37) decides. The setup record is one of
        # them: at 222 the path composes and the start finds no program.
        stub = PatchedStub(tmp_path / "short-names")
        for name in demo_names():
            if len(name) > 35:
                stub.disable(name)
        runner = scratch_runner(wine, tmp_path, stub=stub.save())
        digits = tick_digits()
        folder = long_temp_folder(wine, work_length - 3 - digits).make()
        result = run_in(folder, runner, setup_exit=0)
        if tick_digits() != digits:
            pytest.skip("the tick count gained a digit during the run")
        check_outcome(wine, BY_KEY[key], result, folder)
        assert result.runs() == []

    @pytest.mark.xfail(bool(BY_KEY["payload-path-260"].pending), reason=BY_KEY["payload-path-260"].pending,
                       raises=AssertionError, strict=True)
    @pytest.mark.parametrize("work_length", [223, 250])
    def test_payload_paths_past_the_limit(self, wine, runner, folders, tmp_path, work_length):
        # 250 is past the 248 characters up to which Windows makes a directory at all; Wine makes it. There the
        # version folder's path reaches 260, and Wine's shell, failing to join it, deletes "*" of the current
        # directory instead: the runner starts the stub in a scratch folder that holds nothing but the canary.
        started_in = tmp_path / "started-in"
        if runner.wine.started_in != started_in:
            raise RuntimeError("refusing to run: the stub would not start in the scratch folder")
        canary = started_in / "canary.txt"
        canary.write_text("a file the user keeps next to the downloaded stub")
        folder = long_temp_folder(wine, work_length - 3 - tick_digits()).make()
        result = run_in(folder, runner, setup_exit=0)
        assert canary.exists(), "the run deleted a file of the folder the stub was started from"
        check_outcome(wine, BY_KEY["payload-path-260"], result, folder)


# ---- Two runs at once -----------------------------------------------------------------------------------------


class TestConcurrency:
    def test_two_stubs_at_once(self, wine, folders, tmp_path):
        folder = folders("together").make()
        runners = []
        for i in range(2):
            (tmp_path / f"run{i}").mkdir()
            runners.append(scratch_runner(wine, tmp_path / f"run{i}"))
        start = threading.Barrier(2)
        results, errors = [None, None], []

        def run(i):
            try:
                start.wait()
                # "-au" keeps each work directory; the setup's delay makes the two runs overlap.
                results[i] = runners[i].run("-au", setup_exit=0, setup_delay_ms=3000)
            except Exception as error:  # re-raised below, in the test's thread
                errors.append(error)

        with folder.redirect():
            threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        assert not errors, errors
        codes = sorted(result.exit_code for result in results)
        assert codes in ([0, 0], [0, 183]), [hex(code) for code in codes]
        kept = folder.work_directories()
        assert len(kept) == codes.count(0)
        used = []
        for result in results:
            assert result.boxes == []
            if result.exit_code == 183:
                assert result.runs() == []  # failed at creation: nothing of the other run touched
                continue
            [setup] = result.runs("setup")
            used.append(setup["workingDirectory"])
        assert sorted(used) == sorted(folder.windows + "\\" + work.name for work in kept)
        for work in kept:
            assert files_below(work) == demo_files()

    def test_taken_work_directory_is_left_alone(self, wine, folders, runner):
        # Every name the next seconds' tick counts give is taken already, as by a run in the same millisecond.
        folder = folders("taken").make()
        now = int(time.monotonic() * 1000)
        for tick in range(now, now + 15000):
            (folder.unix / f"zis{tick:x}").mkdir()
        result = run_in(folder, runner, setup_exit=0)
        fault = BY_KEY["work-directory-taken"]
        assert result.exit_code == fault.exit_code, f"0x{result.exit_code:x}: the tick was outside the window?"
        check_box(wine, result, fault.box)
        assert result.runs() == []
        # None removed, none added, and nothing extracted into the one the run ran into.
        assert folder.untouched()
        assert not any(any(work.iterdir()) for work in folder.work_directories())


# ---- Children -----------------------------------------------------------------------------------------------------


class TestChildren:
    def test_setup_crash_is_its_own_report(self, wine, folders, runner):
        # An access violation ends the setup with 0xc0000005: bit 31 set, so the setup reported it itself.
        folder = folders("crash").make()
        result = run_in(folder, runner, setup_exit=0xC0000005)
        check_outcome(wine, BY_KEY["setup-crashes"], result, folder)
        assert len(result.runs("setup")) == 1
        assert result.runs("updater") == []


# ---- Planted DLLs and the image's own defences ---------------------------------------------------------------

# DLLs that the stub's process loads after its start (uxtheme, comctl32), and others that Windows' shell loads on
# demand; none is a known DLL of Windows, so Windows would look next to the program first. Wine prefers its own
# builtin DLLs, so the test makes it prefer a native copy the way Windows would (WINEDLLOVERRIDES n,b).
OVERRIDDEN = ["uxtheme", "comctl32", "dwmapi", "propsys", "apphelp", "cryptbase", "profapi", "userenv", "mscoree"]
# Planted without an override: Wine's builtin copies are loaded at the start as dependencies of its own DLLs.
NOT_OVERRIDDEN = ["version", "shlwapi"]
# Windows 7's known DLLs, loaded from the system folder whatever lies next to a program.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "iertutil.dll",
              "imagehlp.dll", "imm32.dll", "kernel32.dll", "lpk.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
              "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
              "shell32.dll", "shlwapi.dll", "urlmon.dll", "user32.dll", "usp10.dll", "wininet.dll", "wldap32.dll",
              "ws2_32.dll"}


def objdump(path, mingw="i686-w64-mingw32"):
    return subprocess.run([f"{mingw}-objdump", "-p", str(path)], capture_output=True, text=True, check=True).stdout


# The PE32 stub is checked whichever stub the end-to-end layer runs; the twin too when it is the one run.
PRODUCT_STUB = PRODUCT_BUILD / "bin" / "ZelvorInstaller.exe"
BUILT_STUBS = [pytest.param((PRODUCT_STUB, "i686-w64-mingw32", "pei-i386"), id="pe32")]
if TWIN:
    BUILT_STUBS.append(pytest.param((STUB, MINGW, "pei-x86-64"), id="x86-64-twin"))


class TestPlantedDll:
    def test_planted_dlls_are_not_loaded(self, wine, folders, tmp_path):
        dll, control = planted_dll.programs()
        downloads = tmp_path / "Downloads"
        downloads.mkdir()
        stub = downloads / STUB.name
        shutil.copyfile(STUB, stub)
        shutil.copyfile(control, downloads / "control.exe")
        for name in OVERRIDDEN + NOT_OVERRIDDEN:
            shutil.copyfile(dll, downloads / f"{name}.dll")
        markers = tmp_path / "markers"
        markers.mkdir()
        env = {"ZELVOR_PLANTED_MARKERS": wine.windows_path(markers),
               "WINEDLLOVERRIDES": ";".join(f"{name}=n,b" for name in OVERRIDDEN)}

        # A program that searches the default way takes each of them from its folder: the trap works.
        control_args = [f"{name}.dll" for name in OVERRIDDEN]
        exit_code, _, _ = scratch_wine(wine, tmp_path).run(downloads / "control.exe", control_args, env=env)
        assert exit_code == 0
        assert sorted(p.name for p in markers.iterdir()) == sorted(f"{name}.dll.loaded" for name in OVERRIDDEN)
        for marker in markers.iterdir():
            marker.unlink()

        folder = folders("planted").make()
        runner = scratch_runner(wine, tmp_path, stub=stub)
        result = run_in(folder, runner, "-tag=planted", setup_exit=0, updater_exit=0,
                        env=dict(env, WINEDEBUG="+msgbox,+loaddll"))
        check_outcome(wine, BY_KEY["planted-dll"], result, folder)
        planted_dll.check_none_loaded(wine, result, downloads, markers, STUB.name)



class TestBuiltStub:
    """What the linked stub must be, checked on the file: no Wine needed."""

    @pytest.fixture(params=BUILT_STUBS)
    def header(self, request):
        path, mingw, form = request.param
        assert path.exists(), f"no stub at {path}: build it first"
        return objdump(path, mingw), form

    def test_is_a_gui_program_of_its_form(self, header):
        text, form = header
        assert f"file format {form}" in text
        assert re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", text, re.MULTILINE), "not a GUI program"

    def test_is_built_with_aslr_and_dep(self, header):
        text, _ = header
        characteristics = int(re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", text, re.MULTILINE).group(1), 16)
        assert characteristics & 0x140 == 0x140, hex(characteristics)  # DYNAMIC_BASE and NX_COMPAT
        # Without base relocations the loader cannot move the image, whatever DYNAMIC_BASE says.
        relocations = re.search(r"^Entry 5 ([0-9a-fA-F]+) ([0-9a-fA-F]+)", text, re.MULTILINE)
        assert relocations and int(relocations.group(2), 16) > 0

    def test_imports_only_known_dlls(self, header):
        text, _ = header
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", text)}
        assert imported and imported <= KNOWN_DLLS, imported - KNOWN_DLLS


# ---- The README's table -------------------------------------------------------------------------------------


class TestFaultTable:
    def test_readme_section_is_the_table(self):
        assert fault_table.readme_section() == fault_table.render(), \
            "README.md's section differs: python3 tests/wine/fault_table.py prints it"

    @pytest.mark.parametrize("fault", fault_table.FAULTS, ids=lambda fault: fault.key)
    def test_row_names_a_test_that_exists(self, fault):
        file_name, *scope = fault.test.split("::")
        tree = ast.parse((HERE / file_name).read_text(encoding="utf-8"))
        body = tree.body
        for name in scope:
            found = [node for node in body if getattr(node, "name", None) == name]
            assert found, f"{fault.test}: no {name}"
            body = getattr(found[0], "body", [])
