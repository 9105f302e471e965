"""The Wine host's own rules, without Wine: which failed starts it retries, and that it retries once only."""

import os
import pathlib
import subprocess
import sys

import pytest

import winehost
from winehost import StartLog, Wine, start_failed

SHARED_USER_DATA = ("err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n")


@pytest.mark.parametrize("stderr, retried", [
    pytest.param(SHARED_USER_DATA, True, id="shared-user-data-not-mapped"),
    pytest.param("wine: could not load ntdll.so: /x: cannot open shared object file\n", True, id="loader-not-started"),
    pytest.param("trace:msgbox:MSGBOX_OnInit L\"x\"\n" + SHARED_USER_DATA, True, id="among-other-lines"),
    pytest.param("", False, id="no-words-of-wine"),
    pytest.param("wine: Unhandled page fault on read access to 00000000 at address 0040100A\n", False,
                 id="program-crashed"),
    pytest.param("err:module:import_dll Library foo.dll not found\n", False, id="program-lacks-a-dll"),
])
def test_only_a_start_that_failed_inside_wine_is_retried(stderr, retried):
    assert start_failed(stderr) is retried


class _ScriptedWine(Wine):
    """A Wine whose attempts give scripted (stdout, stderr) pairs instead of starting anything."""

    def __init__(self, attempts):
        self.env = {}
        self.attempts = list(attempts)
        self.started = 0

    def windows_path(self, unix_path):
        return "C:\\" + pathlib.PurePath(unix_path).name

    def _run_closing_boxes(self, executable, args, run_env, timeout, screenshot_name, cwd, on_box):
        self.started += 1
        stdout, stderr = self.attempts.pop(0)
        return stdout, stderr, []


@pytest.fixture
def starts(monkeypatch):
    log = StartLog()
    monkeypatch.setattr(winehost, "STARTS", log)
    return log


def test_a_start_that_failed_inside_wine_is_retried_once_and_counted(starts):
    wine = _ScriptedWine([("", SHARED_USER_DATA), ("exit-code 0x00000057\n", "")])
    exit_code, boxes, _ = wine.run(pathlib.Path("stub.exe"), ["-x"])
    assert (exit_code, boxes, wine.started) == (0x57, [], 2)
    assert starts.starts == 2
    assert starts.retried == ["stub.exe: err:virtual:virtual_alloc_first_teb wine: failed to map the shared user "
                              "data: c0000018"]
    assert "retried: 1 of 2" in starts.summary()


def test_a_second_failed_start_is_not_retried_again(starts):
    wine = _ScriptedWine([("", SHARED_USER_DATA), ("", SHARED_USER_DATA), ("exit-code 0x00000000\n", "")])
    with pytest.raises(AssertionError, match="no exit code from stub.exe"):
        wine.run(pathlib.Path("stub.exe"))
    assert (wine.started, len(starts.retried)) == (2, 1)


def test_a_failure_of_the_program_is_never_retried(starts):
    wine = _ScriptedWine([("", "wine: Unhandled page fault on read access to 00000000\n"),
                          ("exit-code 0x00000000\n", "")])
    with pytest.raises(AssertionError, match="no exit code"):
        wine.run(pathlib.Path("stub.exe"))
    assert (wine.started, starts.retried) == (1, [])


def test_a_program_it_started_that_never_ran_is_retried(starts):
    # The stub ran and gave an exit code, but the setup it started failed inside Wine: not the stub's doing.
    wine = _ScriptedWine([("exit-code 0x00000001\n", SHARED_USER_DATA), ("exit-code 0x00000000\n", "")])
    exit_code, _, _ = wine.run(pathlib.Path("stub.exe"))
    assert (exit_code, wine.started, len(starts.retried)) == (0, 2, 1)


def test_an_exit_code_of_a_failed_program_is_kept(starts):
    wine = _ScriptedWine([("exit-code 0xc0000005\n", "wine: Unhandled page fault on read access to 00000000\n"),
                          ("exit-code 0x00000000\n", "")])
    exit_code, _, _ = wine.run(pathlib.Path("stub.exe"))
    assert (exit_code, wine.started, starts.retried) == (0xc0000005, 1, [])


RETRY_START = pathlib.Path(__file__).resolve().parent / "retry_start.py"


@pytest.mark.parametrize("first_stderr, exit_codes, starts, code", [
    pytest.param(SHARED_USER_DATA, "7 0", 2, 0, id="start-failed-then-ran"),
    pytest.param(SHARED_USER_DATA, "7 7 0", 2, 7, id="failed-twice-not-again"),
    pytest.param("wine: Unhandled page fault on read access to 00000000\n", "7 0", 1, 7, id="program-failed"),
])
def test_ctests_wrapper_retries_a_failed_start_once(tmp_path, first_stderr, exit_codes, starts, code):
    # A stand-in for Wine: each start takes the next exit code from the list, and the first one prints `first_stderr`.
    counter = tmp_path / "starts"
    counter.write_text("")
    fake = tmp_path / "fake-wine"
    fake.write_text(f"#!/bin/sh\necho x >>'{counter}'\nn=$(wc -l <'{counter}')\n"
                    f"[ \"$n\" = 1 ] && printf '%s' '{first_stderr}' >&2\n"
                    f"set -- {exit_codes}\nshift $((n - 1))\nexit $1\n")
    fake.chmod(0o755)
    report = tmp_path / "report"
    done = subprocess.run([sys.executable, str(RETRY_START), str(fake), "program.exe"], capture_output=True, text=True,
                          env=dict(os.environ, ZELVOR_WINE_START_REPORT=str(report)))
    assert (done.returncode, len(counter.read_text().split())) == (code, starts), done.stderr
    assert report.read_text() == f"{starts - 1} {starts}\n"
