"""Where the tools' command-line tests find the programs, and how they run them: the Linux tools directly, the
Windows tools under 64-bit Wine (started with /usr/lib/wine/wine64 by name, in a prefix of scripts/wineprefix.sh
with a persistent server). Both run in the case's folder with the same relative paths, so that their outputs can be
compared byte for byte."""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from winestart import start_failed  # noqa: E402

WINE = "/usr/lib/wine/wine64"
LINUX_TOOLS = Path(os.environ.get("ZELVOR_LINUX_TOOLS", ROOT / "build" / "host" / "tools"))
WINDOWS_TOOLS = Path(os.environ.get("ZELVOR_WINDOWS_TOOLS", ROOT / "build" / "windows-tools" / "tools"))
WINDOWS_BUILD = WINDOWS_TOOLS.parent
TEMPLATE = Path(os.environ.get("ZELVOR_TEMPLATE", ROOT / "build" / "windows" / "bin" / "ZelvorInstallerTemplate.exe"))
TOOLS = ("pack", "stamp", "inspect")
# A line of Wine's own on a program's standard error: "0044:err:winediag:...", "wine: ...".
WINE_LINE = re.compile(rb"^(?:[0-9a-f]{4}:)?(?:err|fixme|warn|trace):|^wine:")


class Outcome:
    def __init__(self, code, stdout, stderr):
        self.code = code
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"exit {self.code}\nstdout: {self.stdout!r}\nstderr: {self.stderr!r}"


def _run(command, cwd, env, stdin=None, timeout=120):
    # Output through files: a helper process of Wine's may inherit a pipe and hold it open after the program ends.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        completed = subprocess.run(command, cwd=cwd, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                   stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return Outcome(completed.returncode, out.read(), err.read())


class LinuxTools:
    name = "linux"

    def program(self, tool):
        return LINUX_TOOLS / tool / f"zelvor-{tool}"

    def run(self, tool, args, cwd):
        return _run([str(self.program(tool)), *args], cwd, dict(os.environ))


class WindowsTools:
    name = "windows"

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="err+all,fixme-all", DISPLAY="", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def program(self, tool):
        return WINDOWS_TOOLS / tool / f"zelvor-{tool}.exe"

    def start(self, program, args, cwd, timeout=120):
        """Runs a Windows program; a start that failed inside Wine before the program ran is retried once."""
        for attempt in (1, 2):
            outcome = _run([WINE, str(program), *args], cwd, self.env, timeout=timeout)
            if attempt == 1 and start_failed(outcome.stderr.decode("utf-8", "replace")):
                continue
            # Wine's own complaints (err:) are not the program's; they are kept out of the comparison.
            outcome.stderr = b"".join(line for line in outcome.stderr.splitlines(keepends=True)
                                      if not WINE_LINE.match(line))
            return outcome
        return outcome

    def run(self, tool, args, cwd):
        return self.start(self.program(tool), args, cwd)

    def popen(self, program, args, cwd):
        return subprocess.Popen([WINE, str(program), *args], cwd=cwd, env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def spelling(text, folder):
    """Bytes of a tool's output with the spelling of paths made alike: the case's folder (a resolved path names it
    in full: /tmp/... on Linux, Z:\\tmp\\... under Wine) as WORK, and every backslash as a slash."""
    windows = ("Z:" + str(folder).replace("/", "\\")).encode()
    return text.replace(windows, b"WORK").replace(str(folder).encode(), b"WORK").replace(b"\\", b"/")


def make_prefix():
    prefix = WINDOWS_BUILD / "wineprefix"
    made = subprocess.run([str(ROOT / "scripts" / "wineprefix.sh"), str(prefix)], capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError(made.stderr)
    return prefix


def start_server(prefix, seconds=300):
    """A persistent Wine server for the session: each start then costs a process, not a server's start-up."""
    env = dict(os.environ, WINEPREFIX=str(prefix))
    subprocess.run(["wineserver", "-p" + str(seconds)], env=env, check=False)

    def stop():
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=60)

    return stop
