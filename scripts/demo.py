"""The main job on the demo payload: runs the built stub under Wine and shows what it did."""

import os
import pathlib
import shutil
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from e2e_arch import TWIN  # noqa: E402
from winehost import BUILD, STUB, StubRunner, WineUnusable, start_wine  # noqa: E402


def show(title, result, runner, before):
    print(f"\n== {title}")
    after = [d for d in runner.work_directories() if d not in before]
    setup = result.runs("setup")
    updater = result.runs("updater")
    if setup:
        work_unix = runner.wine.unix_path(setup[0]["workingDirectory"])
        print(f"work directory     {setup[0]['workingDirectory']}")
        if work_unix.exists():
            files = [p for p in work_unix.rglob("*") if p.is_file()]
            print(f"extracted          {len(files)} files, {sum(p.stat().st_size for p in files):,} bytes")
        print(f"setup command line '{setup[0]['arguments']}'")
        print(f"setup started in   {setup[0]['workingDirectory']}")
    else:
        print("setup              not started")
    for record in updater:
        print(f"updater line       '{record['arguments']}'")
    if setup and not updater:
        print("updater            not started")
    for box in result.boxes:
        print(f"message box        [{box.caption}] '{box.text}'")
    print(f"work directory     {'remained: ' + after[0].name if after else 'removed (or never made)'}")
    print(f"exit code          {result.exit_code} (0x{result.exit_code:08x})")


def main():
    if not STUB.exists():
        sys.exit(f"no stub at {STUB}")
    kind = "the x86-64 twin (a test vehicle, never shipped)" if TWIN else "the PE32 stub"
    print(f"stub: {STUB} ({STUB.stat().st_size:,} bytes), {kind}")
    try:
        wine, stop = start_wine(BUILD / "wineprefix-demo")
    except WineUnusable as error:
        sys.exit(str(error))
    try:
        for leftover in wine.temp.glob("zis*"):
            shutil.rmtree(leftover, ignore_errors=True)
        with tempfile.TemporaryDirectory() as scratch:
            runner = StubRunner(wine, pathlib.Path(scratch))
            before = runner.work_directories()
            show("install with -tag=demo: the setup succeeds, the updater takes over",
                 runner.run("-tag=demo", setup_exit=0, updater_exit=0), runner, before)
            before = runner.work_directories()
            show("the setup reports a failure of its own (0x80004005)",
                 runner.run("-hidden", setup_exit=0x80004005), runner, before)
            before = runner.work_directories()
            show("an unrecognised switch after -hidden", runner.run("-hidden", "-bogus"), runner, before)
    finally:
        stop()


if __name__ == "__main__":
    main()
