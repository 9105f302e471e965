"""The real stub under Wine with a payload that is broken or lacks a program, and with a disk that fills up during
the extraction; each case checks its row of the fault table."""

import re

import pytest

from fault_table import BY_KEY
from outcome_checks import check_outcome
from patched_stub import DATA_SIZE_OFFSET, NAME_LENGTH_OFFSET, PatchedStub
from redirected_temp import mounted_tmpfs, run_in
from scratch_runner import scratch_runner
from suite_names import SETUP_RECORD, UPDATER_PROGRAM, VERSION_FOLDER

UPDATER_RECORD = ".\\" + UPDATER_PROGRAM
SMALLEST_RECORD = VERSION_FOLDER + "\\HTML\\bg.gif"  # 46 bytes of data: 95 with header and name
HELPER_RECORD = ".\\ZelvorHelper.exe"


def patched_runner(wine, tmp_path, edit):
    stub = PatchedStub(tmp_path / "patched")
    edit(stub)
    return scratch_runner(wine, tmp_path, stub=stub.save())


# Trace lines of WINEDEBUG=+file: a file created for writing, a write's status, a deletion.
_CREATED = re.compile(r'CreateFileW L"((?:[^"\\]|\\.)*)" GENERIC_WRITE')
_WRITE_STATUS = re.compile(r"NtWriteFile = (\S+)")
_DELETED = re.compile(r'DeleteFileW L"((?:[^"\\]|\\.)*)"')
STATUS_DISK_FULL = "0xc000007f"


def partial_file_story(trace):
    """(the file being written when the disk was full, the next file deleted), from a +file trace."""
    created = deleted = None
    failed = False
    for line in trace.splitlines():
        if not failed:
            match = _CREATED.search(line)
            if match:
                created = match.group(1).replace("\\\\", "\\")
            status = _WRITE_STATUS.search(line)
            failed = status is not None and status.group(1) == STATUS_DISK_FULL
            continue
        match = _DELETED.search(line)
        if match:
            deleted = match.group(1).replace("\\\\", "\\")
            break
    return (created if failed else None), deleted


class TestFullDisk:
    def test_full_disk(self, wine, folders, runner):
        folder = folders("full").make()
        with mounted_tmpfs(folder.unix, "size=2m"):
            result = run_in(folder, runner, setup_exit=0, env={"WINEDEBUG": "+msgbox,+file"})
            check_outcome(wine, BY_KEY["disk-full"], result, folder)
            assert list(folder.unix.iterdir()) == []
        assert result.runs() == []
        # The file that did not fit was deleted by its record name right after the failed write, before the tree.
        created, deleted = partial_file_story(result.stderr)
        assert created is not None, "no write failed with a full disk"
        assert deleted == created and not re.match(r"[A-Za-z]:", created), (created, deleted)


class TestMissingPrograms:
    def test_missing_setup(self, wine, folders, tmp_path):
        runner = patched_runner(wine, tmp_path,
                                lambda stub: stub.rename(SETUP_RECORD, SETUP_RECORD.replace("Setup.", "Setuq.")))
        folder = folders("no-setup").make()
        result = run_in(folder, runner, setup_exit=0)
        check_outcome(wine, BY_KEY["setup-missing"], result, folder)
        assert result.runs() == []

    @pytest.mark.parametrize("hidden", [False, True], ids=["box", "hidden"])
    def test_missing_updater(self, wine, folders, tmp_path, hidden):
        missing = UPDATER_RECORD.replace("Updater.", "Updates.")
        runner = patched_runner(wine, tmp_path, lambda stub: stub.rename(UPDATER_RECORD, missing))
        folder = folders("no-updater").make()
        args = ("-hidden",) if hidden else ()
        result = run_in(folder, runner, *args, setup_exit=0)
        check_outcome(wine, BY_KEY["updater-missing"], result, folder, hidden=hidden)
        assert len(result.runs("setup")) == 1
        assert result.runs("updater") == []


CORRUPTIONS = {
    "record-name-length-zero": lambda stub: stub.set_field(SMALLEST_RECORD, NAME_LENGTH_OFFSET, "<H", 0),
    "record-name-past-end": lambda stub: stub.set_field(SMALLEST_RECORD, NAME_LENGTH_OFFSET, "<H", 259),
    "record-data-past-end": lambda stub: stub.set_field(
        SMALLEST_RECORD, DATA_SIZE_OFFSET, "<I", stub.field(SMALLEST_RECORD, DATA_SIZE_OFFSET, "<I") + 1),
}

# Same length as the record name they replace, each pointing outside the work directory: its parent (the folder
# that serves as %TEMP%), the root of the current drive, and the root of drive C.
ESCAPES = {
    "record-name-parent": "..\\ZelvorHelpe.exe",
    "record-name-rooted": "\\ZelvorHelperx.exe",
    "record-name-drive": "C:\\ZelvorHelpe.exe",
}


class TestBrokenPayload:
    @pytest.mark.parametrize("key", sorted(CORRUPTIONS))
    def test_corrupt_record(self, wine, folders, tmp_path, key):
        runner = patched_runner(wine, tmp_path, CORRUPTIONS[key])
        folder = folders("corrupt").make()
        result = run_in(folder, runner, setup_exit=0)
        check_outcome(wine, BY_KEY[key], result, folder)
        assert result.runs() == []

    @pytest.mark.parametrize("key", sorted(ESCAPES))
    def test_name_leaving_the_work_directory(self, wine, folders, tmp_path, key):
        escape = ESCAPES[key]
        assert len(escape) == len(HELPER_RECORD)
        runner = patched_runner(wine, tmp_path, lambda stub: stub.rename(HELPER_RECORD, escape))
        folder = folders("escape").make()
        result = run_in(folder, runner, setup_exit=0)
        check_outcome(wine, BY_KEY[key], result, folder)
        assert result.runs() == []
        assert list(folder.unix.iterdir()) == []
        file_name = escape.rsplit("\\", 1)[1]
        assert not (wine.drive_c / file_name).exists()
