"""The one Wine host of the end-to-end tests, the demo and the benchmark: a prefix with a persistent server, a private
X display for the boxes, Wine's desktop process, starting a program and reading its exit code, and closing the boxes
it shows (recording their text and a screenshot); and a runner that starts the stub and reads what the child programs
logged.

A run in which a start failed inside Wine before the program's first instruction (Wine's own start-up error, such as
"failed to map the shared user data", on the run's standard error: the program started no instruction and gave no
exit code, or a program it started did not run) is retried once and counted in STARTS; a failure of the program
itself is never retried."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

from e2e_arch import GUEST, WINDOWS_BUILD, WINE
from winestart import ERRORS_ONLY, StartLog, start_failed

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Under emulation in the guest every program runs many times slower: its time limits are this many times longer.
SLOWDOWN = float(os.environ.get("ZELVOR_GUEST_SLOWDOWN", "4")) if GUEST else 1
BUILD = pathlib.Path(os.environ.get("ZELVOR_WINDOWS_BUILD", WINDOWS_BUILD))
STUB = BUILD / "bin" / "ZelvorInstaller.exe"
DEMO_LIST = BUILD / "payload-demo" / "payload.tsv"
ARTIFACTS = ROOT / "artifacts" / "wine"
HOST_TOOLS = BUILD / "host-tools" / "bin"
TEST_PROGRAMS = BUILD / "bin"


def built_program(name):
    """A Windows program of the tests (tests/wine/CMakeLists.txt), built by the Windows tree under test."""
    path = TEST_PROGRAMS / name
    if not path.exists():
        raise AssertionError(f"no {path}: build the {BUILD.name} preset first (cmake --build --preset {BUILD.name})")
    return path


RUN_AND_REPORT = TEST_PROGRAMS / "RunAndReport.exe"


def capture(command, env, timeout=120, cwd=None):
    """Runs a short command of Wine's (reg, cmd, winepath) and gives its stdout. Output goes through files, not
    pipes: Wine's helper processes (services, explorer) inherit the handles and would keep a pipe open long after
    the end. Wine's errors stay on, so that a start that failed inside Wine is retried once, as a program's is: a
    `reg query` that never ran would otherwise read as a value that is not set."""
    run_env = dict(env, WINEDEBUG=ERRORS_ONLY)
    timeout *= SLOWDOWN
    for attempt in (1, 2):
        STARTS.starts += 1
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            subprocess.run(command, env=run_env, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout,
                           cwd=cwd)
            out.seek(0)
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace")
            if attempt == 1 and start_failed(stderr):
                STARTS.record_retry(command[1] if len(command) > 1 else command[0], stderr)
                continue
            return out.read().decode("utf-8", "replace")


def wine_env(prefix, display):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display or "")
    for name in list(env):
        if name.startswith("ZELVOR_") and name != "ZELVOR_WINDOWS_BUILD":
            del env[name]
    return env


# Every start of the process: read by the pytest summary, written to ZELVOR_WINE_START_REPORT for scripts/test.sh.
STARTS = StartLog()


class Box:
    def __init__(self, caption, text, screenshot):
        self.caption = caption
        self.text = text
        self.screenshot = screenshot

    def __repr__(self):
        return f"Box({self.caption!r}, {self.text!r})"


class Result:
    def __init__(self, exit_code, boxes, log, stderr):
        self.exit_code = exit_code
        self.boxes = boxes
        self.log = log
        self.stderr = stderr

    def runs(self, program=None):
        return [r for r in self.log if program is None or r["program"] == program]


def parse_child_log(path):
    """Records of the child programs: key=value lines, a blank line after each record."""
    if not path.exists():
        return []
    records, current = [], {}
    for line in path.read_text(encoding="utf-8").split("\n"):
        if not line:
            if current:
                records.append(current)
                current = {}
            continue
        key, _, value = line.partition("=")
        current[key] = re.sub(r"%(25|0D|0A)", lambda m: {"25": "%", "0D": "\r", "0A": "\n"}[m.group(1)], value)
    if current:
        records.append(current)
    return records


# MSGBOX_OnInit traces carry the box's caption and text as Wine's debugstr, L"..." with C escapes.
_MSGBOX_TRACE = re.compile(r'L"((?:[^"\\]|\\.)*)"')


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "n":
                out.append("\n"); i += 2; continue
            if n == "r":
                out.append("\r"); i += 2; continue
            if n == "t":
                out.append("\t"); i += 2; continue
            # Wine writes other characters as a backslash and four hex digits.
            m = re.match(r"[0-9a-fA-F]{4}", text[i + 1:])
            if m:
                out.append(chr(int(m.group(0), 16))); i += 5; continue
            if n == "x" or n == "u":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
                if m:
                    out.append(chr(int(m.group(0), 16))); i += 2 + len(m.group(0)); continue
            out.append(n); i += 2; continue
        out.append(c); i += 1
    return "".join(out)


def boxes_from_trace(stderr):
    """(caption, text) of each message box from WINEDEBUG=+msgbox output."""
    found = []
    for line in stderr.splitlines():
        if "MSGBOX_OnInit" not in line:
            continue
        strings = [_unescape(s) for s in _MSGBOX_TRACE.findall(line)]
        found.append(strings)
    return found


class Wine:
    """A started Wine: `loader` starts programs (WINE, or a loader by name), `scratch` is the folder they start in."""

    def __init__(self, prefix, display, loader=WINE, scratch=None):
        self.prefix = prefix
        self.display = display
        self.loader = loader
        self.env = wine_env(prefix, display)
        # Programs start in a folder of their own: never in the repository, whatever they do to their
        # current directory.
        self.scratch = pathlib.Path(scratch or tempfile.mkdtemp(prefix="zelvor-wine-cwd-"))
        self.temp_windows = self.windows_env("TEMP")
        self.temp = self.unix_path(self.temp_windows)
        self.drive_c = prefix / "drive_c"

    def command(self, program, *args):
        """The Unix command that starts a Windows program under this Wine."""
        return [self.loader, str(program), *[str(a) for a in args]]

    def capture(self, command_args):
        """Standard output of a short command of Wine's (cmd, reg, winepath), as capture() gives it."""
        return capture([self.loader, *command_args], self.env, cwd=self.scratch)

    def windows_env(self, name):
        return self.capture(["cmd", "/c", f"echo %{name}%"]).strip()

    def unix_path(self, windows_path):
        if GUEST and re.match(r"^[CcZz]:\\", windows_path):
            return self._mapped_unix_path(windows_path)
        return pathlib.Path(self.capture(["winepath", "-u", windows_path]).strip())

    def windows_path(self, unix_path):
        if GUEST and pathlib.PurePosixPath(unix_path).is_absolute():
            return self._mapped_windows_path(unix_path)
        return self.capture(["winepath", "-w", str(unix_path)]).strip()

    # In the guest a start of Wine takes seconds, not milliseconds: paths on the two drives every prefix has (C: its
    # drive_c, Z: the root) are translated here as winepath would, without starting it.
    def _mapped_windows_path(self, unix_path):
        path = pathlib.PurePosixPath(os.path.normpath(str(unix_path)))
        drive_c = pathlib.PurePosixPath(os.path.normpath(str(self.prefix / "drive_c")))
        if path == drive_c or drive_c in path.parents:
            return "C:\\" + "\\".join(path.relative_to(drive_c).parts)
        return "Z:" + str(path).replace("/", "\\")

    def _mapped_unix_path(self, windows_path):
        drive, rest = windows_path[0].lower(), [p for p in windows_path[3:].split("\\") if p]
        return pathlib.Path(self.prefix / "drive_c" if drive == "c" else "/", *rest)

    def set_version(self, executable_name, version):
        """Makes Wine report `version` (winxp, vista, win7, win2003, win8, win10) to one program only."""
        key = rf"HKCU\Software\Wine\AppDefaults\{executable_name}"
        if version is None:
            self.capture(["reg", "delete", key, "/f"])
        else:
            self.capture(["reg", "add", key, "/v", "Version", "/d", version, "/f"])

    def visible_windows(self):
        if not self.display:
            return []
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                             env=self.env, capture_output=True, text=True)
        return [w for w in out.stdout.split()]

    def window_name(self, window):
        out = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True, text=True)
        return out.stdout.strip()

    def run(self, executable, args=(), env=None, timeout=240, screenshot_name=None, cwd=None, on_box=None):
        """Runs a Windows program to its end; any box it shows is recorded and closed with Return.
        `on_box(window)`, when given, is called for each box while it is still open. Gives (exit code, boxes,
        standard error)."""
        run_env = dict(self.env)
        run_env["WINEDEBUG"] = "+msgbox"
        if env:
            run_env.update(env)
        # Through RunAndReport, which prints the whole 32-bit exit code. The program's command line is
        # exactly its quoted path, a space and the tail: `args` joined by single spaces, as given.
        timeout *= SLOWDOWN
        tail = " ".join(args)
        run_env["ZELVOR_RUN_COMMAND_LINE"] = f'"{self.windows_path(executable)}"' + (f" {tail}" if tail else "")
        for attempt in (1, 2):
            STARTS.starts += 1
            stdout, stderr, boxes_seen = self._run_closing_boxes(executable, args, run_env, timeout, screenshot_name,
                                                                 cwd, on_box)
            match = re.search(r"exit-code 0x([0-9a-f]{8})", stdout)
            if attempt == 1 and start_failed(stderr):
                STARTS.record_retry(executable, stderr)
                continue
            break
        if not match:
            raise AssertionError(f"no exit code from {executable} {args}: {stdout!r} {stderr[-2000:]!r}")
        exit_code = int(match.group(1), 16)
        traced = boxes_from_trace(stderr)
        boxes = []
        for i, (caption, shot) in enumerate(boxes_seen):
            strings = traced[i] if i < len(traced) else []
            text = strings[0] if strings else None
            boxes.append(Box(strings[1] if len(strings) > 1 else caption, text, shot))
        return exit_code, boxes, stderr

    def _run_closing_boxes(self, executable, args, run_env, timeout, screenshot_name, cwd, on_box):
        """One start of RunAndReport for `executable`: (stdout, stderr, [(caption, screenshot)] of the boxes)."""
        with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
            proc = subprocess.Popen(self.command(RUN_AND_REPORT), env=run_env, stdin=subprocess.DEVNULL,
                                    stdout=out_file, stderr=err_file, cwd=cwd or self.scratch)
            boxes_seen = []
            handled = set()
            deadline = time.monotonic() + timeout
            while proc.poll() is None:
                if time.monotonic() > deadline:
                    proc.kill()
                    raise AssertionError(f"{executable} {args} did not end within {timeout} s")
                windows = [w for w in self.visible_windows() if w not in handled]
                if windows:
                    # One box may show as several X windows (frame and client): take it once, close it with
                    # Return, and wait until it is gone.
                    window = windows[0]
                    caption = self.window_name(window)
                    time.sleep(0.3)  # let the box draw before the picture
                    shot = None
                    if screenshot_name:
                        ARTIFACTS.mkdir(parents=True, exist_ok=True)
                        shot = ARTIFACTS / f"{screenshot_name}-{len(boxes_seen)}.png"
                        subprocess.run(["import", "-window", "root", str(shot)], env=self.env, capture_output=True)
                    boxes_seen.append((caption, shot))
                    handled.update(windows)
                    if on_box is not None:
                        on_box(window)
                    subprocess.run(["xdotool", "key", "--window", window, "Return"], env=self.env,
                                   capture_output=True)
                    for _ in range(50):
                        if not set(self.visible_windows()) & set(windows):
                            break
                        time.sleep(0.1)
                time.sleep(0.1)
            out_file.seek(0)
            err_file.seek(0)
            return (out_file.read().decode("utf-8", "replace"), err_file.read().decode("utf-8", "replace"),
                    boxes_seen)

    def run_direct(self, program, *args, env=None, cwd=None, timeout=240):
        """Starts a console program directly (not through RunAndReport) and waits for it: a CompletedProcess with
        text output. Wine's errors stay on (WINEDEBUG -all,err+all unless `env` says otherwise), so that a start
        that failed inside Wine is told apart from the program's own failure, and retried once."""
        run_env = dict(self.env, WINEDEBUG="-all,err+all")
        run_env.update(env or {})
        timeout *= SLOWDOWN
        for attempt in (1, 2):
            STARTS.starts += 1
            done = subprocess.run(self.command(program, *args), env=run_env, cwd=cwd or self.scratch,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                  timeout=timeout)
            if attempt == 1 and start_failed(done.stderr):
                STARTS.record_retry(program, done.stderr)
                continue
            return done

    def hold_desktop(self, holder, seconds=3600):
        """Keeps Wine's desktop process alive, as a Windows desktop always is: without a holder, Wine ends it about a
        second after the last windowed program and starts it again (a few hundred ms) for the next program that makes
        a window. `holder` is a program that makes a window and waits for the milliseconds on its command line
        (bench/win/BenchDesktop.cpp); it ends with the server."""
        subprocess.Popen(self.command(holder, seconds * 1000), env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.scratch)
        time.sleep(3)


class WineUnusable(Exception):
    """Wine cannot be used here; the message is one line naming the cause and what fixes it."""


def free_display(after=89):
    """A display number above `after` that no X server of this machine holds now."""
    return next(n for n in range(after + 1, 250) if not pathlib.Path(f"/tmp/.X11-unix/X{n}").exists()
                and not pathlib.Path(f"/tmp/.X{n}-lock").exists())


def start_xvfb(attempts=10):
    """A private Xvfb display: (process, ":N"). Two hosts starting at once (steps of the test command side by side)
    can pick the same free number; Xvfb takes a display's lock file atomically and the one that finds it taken ends
    at once, so that one tries the next number."""
    number = 89
    for _ in range(attempts):
        number = free_display(number)
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if xvfb.poll() is None:
            return xvfb, f":{number}"
    raise WineUnusable(f"Xvfb did not start on any of {attempts} free display numbers (the last :{number})")


def start_wine(prefix, loader=WINE, scratch=None, server_seconds=120, fresh_server=False):
    """Makes or reuses the prefix, starts a private Xvfb display and a persistent server (ending `server_seconds`
    after its last program; with `fresh_server`, any server of the prefix is ended first); gives (Wine, stop).
    Raises WineUnusable, in one line, when Wine cannot be used."""
    made = subprocess.run([str(ROOT / "scripts" / "wineprefix.sh"), str(prefix)], capture_output=True, text=True,
                          cwd=scratch)
    if made.returncode != 0:
        raise WineUnusable(made.stderr.strip().splitlines()[-1] if made.stderr.strip() else
                           f"scripts/wineprefix.sh {prefix} failed with exit status {made.returncode}")
    display = None
    xvfb = None
    if shutil.which("Xvfb") and shutil.which("xdotool"):
        xvfb, display = start_xvfb()
    env = wine_env(prefix, display)
    if fresh_server:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True)
    # A persistent server, started first and detached from our pipes: every later start is quick, and no
    # server spawned by a short command holds that command's output open.
    subprocess.Popen(["wineserver", "-p", str(server_seconds)], env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
    time.sleep(0.5)
    # Wine's own helper processes start with the first program; start them here, away from any pipe.
    subprocess.run([loader, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300 * SLOWDOWN, cwd=scratch)

    def stop():
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()

    w = Wine(prefix, display, loader=loader, scratch=scratch)
    if not w.temp_windows or w.drive_c.resolve() not in w.temp.resolve().parents:
        stop()
        raise WineUnusable(f"the prefix's %TEMP% ({w.temp_windows!r} -> {str(w.temp)!r}) is not in {w.drive_c}")
    return w, stop


class StubRunner:
    """Runs a stub and gives the exit code, the boxes, the children's records and the work directories."""

    def __init__(self, wine, tmp_path, stub=STUB):
        self.wine = wine
        self.stub = stub
        self.log_unix = tmp_path / "children.log"
        self.log_windows = wine.windows_path(self.log_unix)

    def work_directories(self):
        return sorted(p for p in self.wine.temp.glob("zis*") if p.is_dir())

    def run(self, *args, setup_exit=None, updater_exit=None, setup_delay_ms=None, updater_delay_ms=None,
            env=None, screenshot_name=None, timeout=240):
        run_env = {"ZELVOR_CHILD_LOG": self.log_windows}
        for name, value in (("ZELVOR_SETUP_EXIT", setup_exit), ("ZELVOR_UPDATER_EXIT", updater_exit),
                            ("ZELVOR_SETUP_DELAY_MS", setup_delay_ms),
                            ("ZELVOR_UPDATER_DELAY_MS", updater_delay_ms)):
            if value is not None:
                run_env[name] = hex(value) if isinstance(value, int) and name.endswith("EXIT") else str(value)
        if env:
            run_env.update(env)
        if self.log_unix.exists():
            self.log_unix.unlink()
        exit_code, boxes, stderr = self.wine.run(self.stub, args, env=run_env, timeout=timeout,
                                                 screenshot_name=screenshot_name)
        return Result(exit_code, boxes, parse_child_log(self.log_unix), stderr)


def removing_new_work_directories(runner):
    """Yields the runner; afterwards removes the work directories its test kept, so that the next test starts
    from a clean %TEMP%."""
    before = set(runner.work_directories())
    yield runner
    for directory in set(runner.work_directories()) - before:
        shutil.rmtree(directory, ignore_errors=True)
