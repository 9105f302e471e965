"""Runs a Windows program under Wine in a scratch folder of its own (no Wine program runs with its current directory
inside the source tree), and once more when Wine failed before the program's first instruction (winestart.py); a
failure of the program itself is never retried. Exits with the program's exit code. With ZELVOR_WINE_START_REPORT
set, adds its count of starts to that file. ctest's Wine tests start their programs through it.

Usage: retry_start.py WINE PROGRAM [ARGUMENT...]"""

import os
import shutil
import subprocess
import sys
import tempfile

from winestart import ERRORS_ONLY, StartLog, start_failed


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.rsplit("\n", 1)[-1])
    command = argv[1:]
    env = dict(os.environ, WINEDEBUG=ERRORS_ONLY)
    log = StartLog()
    scratch = tempfile.mkdtemp(prefix="wine-test-")
    try:
        for attempt in (1, 2):
            log.starts += 1
            with tempfile.TemporaryFile() as err:
                code = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stderr=err, cwd=scratch).returncode
                err.seek(0)
                stderr = err.read().decode("utf-8", "replace")
            sys.stderr.write(stderr)
            if attempt == 1 and start_failed(stderr):
                log.record_retry(command[1], stderr)
                print(f"retried start: {log.retried[-1]}", file=sys.stderr)
                continue
            break
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    report = os.environ.get("ZELVOR_WINE_START_REPORT")
    if report:
        log.append_to(report)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
