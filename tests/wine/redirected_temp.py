"""Pointing the prefix's %TEMP% and %TMP% at another folder for a few runs, and such folders themselves.

Wine builds the environment of a program started from Unix from the registry (HKCU\\Environment), and the
registry's TEMP and TMP win over the Unix environment (TEMP, TMP and WINETEMP are all overridden), so the
redirection writes those two values and puts the old ones back afterwards. Every later program of the prefix
sees the change at once: the persistent wineserver holds the registry."""

import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from e2e_arch import WINE
from winehost import capture

ENVIRONMENT_KEY = r"HKCU\Environment"
NAMES = ("TEMP", "TMP")
# Every folder made here lives below this one in drive_c; the fault tests remove it after each case.
FAULTS_ROOT = "zelvor-faults"


def read_value(wine, name):
    """(type, data) of a value of HKCU\\Environment, or None when it is not set."""
    out = capture([WINE, "reg", "query", ENVIRONMENT_KEY, "/v", name], wine.env)
    match = re.search(rf"^\s+{name}\s+(REG_\w+)\s+(.*?)\r?$", out, re.MULTILINE | re.IGNORECASE)
    return (match.group(1), match.group(2)) if match else None


def write_value(wine, name, value):
    if value is None:
        capture([WINE, "reg", "delete", ENVIRONMENT_KEY, "/v", name, "/f"], wine.env)
    else:
        kind, data = value
        capture([WINE, "reg", "add", ENVIRONMENT_KEY, "/v", name, "/t", kind, "/d", data, "/f"], wine.env)


def windows_path_in_drive_c(wine, unix_path):
    """C:\\... for a path inside the prefix's drive_c, whether it exists or not and however long it is
    (winepath cannot be asked about long paths that do not exist)."""
    relative = pathlib.Path(unix_path).relative_to(wine.drive_c)
    return "C:\\" + "\\".join(relative.parts)


@contextlib.contextmanager
def redirected_temp(wine, windows_path):
    """While the block runs, GetTempPathW of every new program of the prefix gives `windows_path` (with a
    trailing backslash added by the platform). The old values come back on every way out."""
    saved = {name: read_value(wine, name) for name in NAMES}
    try:
        for name in NAMES:
            write_value(wine, name, ("REG_SZ", windows_path))
        yield windows_path
    finally:
        for name in NAMES:
            write_value(wine, name, saved[name])


def tick_digits():
    """Hexadecimal digits of the tick count a program would read now: Wine's GetTickCount counts the
    milliseconds of the host's monotonic clock."""
    return len(f"{int(time.monotonic() * 1000):x}")


class TempFolder:
    """A folder inside the prefix's drive_c that stands in as %TEMP%: its two paths, the work directories in
    it, and whether a run changed it at all."""

    def __init__(self, wine, *parts):
        self.wine = wine
        self.unix = wine.drive_c / FAULTS_ROOT / pathlib.Path(*parts)
        self.windows = windows_path_in_drive_c(wine, self.unix)
        self._before = None

    def make(self):
        self.unix.mkdir(parents=True, exist_ok=True)
        return self

    def redirect(self):
        return redirected_temp(self.wine, self.windows)

    def work_directories(self):
        if not self.unix.is_dir():
            return []
        return sorted(p for p in self.unix.iterdir() if p.name.startswith("zis") and p.is_dir())

    def _state(self):
        if not self.unix.is_dir():
            return None
        return os.stat(self.unix).st_mtime_ns, sorted(os.listdir(self.unix))

    def mark(self):
        """Remembers the folder as it is now; `untouched` then tells whether anything was made in it since,
        even if it was removed again (making and removing an entry changes the folder's time)."""
        self._before = self._state()
        return self

    def untouched(self):
        return self._state() == self._before


def long_temp_folder(wine, length):
    """A TempFolder whose Windows path has `length` - 1 characters, so that GetTempPathW gives `length` with
    its trailing backslash. Made of folders of at most 100 characters."""
    base = TempFolder(wine, "long")
    remaining = length - 1 - len(base.windows)
    parts = []
    while remaining > 0:
        size = min(remaining - 1, 100)  # the backslash before each part counts too
        if remaining - 1 - size == 1:
            size -= 1  # never leave room for an empty part
        parts.append("l" * size)
        remaining -= size + 1
    folder = TempFolder(wine, "long", *parts)
    assert len(folder.windows) == length - 1, (len(folder.windows), length)
    return folder


@contextlib.contextmanager
def mounted_tmpfs(path, options):
    """A tmpfs mounted on `path` for the block (mounting needs root: the test is skipped without it)."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs on {path} here: {done.stderr.strip()}")
    try:
        yield path
    finally:
        if subprocess.run(["umount", str(path)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(path)], capture_output=True)


@contextlib.contextmanager
def immutable(path):
    """`path` made immutable for the block: not even root may create anything in it (needs chattr support)."""
    done = subprocess.run(["chattr", "+i", str(path)], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot make {path} immutable here: {done.stderr.strip()}")
    try:
        yield path
    finally:
        subprocess.run(["chattr", "-i", str(path)], capture_output=True)


def remove_faults_root(wine):
    shutil.rmtree(wine.drive_c / FAULTS_ROOT, ignore_errors=True)


def temp_folders(wine):
    """Body of a fixture: gives a maker of TempFolders below drive_c\\zelvor-faults, and removes the whole tree
    after the test."""
    remove_faults_root(wine)
    yield lambda *parts: TempFolder(wine, *parts)
    remove_faults_root(wine)


def run_in(folder, runner, *args, **kwargs):
    """One run of a StubRunner with `folder` as %TEMP%, the folder marked just before."""
    folder.mark()
    with folder.redirect():
        return runner.run(*args, **kwargs)
