"""The real stub with the demo payload under Wine: the gate, the command line, the install and every
outcome row that a real run can reach."""

import hashlib
import pathlib

import pytest

from outcome_checks import require_display
from suite_names import SETUP_RECORD, UPDATER_PROGRAM
from winehost import DEMO_LIST, STUB

SETUP = SETUP_RECORD


def demo_files():
    """(relative unix path, source file) of each demo record, from the payload list the build packed."""
    files = []
    for line in DEMO_LIST.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, source = line.split("\t")
        relative = pathlib.PurePosixPath(*[p for p in name.split("\\") if p not in ("", ".")])
        source_path = pathlib.Path(source)
        if not source_path.is_absolute():
            source_path = DEMO_LIST.parent / source_path
        files.append((relative, source_path))
    return files


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def new_work_directories(stub, before):
    return [d for d in stub.work_directories() if d not in before]


class TestGateAndCommandLine:
    def test_unrecognised_token_after_hidden_exits_87_without_a_box(self, stub):
        result = stub.run("-hidden", "-bogus")
        assert result.exit_code == 87
        assert result.boxes == []
        assert result.runs() == []

    @pytest.mark.parametrize("version", ["winxp", "vista", "win7"])
    def test_supported_versions_pass_the_gate(self, wine, stub, version):
        wine.set_version(STUB.name, version)
        try:
            result = stub.run("-hidden", "-bogus")
        finally:
            wine.set_version(STUB.name, None)
        assert result.exit_code == 87  # options are read only after the gate

    @pytest.mark.parametrize("version", ["win10", "win8", "win2003"])
    @pytest.mark.parametrize("args", [(), ("-hidden", "-au"), ("-bogus",)])
    def test_unsupported_versions_get_the_unsupported_box_and_no_install(self, wine, stub, version, args):
        before = stub.work_directories()
        wine.set_version(STUB.name, version)
        try:
            result = stub.run(*args, screenshot_name=f"unsupported-{version}")
        finally:
            wine.set_version(STUB.name, None)
        assert result.exit_code == 1
        assert result.runs() == []
        assert stub.work_directories() == before
        require_display(wine)
        assert len(result.boxes) == 1
        assert result.boxes[0].text == "Zelvor Pack is not supported on this version of Windows."
        assert result.boxes[0].caption == "Zelvor Updater"


class TestInstall:
    def test_au_run_extracts_every_file_byte_identical_and_keeps_the_directory(self, stub):
        before = stub.work_directories()
        result = stub.run("-au", setup_exit=0)
        assert result.exit_code == 0
        created = new_work_directories(stub, before)
        assert len(created) == 1
        work = created[0]
        assert work.name.startswith("zis")
        int(work.name[3:], 16)
        files = demo_files()
        assert len(files) == 64
        extracted = sorted(p.relative_to(work).as_posix() for p in work.rglob("*") if p.is_file())
        assert extracted == sorted({str(rel) for rel, _ in files})
        for relative, source in files:
            assert digest(work / relative) == digest(source), relative
        [setup] = result.runs("setup")
        assert setup["arguments"] == "-install -silent  "
        assert result.runs("updater") == []

    @pytest.mark.parametrize("args,setup_line", [
        ((), "-install"),
        (("-hidden", "-tag=abc"), "-install -hidden -extra abc"),
        (("-au",), "-install -silent  "),
    ])
    def test_setup_receives_the_exact_line_in_the_work_directory(self, stub, args, setup_line):
        before = stub.work_directories()
        result = stub.run(*args, setup_exit=0x80420061)
        assert result.exit_code == 0
        [setup] = result.runs("setup")
        assert setup["arguments"] == setup_line
        work = setup["workingDirectory"]
        assert setup["modulePath"].lower() == (work + "\\" + SETUP).lower()
        assert work.rsplit("\\", 1)[1].startswith("zis")
        assert new_work_directories(stub, before) == []  # a quiet setup code: deleted

    def test_hand_off_gives_the_updater_the_work_directory_in_quotes(self, stub):
        before = stub.work_directories()
        result = stub.run("-minimum_ui", "-tag=abc", setup_exit=0, updater_exit=0)
        assert result.exit_code == 0
        [setup] = result.runs("setup")
        [updater] = result.runs("updater")
        work = setup["workingDirectory"]
        assert updater["arguments"] == f'-trampoline -t "{work}" -extra abc -minimum_ui'
        assert updater["workingDirectory"] == work
        assert len(new_work_directories(stub, before)) == 1  # the updater took it over: left in place


class TestOutcomeRows:
    @pytest.mark.parametrize("code", [0x80420061, 0x800704C7])
    def test_quiet_setup_codes_end_the_run_with_0_without_a_box(self, stub, code):
        before = stub.work_directories()
        result = stub.run(setup_exit=code)
        assert result.exit_code == 0
        assert result.boxes == []
        assert result.runs("updater") == []
        assert new_work_directories(stub, before) == []

    def test_setup_failure_is_passed_on_without_a_box(self, stub):
        before = stub.work_directories()
        result = stub.run(setup_exit=0x80004005)
        assert result.exit_code == 0x80004005
        assert result.boxes == []
        assert result.runs("updater") == []
        assert new_work_directories(stub, before) == []

    def test_updater_failure_is_passed_on_without_a_box(self, stub):
        before = stub.work_directories()
        result = stub.run("-hidden", setup_exit=0, updater_exit=0x80070005)
        assert result.exit_code == 0x80070005
        assert result.boxes == []
        [updater] = result.runs("updater")
        assert updater["arguments"].endswith(" -hidden")
        assert new_work_directories(stub, before) == []

    def test_updater_outliving_a_minute_gives_1460_without_a_box(self, stub):
        before = stub.work_directories()
        result = stub.run(setup_exit=0, updater_delay_ms=75000, timeout=300)
        assert result.exit_code == 1460
        assert result.boxes == []
        # The directory is deleted while the updater still runs: all that may stay is the running program,
        # which the platform does not let go of.
        for work in new_work_directories(stub, before):
            left = [p.relative_to(work).as_posix() for p in work.rglob("*") if p.is_file()]
            assert left in ([], [UPDATER_PROGRAM])
