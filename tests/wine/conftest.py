"""Fixtures of the end-to-end tests: one Wine prefix and display per session, a stub runner per test."""

import os
import pathlib

import pytest

from e2e_arch import ARCH, REASON
from redirected_temp import temp_folders
from scratch_runner import scratch_runner
from winehost import BUILD, STARTS, STUB, StubRunner, WineUnusable, removing_new_work_directories, start_wine


def pytest_report_header(config):
    return f"end-to-end architecture: {ARCH or 'none'} ({REASON}); stub {STUB}"


def pytest_terminal_summary(terminalreporter):
    """How many Wine starts failed before the program ran and were retried, with Wine's words for each; also written
    to the file named by ZELVOR_WINE_START_REPORT (scripts/test.sh sums its lines in its summary)."""
    for retried in STARTS.retried:
        terminalreporter.write_line(f"retried start: {retried}")
    if STARTS.starts:
        terminalreporter.write_line(STARTS.summary())
    report = os.environ.get("ZELVOR_WINE_START_REPORT")
    if report:
        STARTS.append_to(report)


@pytest.fixture(scope="session")
def wine():
    # Wine that cannot be used stops the whole run with one line, instead of an error per test.
    if ARCH is None:
        pytest.exit(REASON, returncode=1)
    if not STUB.exists():
        pytest.exit(f"no stub at {STUB}: build the {BUILD.name} preset first", returncode=1)
    prefix = pathlib.Path(os.environ.get("ZELVOR_E2E_PREFIX", BUILD / "wineprefix-e2e"))
    try:
        w, stop = start_wine(prefix)
    except WineUnusable as error:
        pytest.exit(str(error), returncode=1)
    yield w
    stop()


@pytest.fixture(autouse=True)
def no_work_directory_left_behind(request):
    """Fails the test that leaves a work directory in the prefix's own %TEMP%, after its fixtures' clean-up: a kept
    directory belongs to the test's runner fixture or to a %TEMP% folder of its own. Tests without Wine pass by."""
    if "wine" not in request.fixturenames:
        yield
        return
    wine = request.getfixturevalue("wine")
    before = set(wine.temp.glob("zis*"))
    yield
    left = sorted(str(d) for d in set(wine.temp.glob("zis*")) - before)
    assert not left, f"work directories left in the prefix's %TEMP%: {left}"


@pytest.fixture
def stub(wine, tmp_path):
    yield from removing_new_work_directories(StubRunner(wine, tmp_path))


@pytest.fixture
def folders(wine):
    """Folders of the fault tests under the prefix's drive C, removed afterwards."""
    yield from temp_folders(wine)


@pytest.fixture
def runner(wine, tmp_path):
    """A stub runner that starts the stub in a scratch folder of the test."""
    return scratch_runner(wine, tmp_path)
