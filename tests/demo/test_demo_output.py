"""The demo as a newcomer runs it: from a clean build folder (a copy of the checkout without build/), it never stays
silent for more than 15 seconds, names each phase as it starts and ends with what the stub did.

The copy lies in build/demo-checkout of the checkout: at the same depth below a folder that holds its sources as the
checkout's own build trees, so that a compiler cache that hashes paths relative to the checkout (scripts/test.sh)
serves the copy's compilations too."""

import os
import pathlib
import selectors
import shutil
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
LONGEST_SILENCE = 15.0
PHASES = ["== packages (demo", "== architecture", "== configure", "== build", "== run"]


def copy_checkout(destination):
    """The tracked files as the work tree has them, without any build folder."""
    files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True, capture_output=True).stdout
    for name in files.decode().split("\0"):
        if not name:
            continue
        source = ROOT / name
        if not source.exists():
            continue
        target = destination / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


def run_timed(command, cwd, timeout):
    """Runs `command`, returning its exit code and its output lines with the time each arrived."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, PYTHONUNBUFFERED="1"))
    lines = []
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    start = time.monotonic()
    pending = b""
    while True:
        if time.monotonic() - start > timeout:
            process.kill()
            raise AssertionError(f"the demo took over {timeout} s")
        if not selector.select(timeout=1.0):
            continue
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        *complete, pending = pending.split(b"\n")
        now = time.monotonic() - start
        lines.extend((now, line.decode(errors="replace")) for line in complete)
    if pending:
        lines.append((time.monotonic() - start, pending.decode(errors="replace")))
    return process.wait(), lines, time.monotonic() - start


def test_demo_from_a_clean_build_folder_never_stays_silent():
    checkout = ROOT / "build" / "demo-checkout"
    shutil.rmtree(checkout, ignore_errors=True)
    copy_checkout(checkout)
    code, lines, total = run_timed(["scripts/demo.sh"], checkout, timeout=1800)
    transcript = "\n".join(f"{at:7.1f}  {text}" for at, text in lines)
    assert code == 0, transcript
    gaps = [(b[0] - a[0], a[1]) for a, b in zip([(0.0, "(start)")] + lines, lines + [(total, "(end)")])]
    longest, after = max(gaps)
    assert longest <= LONGEST_SILENCE, f"{longest:.1f} s silent after {after!r}\n{transcript}"
    texts = [text for _, text in lines]
    for phase in PHASES:
        assert any(text.startswith(phase) for text in texts), f"no phase line {phase!r}\n{transcript}"
    assert sum(1 for text in texts if text.startswith("== ") and ": done in " in text) >= len(PHASES), transcript
    assert any("exit code" in text for text in texts), transcript
    assert texts[-1].startswith("demo: done in "), transcript
