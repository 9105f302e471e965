"""Measures how often a Wine start fails before the program runs, on this machine: starts a program many times,
one after the other, through the one Wine host, and reports the starts that the host had to retry, with Wine's words.

--kind direct (the default): each run is one start of a small console program of the tests (StartSwappedStub.exe
without arguments, which prints its usage and exits with 2): the cheapest start there is.
--kind stub: each run starts the stub under test as the end-to-end tests do (RunAndReport, which starts the stub,
after a winepath start); the stub is given an unknown switch, so that it ends at once with 87 and shows no box. Only
RunAndReport's start is counted; a failure of the others shows as a run that failed otherwise.

Usage: python3 tests/wine/measure_starts.py [--runs N] [--kind direct|stub] [--prefix DIR]   (nice it: it takes a
while)"""

import argparse
import pathlib
import sys
import tempfile
import time

from e2e_arch import ARCH, REASON
from winehost import BUILD, STARTS, STUB, WineUnusable, built_program, start_wine

UNKNOWN_SWITCH_EXIT = 87
USAGE_EXIT = 2


def run_once(wine, kind):
    """One run; gives a description of what went wrong, or None."""
    if kind == "stub":
        exit_code, _, _ = wine.run(STUB, ["-hidden", "-unknown"])
        return None if exit_code == UNKNOWN_SWITCH_EXIT else f"exit code {exit_code:#x}"
    done = wine.run_direct(built_program("StartSwappedStub.exe"))
    if done.returncode == USAGE_EXIT and done.stdout.startswith("usage:"):
        return None
    return f"exit status {done.returncode}: {done.stdout.strip()[:100]!r} {done.stderr.strip()[-300:]!r}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--kind", choices=("direct", "stub"), default="direct")
    parser.add_argument("--prefix", type=pathlib.Path, default=BUILD / "wineprefix-starts")
    args = parser.parse_args()
    if ARCH is None:
        sys.exit(REASON)
    print(f"end-to-end architecture: {ARCH} ({REASON}); stub {STUB}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zelvor-starts-") as scratch:
        try:
            wine, stop = start_wine(args.prefix, scratch=scratch)
        except WineUnusable as error:
            sys.exit(str(error))
        other_failures = []
        began = time.monotonic()
        try:
            for run in range(1, args.runs + 1):
                try:
                    failure = run_once(wine, args.kind)
                except AssertionError as error:
                    failure = str(error)[:300]
                if failure:
                    other_failures.append(f"run {run}: {failure}")
                if run % 100 == 0:
                    print(f"{run} runs, {time.monotonic() - began:.0f} s; {STARTS.summary()}", flush=True)
        finally:
            stop()
    for line in STARTS.retried:
        print(f"retried: {line}")
    for line in other_failures:
        print(f"failed: {line}")
    print(f"runs ({args.kind}): {args.runs} in {time.monotonic() - began:.0f} s; {STARTS.summary()}; runs failed "
          f"otherwise: {len(other_failures)}")


if __name__ == "__main__":
    main()
