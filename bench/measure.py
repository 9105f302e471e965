"""What the benchmarks share: programs timed with their peak resident set (GNU time), medians, and for the download
benchmarks (serve.py, edge.py) their stubs, their runs of wrk and their command line."""

import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
GNU_TIME = "/usr/bin/time"
# The download benchmarks' tag, and their numbers of connections.
TAG = "brand=ZLVR&lang=en&campaign=bench"
CONNECTIONS = (1, 16, 64)
# wrk's units (powers of 1024).
SCALE = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}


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


def download_stubs(folder):
    """A throwaway code-signing certificate in `folder` and the stubs a download benchmark sends whole, signed with it:
    (key, certificate, {"demo": the demo stub, "64 MiB": a stub with a 64 MiB payload}). Needs tests/serve on the
    path."""
    from nginxhost import DEMO_STUB, make_certificate, packed_stub, sign

    key, cert = make_certificate(folder)
    return key, cert, {
        "demo": sign(DEMO_STUB, folder / "demo.exe", key, cert),
        "64 MiB": sign(packed_stub(folder / "64.exe", 64 << 20, "bench-64"), folder / "64-signed.exe", key, cert),
    }


def run_wrk(url, connections, seconds, *options):
    """wrk's report of `connections` connections (on two threads at the most) asking for `url` for `seconds` s, with
    its `options`. A run that fails ends the benchmark."""
    command = ["wrk", "-t", str(min(connections, 2)), "-c", str(connections), "-d", f"{seconds}s", *options, url]
    run = subprocess.run(command, capture_output=True, text=True, timeout=seconds * 4 + 60)
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    return run.stdout


def wrk_bytes(report, pattern):
    """The amount `pattern` finds in wrk's report, in bytes: its first group the number, its second wrk's unit."""
    found = re.search(pattern, report)
    return float(found.group(1)) * SCALE[found.group(2)]


def arguments(plot):
    """The download benchmarks' command line: seconds per measurement, rounds, the results file and the plot
    (bench/`plot` by default)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--results", type=pathlib.Path, default=ROOT / "bench" / "RESULTS.md")
    parser.add_argument("--plot", type=pathlib.Path, default=ROOT / "bench" / plot)
    return parser


def keep_figures(figures, name):
    """Writes the raw figures to build/`name`, for a closer look; not kept in the tree."""
    path = ROOT / "build" / name
    path.parent.mkdir(exist_ok=True)
    path.write_text(json.dumps(figures, indent=1))


def pyplot():
    """matplotlib's pyplot, drawing into files only."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def label_axis(axis, x, y, title, log=False):
    """`axis` named, its y from 0 up, its x on a log scale with `log`."""
    if log:
        axis.set_xscale("log")
    axis.set_xlabel(x)
    axis.set_ylabel(y)
    axis.set_title(title)
    axis.set_ylim(bottom=0)


def throughput_axis(axis, title):
    """`axis` set for throughput against the number of connections."""
    label_axis(axis, "connections", "throughput (MiB/s)", title, log=True)


def save_plot(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=100)
