"""Side-by-side benchmark of the install stub under Wine, with four payload shapes (bench/payloads.py): the floor
(start a setup, wait), the limits (the floor plus writing the payload files from uncompressed resources, with the
stub's window, manifest and shell calls, with and without deleting them), the stub itself, and NSIS installers doing
the same job; the anonymous memory of the stub while its setup runs; file sizes; the native install-tag benchmark;
a plot of time and memory against the payload's size. Run through bench/run.sh, which builds the programs (one
Windows tree per shape) and pins this script (and so Wine) to one CPU. The host tools are measured by
bench/tools.py."""

import argparse
import datetime
import json
import os
import pathlib
import platform
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "wine"))
import payloads  # noqa: E402  (bench/payloads.py: the payload shapes)
# The one Wine host of the tests. Which programs run (the PE32 ones or their x86-64 twins) is decided once, by
# scripts/e2e-arch.sh (bench/run.sh passes its answer in ZELVOR_E2E_ARCH); LOADER is the loader itself, by name, so
# that no shell wrapper is timed.
from e2e_arch import ARCH, LOADER, REASON  # noqa: E402
from winehost import WineUnusable, start_wine  # noqa: E402
from measure import median, read_peak, spread, with_peak  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
QUIET_EXIT = "0x80420061"  # the setup's exit code after which the stub deletes its folder and ends quietly
ANALYSIS_MARKER = "<!-- analysis: kept by bench/run.sh -->"
# NSIS makes 32-bit installers only: where the machine cannot run 32-bit code they cannot be measured.
NSIS_NAMES = ("NSIS stored", "NSIS zlib")


# ---------------------------------------------------------------------------------------------------------------
# Portable executable sizes


def pe_sizes(inspect, path):
    """The size figures of an executable, from zelvor-inspect's JSON page: the file, where its sections end (anything
    after is appended data: an installer's archive, a signature), the resource section, the RT_RCDATA bytes and each
    section's size in the file."""
    result = subprocess.run([str(inspect), "--json", str(path)], capture_output=True, text=True)
    if not result.stdout.strip():
        raise ValueError(f"{path}: zelvor-inspect --json gave no page: {result.stderr.strip()}")
    page = json.loads(result.stdout)
    sections = page["sections"]
    return {"size": page["size"],
            "image_end": max(s["fileOffset"] + s["fileSize"] for s in sections),
            "rsrc": next((s["fileSize"] for s in sections if s["name"] == ".rsrc"), 0),
            "rcdata": sum(r["bytes"] for r in page["resources"] if r["typeName"] == "RT_RCDATA"),
            "sections": [(s["name"], s["fileSize"]) for s in sections]}


# ---------------------------------------------------------------------------------------------------------------
# Wine


def timed(wine, executable, args, env=None):
    """Runs a program under `wine` (a winehost.Wine) to its end: (seconds, exit code, peak resident set in KiB of
    the Wine process). The peak is the process's own, taken by GNU time (see with_peak): Wine starts a child program
    through a double fork, so the child is not one of the measured process's waited-for descendants and its memory
    is not counted."""
    run_env = dict(wine.env)
    if env:
        run_env.update(env)
    peak_file = wine.scratch.parent / "wine-peak-kib"
    start = time.perf_counter()
    process = subprocess.Popen(with_peak(wine.command(executable, *args), peak_file, "%M"), env=run_env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               cwd=wine.scratch)
    _, status, _ = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, process.returncode, int(read_peak(peak_file)[0])


def sampled(wine, executable, args, env, setup_log, setup_window):
    """Runs a program under `wine` to its end, reading its /proc status every few milliseconds (not a timed run):
    (exit code, peak RssAnon in KiB over the run, peak RssAnon in KiB while the setup runs). The setup writes
    `setup_log` when it starts and then waits; the samples taken in the `setup_window` seconds after the log
    appears are the ones taken while it runs. Wine's process is the program's own: the loader execs into it."""
    run_env = dict(wine.env)
    run_env.update(env)
    if setup_log.exists():
        setup_log.unlink()
    process = subprocess.Popen(wine.command(executable, *args), env=run_env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=wine.scratch)
    status_path = pathlib.Path(f"/proc/{process.pid}/status")
    peak = 0
    during_setup = 0
    setup_seen = None
    while True:
        pid, status, _ = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        try:
            anon = int(re.search(r"^RssAnon:\s+(\d+)", status_path.read_text(), re.M).group(1))
        except (OSError, AttributeError):
            anon = 0
        peak = max(peak, anon)
        now = time.monotonic()
        if setup_seen is None and setup_log.exists():
            setup_seen = now
        if setup_seen is not None and now - setup_seen <= setup_window:
            during_setup = max(during_setup, anon)
        time.sleep(0.005)
    return os.waitstatus_to_exitcode(status), peak, during_setup if setup_seen is not None else None


# ---------------------------------------------------------------------------------------------------------------
# NSIS peers


def read_payload_list(path):
    base = path.parent
    entries = []
    for line in path.read_text(encoding="utf-8").splitlines():
        m = re.match(r"^([^#\t][^\t]*)\t(.+)$", line)
        if m:
            file = pathlib.Path(m.group(2).rstrip("\r"))
            entries.append((m.group(1), file if file.is_absolute() else base / file))
    return entries


def make_nsis(entries, out, compressed):
    """An NSIS installer that does the stub's job: a fresh folder under %TEMP%, the files, the setup run from
    there and waited for, the folder removed. Stored, or zlib-compressed (NSIS's default compressor)."""
    lines = ["Unicode true", "Name \"ZelvorBench\"", f"OutFile \"{out}\"", "RequestExecutionLevel user",
             "SilentInstall silent", "SetCompressor zlib" if compressed else "SetCompress off",
             "Section", "  GetTempFileName $0", "  Delete $0", "  CreateDirectory $0"]
    current = None
    setup = None
    for name, file in entries:
        folder, _, leaf = name.rpartition("\\")
        folder = "" if folder in ("", ".") else folder
        if folder != current:
            lines.append(f"  SetOutPath \"$0{chr(92) + folder if folder else ''}\"")
            current = folder
        lines.append(f"  File \"/oname={leaf}\" \"{file}\"")
        if leaf == "ZelvorUpdaterSetup.exe":
            setup = "$0\\" + name
    if setup is None:
        raise ValueError("payload without ZelvorUpdaterSetup.exe")
    lines += ["  SetOutPath $0", f"  ExecWait '\"{setup}\" -install -silent ' $1", "  SetOutPath $TEMP",
              "  RMDir /r $0", "SectionEnd", ""]
    script = out.with_suffix(".nsi")
    text = "\n".join(lines)
    # Made again only when the script or a payload file changed: a stored 512 MiB installer takes a while.
    newest = max(file.stat().st_mtime for _, file in entries)
    if (out.exists() and script.exists() and script.read_text(encoding="utf-8") == text
            and out.stat().st_mtime > newest):
        return out
    script.write_text(text, encoding="utf-8")
    subprocess.run(["makensis", "-V1", str(script)], check=True)
    return out


# ---------------------------------------------------------------------------------------------------------------
# The run


def machine_description():
    model = "unknown CPU"
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = ""
    try:
        kib = int(re.search(r"MemTotal:\s+(\d+)", pathlib.Path("/proc/meminfo").read_text()).group(1))
        memory = f", {kib / 1048576:.0f} GiB"
    except (OSError, AttributeError):
        pass
    wine = subprocess.run([LOADER, "--version"], capture_output=True, text=True).stdout.strip()
    return f"{model}, {os.cpu_count()} CPUs{memory}; {platform.system()} {platform.release()}; {wine}"


def affinity():
    try:
        return ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    except AttributeError:
        return "?"


def run_native(host_binary, scratch):
    """The install-tag benchmark (Google Benchmark), as JSON; None when it is not built."""
    if host_binary is None or not host_binary.exists():
        return None
    out = scratch / "tag_lookup.json"
    # Medians of repetitions: single nanosecond timings move with the machine's load.
    subprocess.run([str(host_binary), f"--benchmark_out={out}", "--benchmark_out_format=json",
                    "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true"], check=True,
                   stdout=subprocess.DEVNULL, cwd=scratch)
    return json.loads(out.read_text())


class ShapeRun:
    """One payload shape: its programs, its payload, and what was measured with it."""

    def __init__(self, name, tree, payload_list):
        self.name = name
        self.tree = tree
        self.payload_list = payload_list
        self.entries = read_payload_list(payload_list)
        self.bytes = sum(file.stat().st_size for _, file in self.entries)
        self.build_seconds = None
        seconds_file = tree / "bench-build-seconds"
        if seconds_file.exists():
            self.build_seconds = float(seconds_file.read_text())
        self.times = {}
        self.memory = {}
        self.anon = {}  # program: [(peak RssAnon KiB, RssAnon KiB while the setup runs)]

    @property
    def files(self):
        return len(self.entries)

    @property
    def mib(self):
        return self.bytes / 1048576

    def program(self, name):
        return self.tree / "bin" / name

    def to_json(self):
        return {"name": self.name, "tree": str(self.tree), "payload_list": str(self.payload_list),
                "bytes": self.bytes, "files": self.files, "build_seconds": self.build_seconds, "times": self.times,
                "memory": self.memory, "anon": self.anon}

    @classmethod
    def from_json(cls, data):
        run = cls.__new__(cls)
        run.name = data["name"]
        run.tree = pathlib.Path(data["tree"])
        run.payload_list = pathlib.Path(data["payload_list"])
        run.entries = [None] * data["files"]
        run.bytes = data["bytes"]
        run.build_seconds = data["build_seconds"]
        run.times = data["times"]
        run.memory = data["memory"]
        run.anon = data["anon"]
        return run


# Programs in the order of the tables; the diagnostic ones run with the demo payload only.
PROGRAMS = ["floor", "limit", "limit+delete", "limit+window", "limit+window+shell", "limit+window+shell+delete",
            "stub -au", "stub, delete", "NSIS stored", "NSIS zlib"]
DEMO_ONLY = {"limit+delete", "NSIS zlib"}
WHAT = {
    "floor": "starts the setup (ShellExecuteExW), waits, exits",
    "limit": "floor + writes the files from uncompressed RCDATA into a fresh %TEMP% folder",
    "limit+delete": "limit + deletes the folder (SHFileOperationW)",
    "limit+window": "limit + the stub's hidden window and manifest (diagnostic)",
    "limit+window+shell": "the limit: limit+window, folders made with SHCreateDirectoryExW as the stub must",
    "limit+window+shell+delete": "the limit for a delete run: limit+window+shell + deletes the folder "
                                 "(SHFileOperationW)",
    "stub -au": "the stub: extract, run the setup, keep the folder",
    "stub, delete": "the stub, setup exits 0x80420061: extract, run the setup, delete the folder",
    "NSIS stored": "NSIS, files stored: extract, ExecWait the setup, RMDir /r",
    "NSIS zlib": "NSIS, files zlib-compressed: same job",
}


def measure_wine(args, runs, scratch, nsis):
    build = args.windows_build.resolve()
    # Every program starts in a scratch folder, never in the repository: Wine 8's SHFileOperationW, given a tree that
    # holds a path of 260 characters or more, deletes "*" of the current directory instead.
    started_in = scratch / "started-in"
    started_in.mkdir(parents=True, exist_ok=True)
    try:
        wine, stop = start_wine(build / "wineprefix-bench", loader=LOADER, scratch=started_in, server_seconds=600,
                                fresh_server=True)
    except WineUnusable as error:
        raise SystemExit(f"bench: {error}")
    quiet = {"ZELVOR_SETUP_EXIT": QUIET_EXIT}
    work_patterns = ("zis*", "zlb*", "ns*.tmp")

    def clean():
        for pattern in work_patterns:
            for path in wine.temp.glob(pattern):
                shutil.rmtree(path, ignore_errors=True) if path.is_dir() else path.unlink()

    try:
        wine.hold_desktop(build / "bin" / "BenchDesktop.exe")
        # The floor's setup lives in a folder of its own, made once, outside the timed runs.
        floor_dir = wine.temp / "zelvor-bench-floor"
        floor_dir.mkdir(exist_ok=True)
        floor_setup = wine.temp_windows + "\\zelvor-bench-floor\\ZelvorUpdaterSetup.exe"
        order_seed = random.Random(20240611)
        for run in runs:
            setup_source = dict((n.rpartition("\\")[2], f) for n, f in run.entries)["ZelvorUpdaterSetup.exe"]
            shutil.copy(setup_source, floor_dir / "ZelvorUpdaterSetup.exe")
            demo = run.name == payloads.DEMO
            # name: (program, arguments, environment, folder kept)
            candidates = {
                "floor": (run.program("BenchFloor.exe"), [floor_setup], None, False),
                "limit": (run.program("BenchLimit.exe"), [], None, True),
                "limit+delete": (run.program("BenchLimit.exe"), ["-delete"], quiet, False),
                "limit+window": (run.program("BenchLimitWindow.exe"), [], None, True),
                "limit+window+shell": (run.program("BenchLimitShell.exe"), [], None, True),
                "limit+window+shell+delete": (run.program("BenchLimitShell.exe"), ["-delete"], quiet, False),
                "stub -au": (run.program("ZelvorInstaller.exe"), ["-au"], None, True),
                "stub, delete": (run.program("ZelvorInstaller.exe"), [], quiet, False),
            }
            if nsis:
                candidates["NSIS stored"] = (nsis[run.name]["stored"], [], quiet, False)
                if demo:
                    candidates["NSIS zlib"] = (nsis[run.name]["zlib"], [], quiet, False)
            if not demo:
                candidates = {n: c for n, c in candidates.items() if n not in DEMO_ONLY}
            names = list(candidates)
            rounds = args.rounds if demo else args.large_rounds

            # One warm-up round, not counted: the page cache holds every program afterwards.
            clean()
            for name in names:
                program, arguments, env, _ = candidates[name]
                timed(wine, program, arguments, env)
                clean()

            run.times = {n: [] for n in names}
            run.memory = {n: [] for n in names}
            for round_index in range(rounds):
                order = names[:]
                order_seed.shuffle(order)
                for name in order:
                    program, arguments, env, kept = candidates[name]
                    seconds, code, peak = timed(wine, program, arguments, env)
                    if code != 0:
                        raise SystemExit(f"{run.name}, {name}: exit code {code}")
                    left = [p for pattern in work_patterns for p in wine.temp.glob(pattern)]
                    if kept:
                        files = sum(1 for p in left[0].rglob("*") if p.is_file()) if len(left) == 1 else -1
                        if files != run.files:
                            raise SystemExit(f"{run.name}, {name}: expected one folder with {run.files} files, "
                                             f"found {left} ({files} files)")
                    elif left:
                        raise SystemExit(f"{run.name}, {name}: left {left}")
                    clean()
                    run.times[name].append(seconds)
                    run.memory[name].append(peak)
                print(f"{run.name} round {round_index + 1}/{rounds}: "
                      + ", ".join(f"{n} {run.times[n][-1] * 1000:.0f}" for n in names), file=sys.stderr)

            # Anonymous memory while the setup runs: the setup logs its start, then waits a second.
            setup_log = scratch / "setup-started.log"
            sampling = {"ZELVOR_SETUP_DELAY_MS": "1000",
                        "ZELVOR_CHILD_LOG": "Z:" + str(setup_log).replace("/", "\\")}
            run.anon = {}
            for _ in range(args.memory_rounds):
                for name in ("stub -au", "limit+window+shell"):
                    program, arguments, env, _ = candidates[name]
                    code, peak, during = sampled(wine, program, arguments, {**(env or {}), **sampling}, setup_log,
                                                 0.8)
                    clean()
                    if code != 0 or during is None:
                        raise SystemExit(f"{run.name}, {name} (sampled): exit code {code}, setup seen: "
                                         f"{during is not None}")
                    run.anon.setdefault(name, []).append((peak, during))
        shutil.rmtree(floor_dir, ignore_errors=True)
    finally:
        stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-build", type=pathlib.Path, required=True)
    parser.add_argument("--host-build", type=pathlib.Path)
    parser.add_argument("--payloads", type=pathlib.Path, default=ROOT / "build" / "bench-payloads")
    parser.add_argument("--tools", type=pathlib.Path, help="folder of the host tools (zelvor-inspect)")
    parser.add_argument("--shapes", default=",".join(payloads.SHAPES))
    parser.add_argument("--rounds", type=int, default=15, help="rounds with the demo payload")
    parser.add_argument("--large-rounds", type=int, default=7, help="rounds with the other payloads")
    parser.add_argument("--memory-rounds", type=int, default=3, help="sampled runs per program and payload")
    parser.add_argument("--results", type=pathlib.Path, default=ROOT / "bench" / "RESULTS.md")
    parser.add_argument("--plot", type=pathlib.Path, default=ROOT / "bench" / "scaling.png")
    parser.add_argument("--from-json", type=pathlib.Path,
                        help="render the report again from the figures a run saved, without measuring")
    args = parser.parse_args()
    # x86: the PE32 programs under 32-bit Wine; x64: their x86-64 twins under 64-bit Wine (ZELVOR_E2E_ARCH forces it).
    args.arch = ARCH
    if ARCH is None and not args.from_json:
        raise SystemExit(f"bench: {REASON}")
    nsis = args.arch == "x86"

    build = args.windows_build.resolve()
    scratch = build / "bench-scratch"
    scratch.mkdir(exist_ok=True)
    figures = scratch / "figures.json"

    if args.from_json:
        saved = json.loads(args.from_json.read_text())
        runs = [ShapeRun.from_json(r) for r in saved["runs"]]
        native = saved["native"]
        for key in ("arch", "rounds", "large_rounds", "memory_rounds"):
            setattr(args, key, saved[key])
        context = saved["context"]
    else:
        runs = []
        for name in args.shapes.split(","):
            if name not in payloads.SHAPES:
                raise SystemExit(f"bench: unknown shape {name!r} (known: {', '.join(payloads.SHAPES)})")
            if name == payloads.DEMO:
                runs.append(ShapeRun(name, build, build / "payload-demo" / "payload.tsv"))
            else:
                runs.append(ShapeRun(name, build.parent / f"{build.name}-{name}",
                                     args.payloads.resolve() / name / "payload.tsv"))
        installers = {}
        if nsis:
            for run in runs:
                installers[run.name] = {"stored": make_nsis(run.entries, scratch / f"NsisStored-{run.name}.exe",
                                                            compressed=False)}
                if run.name == payloads.DEMO:
                    installers[run.name]["zlib"] = make_nsis(run.entries, scratch / "NsisZlib-demo.exe",
                                                             compressed=True)
        measure_wine(args, runs, scratch, installers)
        native = run_native(args.host_build / "bench" / "bench_tag_lookup" if args.host_build else None, scratch)
        context = {"date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
                   "machine": machine_description(), "affinity": affinity(), "sizes": {},
                   "commit": subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                                            capture_output=True, text=True).stdout.strip()}
        demo = next((r for r in runs if r.name == payloads.DEMO), None)
        if demo and args.tools:
            files = {"stub": demo.program("ZelvorInstaller.exe"), "limit": demo.program("BenchLimit.exe")}
            if nsis:
                files["NSIS stored"] = installers[demo.name]["stored"]
                files["NSIS zlib"] = installers[demo.name]["zlib"]
            for key, path in files.items():
                context["sizes"][key] = pe_sizes(args.tools / "zelvor-inspect", path)
        figures.write_text(json.dumps({"runs": [r.to_json() for r in runs], "native": native, "arch": args.arch,
                                       "rounds": args.rounds, "large_rounds": args.large_rounds,
                                       "memory_rounds": args.memory_rounds,
                                       "context": context}, indent=1))

    plot(runs, args.plot, args.arch)
    report = render(args, runs, native, context)
    # The written analysis below the marker survives a new run; the measured part above it is replaced.
    kept = ""
    if args.results.exists():
        previous = args.results.read_text(encoding="utf-8")
        if ANALYSIS_MARKER in previous:
            kept = previous[previous.index(ANALYSIS_MARKER):]
    args.results.write_text(report + ("\n" + kept if kept else ""), encoding="utf-8")
    print(report)


# ---------------------------------------------------------------------------------------------------------------
# The report


def paired(run, a, b):
    """Per round a's time over b's: (median, min, max), or None when either did not run."""
    if a not in run.times or b not in run.times:
        return None
    values = [x / y for x, y in zip(run.times[a], run.times[b])]
    return median(values), min(values), max(values)


def mib(kib):
    return kib / 1024


def anon_during(run, name):
    return [during for _, during in run.anon.get(name, [])]


def anon_peak(run, name):
    return [peak for peak, _ in run.anon.get(name, [])]


# The target pairs at every shape: the stub against the limit with the same obligatory calls.
TARGET_PAIRS = [("stub -au", "limit+window+shell"), ("stub, delete", "limit+window+shell+delete")]
SHOWN_PAIRS = TARGET_PAIRS + [("stub -au", "NSIS stored"), ("stub, delete", "NSIS stored"), ("stub -au", "limit")]
RATIO_TARGET = 1.05
LARGEST = "8x64MB"
MANY_FILES = "10000x1KB"


def plot(runs, path, arch):
    """Time and memory against the payload's size, log-log: one line per program through the payloads that grow in
    bytes (demo, 64 x 1 MiB, 8 x 64 MiB), and the many-files payload as stars of the same colour off the lines."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    ordered = sorted(runs, key=lambda r: r.bytes)
    by_bytes = [r for r in ordered if r.name != MANY_FILES]
    many = [r for r in ordered if r.name == MANY_FILES]
    figure, (left, right) = plt.subplots(1, 2, figsize=(14, 6))

    palette = plt.get_cmap("tab20").colors
    drawn = {left: 0, right: 0}

    def draw(axes, label, value, style, marker):
        """One series in a colour of its own: value(run) is None where the run lacks it."""
        color = palette[drawn[axes] % len(palette)]
        drawn[axes] += 1
        points = [(r.mib, value(r)) for r in by_bytes if value(r) is not None]
        if points:
            axes.plot(*zip(*points), linestyle=style, marker=marker, color=color, label=label)
        for run in many:
            if value(run) is not None:
                axes.plot([run.mib], [value(run)], linestyle="none", marker="*", markersize=10, color=color,
                          label=None if points else label)

    def label_axes(axes, ylabel, what, legend_place):
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("payload size, MiB")
        axes.set_ylabel(ylabel)
        axes.set_title(f"{what} against payload size ({arch}; stars: {MANY_FILES})")
        axes.grid(True, which="both", alpha=0.3)
        axes.legend(fontsize=7, loc=legend_place)

    for name in PROGRAMS:
        style = "-" if name.startswith("stub") else ("--" if name.startswith("limit") else ":")
        draw(left, name, lambda r, n=name: median(r.times[n]) * 1000 if n in r.times else None, style, "o")
    label_axes(left, "wall time, ms (median)", "Time", "upper left")
    bottom = left.get_ylim()[0]
    for run in ordered:
        left.annotate(f"{run.name}\n{run.files:,} files", (run.mib, bottom), fontsize=7, ha="center", va="bottom",
                      alpha=0.7)

    series = [
        ("stub RssAnon while the setup runs", lambda r: anon_during(r, "stub -au"), "-"),
        ("stub peak RssAnon", lambda r: anon_peak(r, "stub -au"), "--"),
        ("limit+window+shell RssAnon while the setup runs", lambda r: anon_during(r, "limit+window+shell"), ":"),
    ]
    for label, values, style in series:
        draw(right, label, lambda r, v=values: mib(median(v(r))) if v(r) else None, style, "o")
    label_axes(right, "memory, MiB (median)", "Memory", "center right")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def render(args, runs, native, context):
    out = []
    out.append("# Benchmark results\n")
    out.append(f"Written by `bench/run.sh` on {context['date']}, at commit {context.get('commit', '?')}.\n")
    form = ("the PE32 programs under 32-bit Wine" if args.arch == "x86" else
            "the x86-64 twins of the programs (PE32+, built from the same sources) under 64-bit Wine: this machine "
            "cannot execute 32-bit code; NSIS, whose installers are 32-bit only, is not measurable here")
    out.append(f"Architecture of every figure below: **{args.arch}**, {form}.\n")
    out.append(f"Machine: {context['machine']}. Pinned to CPU {context['affinity']} (taskset), Wine server kept warm "
               f"(`wineserver -p`), private Xvfb display, Wine's desktop process held for the whole run. "
               f"Interleaved rounds in shuffled order after one warm-up round: {args.rounds} with the demo payload"
               + (f", {args.large_rounds} with each other payload" if any(r.name != payloads.DEMO for r in runs)
                  else "") + ".\n")

    out.append("## Scaling\n")
    out.append("![Time and memory against payload size](scaling.png)\n")
    out.append("| Payload | Files | MiB | Last full build of its Windows tree by bench/run.sh |")
    out.append("|---|---:|---:|---|")
    for run in runs:
        built = (f"{run.build_seconds:.0f} s (payload packed, resources compiled, stub and limits linked)"
                 if run.build_seconds else "(not built by bench/run.sh)")
        out.append(f"| {run.name}: {payloads.LABELS[run.name]} | {run.files:,} | {run.mib:.1f} | {built} |")
    out.append("")
    out.append("Wall time of the whole `wine <program>` process, median (min–max) over the rounds, in ms; per MiB and "
               "per file: the median over the floor's median (what the payload adds), divided by the payload's "
               f"MiB or files. Architecture: {args.arch}.\n")
    out.append("| Payload | Program | ms | ms/MiB over the floor | ms/file over the floor |")
    out.append("|---|---|---:|---:|---:|")
    for run in runs:
        floor = median(run.times["floor"]) if "floor" in run.times else None
        for name in PROGRAMS:
            if name not in run.times:
                continue
            m = median(run.times[name])
            per = ("", "") if floor is None or name == "floor" else (
                f"{(m - floor) * 1000 / run.mib:.2f}", f"{(m - floor) * 1000 / run.files:.3f}")
            out.append(f"| {run.name} | {name} | {spread(run.times[name], 1000)} | {per[0]} | {per[1]} |")
    out.append("")
    out.append("Paired ratios: per round the first program's time over the second's; median (min–max). The limit "
               "makes the stub's obligatory calls (hidden window, manifest, folders through SHCreateDirectoryExW, "
               f"deletion through SHFileOperationW). Target: stub / limit <= {RATIO_TARGET} at every payload.\n")
    out.append("| Payload | " + " | ".join(f"{a} / {b}" for a, b in SHOWN_PAIRS) + " | Target met |")
    out.append("|---|" + "---:|" * len(SHOWN_PAIRS) + "---|")
    for run in runs:
        cells = []
        met = True
        for a, b in SHOWN_PAIRS:
            r = paired(run, a, b)
            cells.append("n/a" if r is None else f"{r[0]:.3f} ({r[1]:.3f}–{r[2]:.3f})")
            if (a, b) in TARGET_PAIRS and r is not None and r[0] > RATIO_TARGET:
                met = False
        out.append(f"| {run.name} | " + " | ".join(cells) + f" | {'yes' if met else '**no**'} |")
    out.append("")

    out.append("## Anonymous memory against the payload\n")
    out.append(f"`RssAnon` of the program's Wine process (`/proc/<pid>/status`), sampled every 5 ms in "
               f"{args.memory_rounds} untimed runs per program and payload, while the setup runs (it logs its start, "
               "then waits a second; the samples of the 0.8 s after the log appears) and over the whole run. "
               "File-backed pages (the image, its mapped resources) are not in it. Median (min–max) in MiB.\n")
    out.append("| Payload | stub -au, while the setup runs | stub -au, peak | limit+window+shell, while the setup "
               "runs | stub, peak RSS of a timed run (GNU time) |")
    out.append("|---|---:|---:|---:|---:|")
    for run in runs:
        stub_rss = run.memory.get("stub -au", [])
        out.append(f"| {run.name} | {spread([mib(v) for v in anon_during(run, 'stub -au')]) if run.anon else ''} | "
                   f"{spread([mib(v) for v in anon_peak(run, 'stub -au')]) if run.anon else ''} | "
                   f"{spread([mib(v) for v in anon_during(run, 'limit+window+shell')]) if run.anon else ''} | "
                   f"{spread([mib(v) for v in stub_rss]) if stub_rss else ''} |")
    out.append("")
    by_name = {r.name: r for r in runs}
    demo, largest = by_name.get(payloads.DEMO), by_name.get(LARGEST)
    if demo and largest and demo.anon and largest.anon:
        delta = median(anon_during(largest, "stub -au")) - median(anon_during(demo, "stub -au"))
        peak_delta = median(anon_peak(largest, "stub -au")) - median(anon_peak(demo, "stub -au"))
        out.append(f"Stub's RssAnon while the setup runs, {LARGEST} minus demo (medians): {mib(delta):+.2f} MiB; "
                   f"target: less than 1 MiB apart: {'met' if abs(delta) < 1024 else '**missed**'}. Peak over the "
                   f"run: {mib(peak_delta):+.2f} MiB.\n")
    else:
        out.append(f"The target (demo against {LARGEST}) needs both payloads in the run.\n")

    if demo:
        render_demo(args, demo, native, context, out)
    return "\n".join(out) + "\n"


def render_demo(args, run, native, context, out):
    out.append("## The demo payload in detail\n")
    out.append(f"{run.files} files, {run.mib:.1f} MiB; {args.rounds} rounds. Wall time of the whole `wine <program>` "
               "process, from start to exit, including Wine's own process start and the setup child's start and "
               "run (it exits at once).\n")
    out.append("| Program | What it does | Median ms | Min ms | Max ms | Peak RSS MiB (median) |")
    out.append("|---|---|---:|---:|---:|---:|")
    for name in PROGRAMS:
        if name not in run.times:
            continue
        values = run.times[name]
        out.append(f"| {name} | {WHAT[name]} | {median(values) * 1000:.1f} | {min(values) * 1000:.1f} | "
                   f"{max(values) * 1000:.1f} | {median(run.memory[name]) / 1024:.1f} |")
    out.append("")
    out.append("| Ratio | Median | Min | Max | Target | Met |")
    out.append("|---|---:|---:|---:|---|---|")
    pairs = [
        ("stub -au", "limit+window+shell", f"<= {RATIO_TARGET}", lambda r: r <= RATIO_TARGET),
        ("stub, delete", "limit+window+shell+delete", f"<= {RATIO_TARGET}", lambda r: r <= RATIO_TARGET),
        ("stub, delete", "NSIS stored", "", None),
        ("stub, delete", "NSIS zlib", "", None),
        ("stub -au", "NSIS stored", "", None),
        ("stub -au", "NSIS zlib", "", None),
        ("stub -au", "limit", "(all obligations against the plain limit)", None),
        ("stub, delete", "limit+delete", "(all obligations against the plain limit)", None),
        ("limit+window", "limit", "(window and manifest)", None),
        ("limit+window+shell", "limit+window", "(SHCreateDirectoryExW)", None),
        ("limit", "floor", "(the extraction's cost)", None),
        ("limit+delete", "limit", "(the deletion's cost)", None),
    ]
    for a, b, target, check in pairs:
        r = paired(run, a, b)
        if r is None:
            out.append(f"| {a} / {b} | not measurable on {args.arch} | | | {target} | |")
            continue
        met = "" if check is None else ("yes" if check(r[0]) else "**no**")
        out.append(f"| {a} / {b} | {r[0]:.3f} | {r[1]:.3f} | {r[2]:.3f} | {target} | {met} |")
    out.append("")

    sizes = context.get("sizes", {})
    if "stub" in sizes:
        out.append("### Sizes\n")
        out.append("| File | Whole file | Without payload records / archive | Without the resource section |")
        out.append("|---|---:|---:|---:|")
        for key, label in (("stub", "stub ZelvorInstaller.exe"), ("limit", "limit BenchLimit.exe")):
            s = sizes[key]
            out.append(f"| {label} | {s['size']:,} | {s['size'] - s['rcdata']:,} | {s['size'] - s['rsrc']:,} |")
        for name in NSIS_NAMES:
            if name not in sizes:
                out.append(f"| {name} installer | not measurable on {args.arch} | | |")
                continue
            s = sizes[name]
            out.append(f"| {name} installer (stub + appended archive) | {s['size']:,} | {s['image_end']:,} | "
                       f"{s['image_end'] - s['rsrc']:,} |")
        out.append("")
        stub = sizes["stub"]
        code = stub["size"] - stub["rsrc"]
        whole = stub["size"] - stub["rcdata"]
        out.append(f"Stub code and data without the resource section: {code:,} bytes, target <= 24 KB (24,576): "
                   f"{'met' if code <= 24576 else '**missed**'}. Stub without its payload records: {whole:,} bytes, "
                   f"target <= 64 KB (65,536): {'met' if whole <= 65536 else '**missed**'}. Sections: "
                   + ", ".join(f"{n} {raw:,}" for n, raw in stub["sections"]) + " (bytes in the file).\n")

    out.append("### Install tag, natively\n")
    if native is None:
        out.append("The native benchmark (bench/tag_lookup.cpp) was not built.\n")
        return
    out.append(f"Google Benchmark, Release build without sanitizers: {native['context'].get('date', '')}.\n")
    out.append("| Benchmark | Real time | CPU time | Unit | Bytes/s |")
    out.append("|---|---:|---:|---|---:|")
    by_name = {}
    for b in native["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        by_name[b["name"]] = b
        rate = b.get("bytes_per_second")
        out.append(f"| {b['name']} | {b['real_time']:.1f} | {b['cpu_time']:.1f} | {b['time_unit']} | "
                   f"{'' if rate is None else f'{rate / 1e6:.0f} MB/s'} |")
    out.append("")

    def find(prefix):
        if prefix in by_name:
            return prefix
        return next((n for n in by_name if n.startswith(prefix)), None)

    def compare(label, a, b, limit):
        if a is None or b is None or by_name[a]["time_unit"] != by_name[b]["time_unit"]:
            return
        real = by_name[a]["real_time"] / by_name[b]["real_time"]
        cpu = by_name[a]["cpu_time"] / by_name[b]["cpu_time"]
        out.append(f"| {label} | {a} / {b} | {real:.2f} | {cpu:.2f} | <= {limit} | "
                   f"{'yes' if real <= limit else '**no**'} |")

    out.append("| Check | Ratio | Real time | CPU time | Target (real time) | Met |")
    out.append("|---|---|---:|---:|---|---|")
    compare("lookup independent of file size", find("LocateInMappedFile/419430400"),
            find("LocateInMappedFile/4194304"), 1.2)
    compare("open, map, look up, close", find("OpenMapLocateClose/419430400"),
            find("OpenMapLocateClose/4194304"), 1.2)
    compare("stamping against a plain copy", find("StampFile"), find("CopyFile"), 1.2)
    out.append("")


if __name__ == "__main__":
    main()
