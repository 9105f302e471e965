"""The host tools against plain copies of the same bytes, natively: `zelvor-pack --template` against the payload's
files copied into one file and synced, `zelvor-stamp stamp` against the signed stub copied and synced (both tools
make their output durable before renaming it into place), for each payload shape; then, where the machine lets the
benchmark mount a file system that shares extents (an XFS image with reflink on a loop device, as root), stamping a
512 MiB stub against stamping the demo stub there. Writes its own section of bench/RESULTS.md.

Usage: tools.py --tools DIR --windows-build DIR [--payloads DIR] [--shapes demo,8x64MB] [--rounds N]"""

import argparse
import contextlib
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "serve"))
import payloads  # noqa: E402
from measure import median, spread, timed_native  # noqa: E402
from nginxhost import make_certificate, sign  # noqa: E402

BEGIN = "<!-- tools.py: begin -->"
END = "<!-- tools.py: end -->"
TAG = "brand=ZLVR&lang=en&campaign=bench"
TIME_TARGET = 1.1  # tool / (copy + fsync) at 512 MiB
REFLINK_TARGET = 1.2  # stamping 512 MiB / stamping the demo stub, where extents are shared
MEMORY_TARGET_KIB = 64 * 1024
LARGEST = "8x64MB"
PAIRS = [("zelvor-pack --template", "copy of the payload files, fsync"),
         ("zelvor-stamp stamp", "copy of the signed stub, fsync")]


def payload_list(args, shape):
    if shape == payloads.DEMO:
        return args.windows_build / "payload-demo" / "payload.tsv"
    return args.payloads / shape / "payload.tsv"


def payload_files(tsv):
    """The payload's files in record order, as the list names them (tab-separated: record name, file)."""
    files = []
    for line in tsv.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            files.append(pathlib.Path(line.split("\t")[1]))
    return [f if f.is_absolute() else tsv.parent / f for f in files]


def measure_shape(args, shape, scratch, keys):
    """Interleaved rounds in shuffled order after a warm-up round: {step: [(seconds, peak KiB, CPU seconds)]}."""
    tsv = payload_list(args, shape)
    out = scratch / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    template = args.windows_build / "bin" / "ZelvorInstallerTemplate.exe"
    pack = [args.tools / "zelvor-pack", "--list", tsv, "--template", template, "-o"]
    unsigned = scratch / f"packed-{shape}.exe"
    subprocess.run([*map(str, pack), str(unsigned)], check=True, capture_output=True)
    signed = sign(unsigned, scratch / f"signed-{shape}.exe", *keys, description="Zelvor benchmark")
    unsigned.unlink()
    listing = scratch / f"files-{shape}"
    listing.write_text("".join(f"{f}\n" for f in payload_files(tsv)))
    steps = {
        "zelvor-pack --template": ([*pack, out / "packed.exe"], out / "packed.exe"),
        # The same bytes as one file made durable: the packer writes its one output and syncs it.
        "copy of the payload files, fsync": (["sh", "-c", 'xargs -d "\\n" cat <"$0" >"$1" && sync "$1"', listing,
                                              out / "copy.bin"], out / "copy.bin"),
        "zelvor-stamp stamp": ([args.tools / "zelvor-stamp", "stamp", signed, out / "stamped.exe", "--text", TAG],
                               out / "stamped.exe"),
        "copy of the signed stub, fsync": (["sh", "-c", 'cp "$0" "$1" && sync "$1"', signed, out / "copied.exe"],
                                           out / "copied.exe"),
        "copy of the signed stub": (["cp", signed, out / "copied-unsynced.exe"], out / "copied-unsynced.exe"),
    }
    figures = {name: [] for name in steps}
    order = random.Random(20261213)
    for round_index in range(args.rounds + 1):
        names = list(steps)
        order.shuffle(names)
        for name in names:
            command, output = steps[name]
            if output.exists():
                output.unlink()
            subprocess.run(["sync"], check=True)
            measured = timed_native(command, scratch)
            if round_index > 0:
                figures[name].append(measured)
    shutil.rmtree(out)
    print(f"tools.py: {shape}: " + ", ".join(f"{n} {median(v[0] for v in values) * 1000:.0f} ms"
                                             for n, values in figures.items()), file=sys.stderr)
    return {"mib": os.path.getsize(signed) / 2**20, "steps": figures}


@contextlib.contextmanager
def reflink_mount(scratch, size):
    """A mounted XFS file system with reflink, in an image file of `size` bytes; yields (folder, None), or
    (None, why) where it cannot be made."""
    if os.geteuid() != 0:
        yield None, "the benchmark does not run as root, and only root mounts a loop device"
        return
    if shutil.which("mkfs.xfs") is None:
        yield None, "mkfs.xfs is missing (Debian package xfsprogs)"
        return
    image = scratch / "reflink.img"
    mount_point = scratch / "reflink"
    with open(image, "wb") as file:
        file.truncate(size)
    made = subprocess.run(["mkfs.xfs", "-q", "-f", "-m", "reflink=1", str(image)], capture_output=True, text=True)
    if made.returncode != 0:
        image.unlink()
        yield None, f"mkfs.xfs failed: {made.stderr.strip().splitlines()[0]}"
        return
    mount_point.mkdir(exist_ok=True)
    mounted = subprocess.run(["mount", "-o", "loop", str(image), str(mount_point)], capture_output=True, text=True)
    if mounted.returncode != 0:
        image.unlink()
        yield None, f"the loop mount failed: {mounted.stderr.strip().splitlines()[0]}"
        return
    try:
        yield mount_point, None
    finally:
        subprocess.run(["umount", str(mount_point)], check=False)
        image.unlink()


def shared_extents(path):
    """True when `filefrag -v` marks extents of the file as shared."""
    listing = subprocess.run(["filefrag", "-v", str(path)], capture_output=True, text=True).stdout
    return "shared" in listing


def measure_reflink(args, scratch, stubs):
    """Stamping each signed stub within one XFS file system with reflink: {shape: [seconds]}, or the reason."""
    largest = max(os.path.getsize(s) for s in stubs.values())
    # XFS takes no file system under 300 MB.
    with reflink_mount(scratch, max(3 * largest + (256 << 20), 1 << 30)) as (folder, why):
        if folder is None:
            return {"why": why}
        inside = {}
        for shape, stub in stubs.items():
            inside[shape] = folder / stub.name
            subprocess.run(["cp", "--reflink=never", str(stub), str(inside[shape])], check=True)
        subprocess.run(["sync"], check=True)
        times = {shape: [] for shape in stubs}
        shared = {}
        order = random.Random(20261214)
        for round_index in range(args.rounds + 1):
            shapes = list(stubs)
            order.shuffle(shapes)
            for shape in shapes:
                output = folder / f"stamped-{shape}.exe"
                if output.exists():
                    output.unlink()
                subprocess.run(["sync"], check=True)
                seconds, _, _ = timed_native([args.tools / "zelvor-stamp", "stamp", inside[shape], output, "--text",
                                              TAG], scratch)
                if round_index > 0:
                    times[shape].append(seconds)
                shared[shape] = shared_extents(output)
        return {"times": times, "shared": shared}


def render(figures, args):
    lines = [BEGIN, "## Host tools, natively (bench/tools.py)", "",
             f"Commit {figures['commit']}, {figures['date']}; file system of the scratch folder: "
             f"{figures['filesystem']}. {args.rounds} interleaved rounds in shuffled order after a warm-up round, "
             "page cache warm, `sync` before each run. The tools make their outputs durable (fsync) before renaming "
             "them into place, so each is compared with the same bytes copied and synced: the payload's files "
             "concatenated into one file with `cat`, the signed stub copied with `cp`; then `sync FILE`. Time: "
             "median (min–max) ms and the paired ratio; CPU: user and system time; memory: peak resident set (GNU "
             f"time's maximum). Targets: each tool at most {TIME_TARGET} x the synced copy at 512 MiB, at most "
             "64 MiB of memory at any size.", "",
             "| Payload | Stub MiB | Tool | Tool ms | Tool CPU ms | Synced copy ms | Tool / synced copy | Peak MiB |",
             "|---|---:|---|---:|---:|---:|---:|---:|"]
    misses = []
    for shape, shape_figures in figures["shapes"].items():
        steps = shape_figures["steps"]
        for tool, copy in PAIRS:
            t = [v[0] for v in steps[tool]]
            c = [v[0] for v in steps[copy]]
            ratios = [x / y for x, y in zip(t, c)]
            peak = median(v[1] for v in steps[tool])
            cpu = median(v[2] for v in steps[tool])
            if peak > MEMORY_TARGET_KIB:
                misses.append(f"{tool} peaks at {peak / 1024:.1f} MiB with {shape}")
            if shape == LARGEST and median(ratios) > TIME_TARGET:
                misses.append(f"{tool} takes {median(ratios):.2f} x the synced copy with {shape}")
            lines.append(f"| {shape} | {shape_figures['mib']:.1f} | `{tool}` | {spread(t, 1000)} | {cpu * 1000:.0f} | "
                         f"{spread(c, 1000)} | {spread(ratios, 1, 2)} | {peak / 1024:.1f} |")
        plain = [v[0] for v in steps["copy of the signed stub"]]
        lines.append(f"| {shape} | {shape_figures['mib']:.1f} | `cp` of the signed stub, not synced | "
                     f"{spread(plain, 1000)} | | | | |")
    if LARGEST not in figures["shapes"]:
        misses.append(f"the time target needs the {LARGEST} payload in the run")
    lines += ["", "Targets: " + ("met." if not misses else "**missed**: " + "; ".join(misses) + "."), ""]
    reflink = figures["reflink"]
    lines.append("Stamping where the file system shares extents: an XFS image made with `mkfs.xfs -m reflink=1`, "
                 "mounted on a loop device; the signed stubs copied in (not shared), then stamped into a new file "
                 f"in the same file system. Target: the 512 MiB stub at most {REFLINK_TARGET} x the demo stub.")
    lines.append("")
    if "why" in reflink:
        lines.append(f"Not measured: {reflink['why']}.")
    else:
        times = reflink["times"]
        lines += ["| Stub | Stamp ms | Output shares extents with the input |", "|---|---:|---|"]
        for shape, values in times.items():
            lines.append(f"| {shape} ({figures['shapes'][shape]['mib']:.1f} MiB) | {spread(values, 1000)} | "
                         f"{'yes' if reflink['shared'][shape] else 'no'} |")
        if payloads.DEMO in times and LARGEST in times:
            ratio = median(times[LARGEST]) / median(times[payloads.DEMO])
            lines += ["", f"{LARGEST} / demo: {ratio:.2f}; target: "
                      f"{'met' if ratio <= REFLINK_TARGET else '**missed**'}."]
    lines.append(END)
    return "\n".join(lines) + "\n"


def replace_section(results, section):
    """`section` in place of the previous one, or at the end."""
    previous = results.read_text(encoding="utf-8") if results.exists() else ""
    if BEGIN in previous and END in previous:
        before, rest = previous.split(BEGIN, 1)
        after = rest.split(END, 1)[1].lstrip("\n")
        results.write_text(before + section + ("\n" + after if after else ""), encoding="utf-8")
    else:
        results.write_text(previous.rstrip("\n") + "\n\n" + section, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", type=pathlib.Path, required=True, help="folder of zelvor-pack and zelvor-stamp")
    parser.add_argument("--windows-build", type=pathlib.Path, required=True,
                        help="the Windows build: its template stub and demo payload list")
    parser.add_argument("--payloads", type=pathlib.Path, default=ROOT / "build" / "bench-payloads")
    parser.add_argument("--shapes", default=f"{payloads.DEMO},{LARGEST}")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--results", type=pathlib.Path, default=ROOT / "bench" / "RESULTS.md")
    args = parser.parse_args()
    args.tools = args.tools.resolve()
    args.windows_build = args.windows_build.resolve()
    args.payloads = args.payloads.resolve()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tools-bench-", dir=args.windows_build))
    try:
        keys = make_certificate(scratch)
        figures = {"shapes": {}, "date": subprocess.run(["date", "-u", "+%Y-%m-%d %H:%M UTC"], capture_output=True,
                                                        text=True).stdout.strip(),
                   "commit": subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                                            capture_output=True, text=True).stdout.strip(),
                   "filesystem": subprocess.run(["stat", "-f", "-c", "%T", str(scratch)], capture_output=True,
                                                text=True).stdout.strip()}
        for shape in args.shapes.split(","):
            figures["shapes"][shape] = measure_shape(args, shape, scratch, keys)
        stubs = {shape: scratch / f"signed-{shape}.exe" for shape in figures["shapes"]
                 if shape in (payloads.DEMO, LARGEST)}
        figures["reflink"] = measure_reflink(args, scratch, stubs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    (ROOT / "build").mkdir(exist_ok=True)
    (ROOT / "build" / "tools-bench.json").write_text(json.dumps(figures, indent=1))
    section = render(figures, args)
    replace_section(args.results, section)
    print(section)


if __name__ == "__main__":
    main()
