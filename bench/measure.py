"""What the benchmarks share: programs timed with their peak resident set (GNU time), and medians."""

import os
import statistics
import subprocess
import time

GNU_TIME = "/usr/bin/time"


def median(values):
    return statistics.median(values)


def spread(values, scale=1.0, digits=1):
    """The median and the range: "m (min–max)"."""
    return (f"{median(values) * scale:.{digits}f} ({min(values) * scale:.{digits}f}–"
            f"{max(values) * scale:.{digits}f})")


def with_peak(command, peak_file, fields):
    """The command started through GNU time, which writes `fields` of its rusage (`%M`: the peak resident set in
    KiB) to `peak_file`. A program started from this Python process directly begins in Python's memory, and the
    kernel keeps the largest resident set across exec, so its peak would read as at least Python's; GNU time starts
    it from its own small process."""
    return [GNU_TIME, "-f", fields, "-o", str(peak_file), *map(str, command)]


def read_peak(peak_file):
    """The fields GNU time wrote (its last line: a line before it tells how the program ended)."""
    fields = peak_file.read_text().splitlines()[-1].split()
    peak_file.unlink()
    return fields


def timed_native(command, cwd):
    """Runs a host program to its end: (seconds, peak resident set in KiB, CPU seconds in user and kernel mode),
    the last two taken by GNU time (see with_peak). A program that fails ends the benchmark."""
    peak_file = cwd / "peak-kib"
    start = time.perf_counter()
    process = subprocess.Popen(with_peak(command, peak_file, "%M %U %S"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
    _, status, _ = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    errors = process.stderr.read().decode("utf-8", "replace")
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{' '.join(map(str, command))}: exit code {code}: {errors.strip()}")
    peak, user, system = read_peak(peak_file)
    return seconds, int(peak), float(user) + float(system)
