"""Wine's own start-up failures: telling a start that failed inside Wine before the program's first instruction from
a failure of the program, and counting the starts retried for it. The Wine host (winehost.py) and the wrapper that
ctest's Wine tests start their programs through (retry_start.py) share the rule."""

import pathlib
import re

# What Wine itself says when it gives up on a process before the program's first instruction: the shared user data
# or the first thread's block could not be mapped at their fixed addresses, or its own loader could not start.
_START_FAILURE = re.compile(r"failed to map the shared user data|virtual_alloc_first_teb|could not load ntdll"
                            r"|could not load kernel32\.dll|failed to initialize the Unix part|wine: could not exec")
# Wine's error channel on, every other channel off: the start-up errors above are printed, traces are not.
ERRORS_ONLY = "-all,err+all"


def start_failed(stderr):
    """Whether a process of a run failed inside Wine before its program's first instruction: the run's standard error
    (which the programs a run starts share) carries one of Wine's own start-up errors. Where the started program
    itself did not start, no exit code was read; where a program it started did not (the stub's setup, say), the
    exit code read is not the program's own doing either. A program that ran and then failed is never one."""
    return _START_FAILURE.search(stderr) is not None


class StartLog:
    """Counts the starts of Windows programs and the ones retried because Wine failed before the program ran."""

    def __init__(self):
        self.starts = 0
        self.retried = []  # one line per retried start: the program and Wine's words

    def record_retry(self, program, stderr):
        words = next((line.strip() for line in stderr.splitlines() if _START_FAILURE.search(line)), "")
        self.retried.append(f"{pathlib.PurePath(str(program)).name}: {words}")

    def summary(self):
        return f"Wine starts retried: {len(self.retried)} of {self.starts} (a start that failed before the program ran)"

    def append_to(self, report):
        """Adds "retried starts" as one line to the file `report` (scripts/test.sh sums the lines of its run)."""
        with open(report, "a", encoding="utf-8") as out:
            out.write(f"{len(self.retried)} {self.starts}\n")
