"""Fixtures of the end-to-end tests: one Wine prefix and display per session, a stub runner per test."""

import os
import pathlib

import pytest

from redirected_temp import temp_folders
from scratch_runner import scratch_runner
from winehost import BUILD, STUB, StubRunner, removing_new_work_directories, start_wine


@pytest.fixture(scope="session")
def wine():
    if not STUB.exists():
        pytest.fail(f"no stub at {STUB}: build the windows preset first")
    prefix = pathlib.Path(os.environ.get("ZELVOR_E2E_PREFIX", BUILD / "wineprefix-e2e"))
    w, stop = start_wine(prefix)
    yield w
    stop()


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
