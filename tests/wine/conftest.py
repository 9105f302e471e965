"""Fixtures of the end-to-end tests: one Wine prefix and display per session, a stub runner per test."""

import os
import pathlib
import tempfile

import pytest

import guest_table
from e2e_arch import ARCH, GUEST, REASON, ROOT
from redirected_temp import temp_folders
from scratch_runner import scratch_runner
from winehost import BUILD, STARTS, STUB, StubRunner, WineUnusable, removing_new_work_directories, start_wine


# Where the guest runs the stub, every file a test hands to Wine lies in the share (the repository): pytest's folders and
# Python's temporary ones go below this folder.
GUEST_TEMP = ROOT / "build" / "guest-tmp"  # guestvm.TEMP
# Set by scripts/test.sh for the twin's run where the guest runs the table: the twin runs the rest.
WITHOUT_GUEST_TABLE = os.environ.get("ZELVOR_E2E_WITHOUT_GUEST_TABLE") == "1"
# The whole suite in the guest instead of the table.
GUEST_ALL = os.environ.get("ZELVOR_E2E_GUEST_ALL") == "1"


def pytest_configure(config):
    if GUEST:
        GUEST_TEMP.mkdir(parents=True, exist_ok=True)
        os.environ["TMPDIR"] = str(GUEST_TEMP)
        tempfile.tempdir = None
        if not config.option.basetemp:
            config.option.basetemp = str(GUEST_TEMP / "pytest")


def pytest_report_header(config):
    lines = [f"end-to-end architecture: {ARCH or 'none'} ({REASON}); stub {STUB}"]
    if GUEST:
        lines.append("the PE32 stub in the 32-bit guest: " + ("the whole suite" if GUEST_ALL else
                     f"the guest's table of {len(guest_table.CASES)} cases (tests/wine/guest_table.py); "
                     "the rest runs on the x86-64 twin"))
    elif WITHOUT_GUEST_TABLE:
        lines.append(f"the x86-64 twin: every case but the {len(guest_table.CASES)} of the guest's table "
                     "(tests/wine/guest_table.py), which run on the PE32 stub in the 32-bit guest")
    return lines


def pytest_collection_modifyitems(config, items):
    """In the guest, the table's cases only (or all, with ZELVOR_E2E_GUEST_ALL=1); on the twin beside the guest, the
    rest. An id of the table that names no test of a module collected here is an error."""
    if not (GUEST or WITHOUT_GUEST_TABLE):
        return
    collected = {guest_table.case_id(item) for item in items}
    modules = {case.split("::")[0] for case in collected}
    missing = [case for case in guest_table.CASES if case.split("::")[0] in modules and case not in collected]
    if missing:
        raise pytest.UsageError(f"tests/wine/guest_table.py names tests that do not exist: {missing}")
    if GUEST and GUEST_ALL:
        return
    table = set(guest_table.CASES)
    keep = [item for item in items if (guest_table.case_id(item) in table) == GUEST]
    config.hook.pytest_deselected(items=[item for item in items if item not in keep])
    items[:] = keep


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
    guest = None
    if GUEST:
        # The guest's prepared win32 prefix, copied into the share; the guest booted here unless the run is already
        # inside tests/wine/guestvm.py.
        import guestvm
        try:
            prefix = guestvm.prepared_prefix(os.environ.get("ZELVOR_E2E_PREFIX", BUILD / "wineprefix-vm"))
            if not os.environ.get(guestvm.PORT_VARIABLE):
                guest = guestvm.Guest.boot()
                os.environ.update(guest.environment())
        except guestvm.GuestUnavailable as error:
            pytest.exit(f"the guest cannot run the PE32 stub: {error}", returncode=1)
    else:
        prefix = pathlib.Path(os.environ.get("ZELVOR_E2E_PREFIX", BUILD / "wineprefix-e2e"))
    try:
        w, stop = start_wine(prefix)
    except WineUnusable as error:
        if guest:
            guest.stop()
        pytest.exit(str(error), returncode=1)
    yield w
    stop()
    if guest:
        guest.stop()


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
