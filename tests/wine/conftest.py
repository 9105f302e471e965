"""Fixtures of the end-to-end tests: one Wine prefix and display per session, a stub runner per test."""

import os
import pathlib
import shutil
import tempfile

import pytest

from e2e_arch import ARCH, MINGW, REASON, TWIN, WINE
from redirected_temp import temp_folders
from scratch_runner import scratch_runner
from winehost import BUILD, STUB, StubRunner, WineUnusable, removing_new_work_directories, start_wine


# What a test of the twin must not start: the 32-bit loader and test programs built for 32-bit Windows. Where the
# machine cannot run 32-bit code they fail anyway; where the twin is chosen by ZELVOR_E2E_ARCH=x64 on a machine that
# can, these stand-ins make them fail the same way, so that such a run proves what a 64-bit-only machine would.
THIRTY_TWO_BIT_COMMANDS = ("wine", "i686-w64-mingw32-gcc", "i686-w64-mingw32-g++")


def pytest_configure(config):
    if not TWIN:
        return
    shims = pathlib.Path(tempfile.mkdtemp(prefix="zelvor-twin-path-"))
    config.add_cleanup(lambda: shutil.rmtree(shims, ignore_errors=True))
    for name in THIRTY_TWO_BIT_COMMANDS:
        shim = shims / name
        shim.write_text(f"#!/bin/sh\necho '{name}: the end-to-end tests run the x86-64 twin: start Wine as {WINE} "
                        f"and build test programs with {MINGW}-g++' >&2\nexit 126\n")
        shim.chmod(0o755)
    os.environ["PATH"] = f"{shims}{os.pathsep}{os.environ['PATH']}"


def pytest_report_header(config):
    return f"end-to-end architecture: {ARCH or 'none'} ({REASON}); stub {STUB}"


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
