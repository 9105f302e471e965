"""Side-by-side benchmark of the install stub under Wine: the floor (start a setup, wait), the limit (the floor plus
writing the payload files from uncompressed resources, with and without deleting them), diagnostic limits with the
stub's window and shell calls, the stub itself, and NSIS installers doing the same job; file sizes; peak memory;
and the native install-tag benchmark. Run through bench/run.sh, which builds the programs and pins this script (and
so Wine) to one CPU."""

import argparse
import datetime
import json
import os
import pathlib
import platform
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
QUIET_EXIT = "0x80420061"  # the setup's exit code after which the stub deletes its folder and ends quietly
ANALYSIS_MARKER = "<!-- analysis: kept by bench/run.sh -->"
# Set by --arch: the 32-bit loader for the PE32 programs, the 64-bit one for their x86-64 twins.
WINE_LOADER = "/usr/lib/wine/wine"
# NSIS makes 32-bit installers only: where the machine cannot run 32-bit code they cannot be measured.
NSIS_NAMES = ("NSIS stored", "NSIS zlib")


# ---------------------------------------------------------------------------------------------------------------
# Portable executable sizes


class PeFile:
    """The section table and the resource directory of a PE32 file: enough to split its size."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.data = self.path.read_bytes()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not an executable")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", d, pe + 6)
        optional = pe + 24
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw_pointer = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vsize, rva, raw_size, raw_pointer))

    @property
    def size(self):
        return len(self.data)

    @property
    def image_end(self):
        """Where the sections end: anything after is appended data (an installer's archive, a signature)."""
        return max(raw_pointer + raw_size for _, _, _, raw_size, raw_pointer in self.sections)

    def section(self, name):
        for entry in self.sections:
            if entry[0] == name:
                return entry
        return None

    @property
    def resource_section_size(self):
        entry = self.section(".rsrc")
        return entry[3] if entry else 0

    def rcdata_bytes(self):
        """Bytes in RT_RCDATA resource data entries."""
        entry = self.section(".rsrc")
        if not entry:
            return 0
        base = entry[4]

        def directory(offset):
            named, ids = struct.unpack_from("<12xHH", self.data, base + offset)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)

        def leaves(offset):
            for _, target in directory(offset):
                if target & 0x80000000:
                    yield from leaves(target & 0x7FFFFFFF)
                else:
                    yield struct.unpack_from("<II", self.data, base + target)[1]

        return sum(sum(leaves(target & 0x7FFFFFFF)) for name, target in directory(0)
                   if name == 10 and target & 0x80000000)


# ---------------------------------------------------------------------------------------------------------------
# Wine


class WineSession:
    """A prefix with a persistent server, a private X display (the stub makes a hidden window), and timed runs.

    Every program starts in a scratch folder, never in the repository: Wine 8's SHFileOperationW, given a tree that
    holds a path of 260 characters or more, deletes "*" of the current directory instead."""

    def __init__(self, prefix, scratch):
        self.prefix = prefix
        self.cwd = scratch / "started-in"
        self.cwd.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(ROOT / "scripts" / "wineprefix.sh"), str(prefix)], check=True, capture_output=True,
                       cwd=self.cwd)
        self.xvfb = None
        display = ""
        if shutil.which("Xvfb"):
            number = next(n for n in range(150, 250) if not pathlib.Path(f"/tmp/.X11-unix/X{n}").exists()
                          and not pathlib.Path(f"/tmp/.X{n}-lock").exists())
            self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            display = f":{number}"
            time.sleep(1)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("ZELVOR_")}
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display)
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        subprocess.Popen(["wineserver", "-p", "600"], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.cwd)
        time.sleep(0.5)
        self.capture([WINE_LOADER, "cmd", "/c", "exit"])  # Wine's helper processes start here, not in a timed run
        self.temp_windows = self.capture([WINE_LOADER, "cmd", "/c", "echo %TEMP%"]).strip()
        temp = self.capture([WINE_LOADER, "winepath", "-u", self.temp_windows]).strip()
        self.temp = pathlib.Path(temp).resolve() if temp else pathlib.Path()
        if not self.temp_windows or not temp or (prefix.resolve() / "drive_c") not in self.temp.parents:
            self.close()
            raise SystemExit(f"bench: the prefix's %TEMP% ({self.temp_windows!r} -> {temp!r}) is not in {prefix}")

    def capture(self, command):
        with tempfile.TemporaryFile() as out:
            subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                           timeout=300, cwd=self.cwd)
            out.seek(0)
            return out.read().decode("utf-8", "replace")

    def hold_desktop(self, holder):
        """Keeps Wine's desktop process alive for the whole run, as a Windows desktop always is: without a
        holder, Wine ends it about a second after the last windowed program and starts it again (a few hundred
        ms) for the next program that makes a window, the stub among them. Ended with the server."""
        subprocess.Popen([WINE_LOADER, str(holder), "3600000"], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.cwd)
        time.sleep(3)

    def timed(self, executable, args, env=None):
        """Runs a program to its end: (seconds, exit code, peak resident set in KiB of the Wine process). The
        peak is the process's own: Wine starts a child program through a double fork, so the child is not one
        of this process's waited-for descendants and its memory is not counted."""
        run_env = dict(self.env)
        if env:
            run_env.update(env)
        start = time.perf_counter()
        process = subprocess.Popen([WINE_LOADER, str(executable), *args], env=run_env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.cwd)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        return seconds, process.returncode, usage.ru_maxrss

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()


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
    script.write_text("\n".join(lines), encoding="utf-8")
    subprocess.run(["makensis", "-V1", str(script)], check=True)
    return out


# ---------------------------------------------------------------------------------------------------------------
# The run


def median(values):
    return statistics.median(values)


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
    wine = subprocess.run([WINE_LOADER, "--version"], capture_output=True, text=True).stdout.strip()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-build", type=pathlib.Path, required=True)
    parser.add_argument("--host-build", type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--results", type=pathlib.Path, default=ROOT / "bench" / "RESULTS.md")
    parser.add_argument("--arch", choices=("x86", "x64"), default="x86",
                        help="x86: the PE32 programs under 32-bit Wine; x64: their x86-64 twins under 64-bit Wine")
    args = parser.parse_args()
    global WINE_LOADER
    WINE_LOADER = "/usr/lib/wine/wine64" if args.arch == "x64" else "/usr/lib/wine/wine"
    nsis = args.arch == "x86"

    build = args.windows_build.resolve()
    stub = build / "bin" / "ZelvorInstaller.exe"
    floor = build / "bin" / "BenchFloor.exe"
    limit = build / "bin" / "BenchLimit.exe"
    limit_window = build / "bin" / "BenchLimitWindow.exe"
    limit_shell = build / "bin" / "BenchLimitShell.exe"
    desktop = build / "bin" / "BenchDesktop.exe"
    payload_list = build / "payload-demo" / "payload.tsv"
    scratch = build / "bench-scratch"
    scratch.mkdir(exist_ok=True)
    entries = read_payload_list(payload_list)

    nsis_stored = make_nsis(entries, scratch / "NsisStored.exe", compressed=False) if nsis else None
    nsis_zlib = make_nsis(entries, scratch / "NsisZlib.exe", compressed=True) if nsis else None

    wine = WineSession(build / "wineprefix-bench", scratch)
    try:
        wine.hold_desktop(desktop)
        # The floor's setup lives in a folder of its own, made once, outside the timed runs.
        floor_dir = wine.temp / "zelvor-bench-floor"
        floor_dir.mkdir(exist_ok=True)
        setup_source = dict((n.rpartition("\\")[2], f) for n, f in entries)["ZelvorUpdaterSetup.exe"]
        shutil.copy(setup_source, floor_dir / "ZelvorUpdaterSetup.exe")
        floor_setup = wine.temp_windows + "\\zelvor-bench-floor\\ZelvorUpdaterSetup.exe"

        quiet = {"ZELVOR_SETUP_EXIT": QUIET_EXIT}
        # name: (program, arguments, environment, folder kept)
        candidates = {
            "floor": (floor, [floor_setup], None, False),
            "limit": (limit, [], None, True),
            "limit+delete": (limit, ["-delete"], quiet, False),
            "limit+window": (limit_window, [], None, True),
            "limit+window+shell": (limit_shell, [], None, True),
            "limit+window+shell+delete": (limit_shell, ["-delete"], quiet, False),
            "stub -au": (stub, ["-au"], None, True),
            "stub, delete": (stub, [], quiet, False),
        }
        if nsis:
            candidates["NSIS stored"] = (nsis_stored, [], quiet, False)
            candidates["NSIS zlib"] = (nsis_zlib, [], quiet, False)
        names = list(candidates)
        work_patterns = ("zis*", "zlb*", "ns*.tmp")

        def clean():
            for pattern in work_patterns:
                for path in wine.temp.glob(pattern):
                    shutil.rmtree(path, ignore_errors=True) if path.is_dir() else path.unlink()

        # One warm-up round, not counted: the page cache holds every program afterwards.
        clean()
        for name in names:
            program, arguments, env, _ = candidates[name]
            wine.timed(program, arguments, env)
            clean()

        times = {n: [] for n in names}
        memory = {n: [] for n in names}
        order_seed = random.Random(20240611)
        for round_index in range(args.rounds):
            order = names[:]
            order_seed.shuffle(order)
            for name in order:
                program, arguments, env, kept = candidates[name]
                seconds, code, peak = wine.timed(program, arguments, env)
                if code != 0:
                    raise SystemExit(f"{name}: exit code {code}")
                left = [p for pattern in work_patterns for p in wine.temp.glob(pattern)]
                if kept:
                    files = sum(1 for p in left[0].rglob("*") if p.is_file()) if len(left) == 1 else -1
                    if files != len(entries):
                        raise SystemExit(f"{name}: expected one folder with {len(entries)} files, found {left}")
                elif left:
                    raise SystemExit(f"{name}: left {left}")
                clean()
                times[name].append(seconds)
                memory[name].append(peak)
            print(f"round {round_index + 1}/{args.rounds}: "
                  + ", ".join(f"{n} {times[n][-1] * 1000:.0f}" for n in names), file=sys.stderr)
        shutil.rmtree(floor_dir, ignore_errors=True)
    finally:
        wine.close()

    def ratios(a, b):
        values = [x / y for x, y in zip(times[a], times[b])]
        return median(values), min(values), max(values)

    native = run_native(args.host_build / "bench" / "bench_tag_lookup" if args.host_build else None, scratch)

    sizes = {
        "stub": PeFile(stub),
        "limit": PeFile(limit),
    }
    if nsis:
        sizes["NSIS stored"] = PeFile(nsis_stored)
        sizes["NSIS zlib"] = PeFile(nsis_zlib)
    report = render(args, times, memory, ratios, sizes, native, len(entries))
    # The written analysis below the marker survives a new run; the measured part above it is replaced.
    kept = ""
    if args.results.exists():
        previous = args.results.read_text(encoding="utf-8")
        if ANALYSIS_MARKER in previous:
            kept = previous[previous.index(ANALYSIS_MARKER):]
    args.results.write_text(report + ("\n" + kept if kept else ""), encoding="utf-8")
    print(report)


def render(args, times, memory, ratios, sizes, native, file_count):
    out = []
    now = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    out.append("# Benchmark results\n")
    out.append(f"Written by `bench/run.sh` on {now}.\n")
    form = ("the PE32 programs under 32-bit Wine" if args.arch == "x86" else
            "the x86-64 twins of the programs (PE32+, built from the same sources) under 64-bit Wine: this machine "
            "cannot execute 32-bit code; NSIS, whose installers are 32-bit only, is not measurable here")
    out.append(f"Architecture: {args.arch}, {form}.\n")
    out.append(f"Machine: {machine_description()}. Pinned to CPU {affinity()} (taskset), Wine server kept warm "
               f"(`wineserver -p`), private Xvfb display, Wine's desktop process held for the whole run. "
               f"{args.rounds} interleaved rounds in shuffled order after one warm-up round; {file_count} payload "
               f"files (the demo payload).\n")

    out.append("## Run time under Wine\n")
    out.append("Wall time of the whole `wine <program>` process, from start to exit, including Wine's own process "
               "start and the setup child's start and run (it exits at once).\n")
    out.append("| Program | What it does | Median ms | Min ms | Max ms | Peak RSS MiB (median) |")
    out.append("|---|---|---:|---:|---:|---:|")
    what = {
        "floor": "starts the setup (ShellExecuteExW), waits, exits",
        "limit": "floor + writes the files from uncompressed RCDATA into a fresh %TEMP% folder",
        "limit+delete": "limit + deletes the folder (SHFileOperationW)",
        "limit+window": "limit + the stub's hidden window and manifest (diagnostic)",
        "limit+window+shell": "limit+window, folders made with SHCreateDirectoryExW as the stub must (diagnostic)",
        "limit+window+shell+delete": "limit+window+shell + deletes the folder (diagnostic)",
        "stub -au": "the stub: extract, run the setup, keep the folder",
        "stub, delete": "the stub, setup exits 0x80420061: extract, run the setup, delete the folder",
        "NSIS stored": "NSIS, files stored: extract, ExecWait the setup, RMDir /r",
        "NSIS zlib": "NSIS, files zlib-compressed: same job",
    }
    for name, values in times.items():
        out.append(f"| {name} | {what[name]} | {median(values) * 1000:.1f} | {min(values) * 1000:.1f} | "
                   f"{max(values) * 1000:.1f} | {median(memory[name]) / 1024:.1f} |")
    out.append("")
    out.append("Paired ratios: per round the first program's time over the second's, then the median (min–max).\n")
    out.append("| Ratio | Median | Min | Max | Target | Met |")
    out.append("|---|---:|---:|---:|---|---|")
    pairs = [
        ("stub -au", "limit", "<= 1.05", lambda r: r <= 1.05),
        ("stub, delete", "limit+delete", "<= 1.05", lambda r: r <= 1.05),
        ("stub, delete", "NSIS stored", "< 1", lambda r: r < 1),
        ("stub, delete", "NSIS zlib", "< 1", lambda r: r < 1),
        ("stub -au", "NSIS stored", "< 1", lambda r: r < 1),
        ("stub -au", "NSIS zlib", "< 1", lambda r: r < 1),
        ("stub -au", "limit+window+shell", "(the stub's own cost)", None),
        ("stub, delete", "limit+window+shell+delete", "(the stub's own cost)", None),
        ("limit+window", "limit", "(window and manifest)", None),
        ("limit+window+shell", "limit+window", "(SHCreateDirectoryExW)", None),
        ("limit", "floor", "(the extraction's cost)", None),
        ("limit+delete", "limit", "(the deletion's cost)", None),
    ]
    for a, b, target, check in pairs:
        if a not in times or b not in times:
            out.append(f"| {a} / {b} | not measurable on {args.arch} | | | {target} | |")
            continue
        m, lo, hi = ratios(a, b)
        met = "" if check is None else ("yes" if check(m) else "**no**")
        out.append(f"| {a} / {b} | {m:.3f} | {lo:.3f} | {hi:.3f} | {target} | {met} |")
    out.append("")

    out.append("## Peak memory\n")
    out.append("Peak resident set (ru_maxrss from wait4) of the Wine process that runs the program: Wine's own "
               "loader and DLLs included, the setup child not (Wine starts it through a double fork). File pages "
               "of the payload that the program touches count.\n")
    stub_peak = median(memory["stub, delete"])
    stub_au_peak = median(memory["stub -au"])
    delta = max(stub_peak - median(memory["limit+delete"]), stub_au_peak - median(memory["limit"]))
    shell_delta = max(stub_peak - median(memory["limit+window+shell+delete"]),
                      stub_au_peak - median(memory["limit+window+shell"]))
    out.append(f"Stub minus limit (larger of the two pairs, medians): {delta / 1024:+.2f} MiB; target <= +1 MiB: "
               f"{'met' if delta <= 1024 else '**missed**'}. Stub minus limit+window+shell: "
               f"{shell_delta / 1024:+.2f} MiB.\n")

    out.append("## Sizes\n")
    out.append("| File | Whole file | Without payload records / archive | Without the resource section |")
    out.append("|---|---:|---:|---:|")
    stub = sizes["stub"]
    out.append(f"| stub ZelvorInstaller.exe | {stub.size:,} | {stub.size - stub.rcdata_bytes():,} | "
               f"{stub.size - stub.resource_section_size:,} |")
    limit = sizes["limit"]
    out.append(f"| limit BenchLimit.exe | {limit.size:,} | {limit.size - limit.rcdata_bytes():,} | "
               f"{limit.size - limit.resource_section_size:,} |")
    for name in NSIS_NAMES:
        if name not in sizes:
            out.append(f"| {name} installer | not measurable on {args.arch} | | |")
            continue
        pe = sizes[name]
        out.append(f"| {name} installer (stub + appended archive) | {pe.size:,} | {pe.image_end:,} | "
                   f"{pe.image_end - pe.resource_section_size:,} |")
    out.append("")
    code = stub.size - stub.resource_section_size
    whole = stub.size - stub.rcdata_bytes()
    out.append(f"Stub code and data without the resource section: {code:,} bytes, target <= 24 KB (24,576): "
               f"{'met' if code <= 24576 else '**missed**'}. Stub without its payload records: {whole:,} bytes, "
               f"target <= 64 KB (65,536): {'met' if whole <= 65536 else '**missed**'}. Sections: "
               + ", ".join(f"{n} {raw:,}" for n, _, _, raw, _ in stub.sections) + " (bytes in the file).\n")

    out.append("## Install tag, natively\n")
    if native is None:
        out.append("The native benchmark (bench/tag_lookup.cpp) was not built.\n")
    else:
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
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    main()
