"""Benchmark of the edge worker under workerd against the same workerd passing the stub through unchanged (a worker
that returns the origin's response), side by side in one workerd in front of one plain nginx origin: whole downloads
(the demo stub and a 64 MiB stub, 1, 16 and 64 connections), and workerd's resident memory over 10,000 distinct tags.
Loopback only.

Usage: edge.py [--seconds S] [--rounds N] [--results bench/RESULTS.md] [--plot bench/edge.png] [--figures JSON]"""

import http.client
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "edge"))
sys.path.insert(0, str(ROOT / "tests" / "serve"))

from edgehost import PATH, WORKER_BUILD, Edge, Origin, build_worker, free_port, install_workerd  # noqa: E402
from edgehost import workerd_rss  # noqa: E402
from nginxhost import readable_folder, stamped_by_tool  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from measure import CONNECTIONS, TAG, arguments, download_stubs, keep_figures, label_axis, median, pyplot  # noqa: E402
from measure import run_wrk, save_plot, spread, throughput_axis, wrk_bytes  # noqa: E402

BEGIN = "<!-- edge.sh: begin -->"
END = "<!-- edge.sh: end -->"
TAGS_FOR_MEMORY = 10_000
MEMORY_MODES = ("distinct", "one tag", "passed through", "distinct, small heap")
# V8's flags for the last series: both generations of its heap kept small, as a host that limits an isolate's
# memory does.
SMALL_HEAP = ["--max-old-space-size=32", "--max-semi-space-size=1"]
V8_FLAGS = ", ".join(f'"{flag}"' for flag in SMALL_HEAP)
# The baselines: the stub passed through (the origin's response returned), and piped unchanged through a
# FixedLengthStream as the edge worker pipes the bytes it does not change.
BASELINES = {"passthrough": ROOT / "bench" / "edge-passthrough.js", "piped": ROOT / "bench" / "edge-piped.js"}
MODES = ("passthrough", "piped", "stamped")


def with_baselines(ports):
    """The example configuration with the baseline workers in the same workerd, each on its port (`ports`: a port
    per name of BASELINES)."""
    def edit(text):
        origin_url = re.search(r'\(name = "ORIGIN_URL", text = "([^"]+)"\)', text).group(1)
        date = re.search(r'compatibilityDate = "([^"]+)"', text).group(1)
        for name, port in ports.items():
            for anchor, entry in (("services = [\n", f'    (name = "{name}", worker = .{name}Worker),\n'),
                                  ("sockets = [\n", f'    (name = "{name}", address = "127.0.0.1:{port}", http = (), '
                                                    f'service = "{name}"),\n')):
                assert anchor in text
                text = text.replace(anchor, anchor + entry, 1)
            text += f"""
const {name}Worker :Workerd.Worker = (
  modules = [(name = "{name}.js", esModule = embed "{BASELINES[name]}")],
  compatibilityDate = "{date}",
  globalOutbound = "origin",
  bindings = [(name = "ORIGIN_URL", text = "{origin_url}")],
);
"""
        return text
    return edit


def cpu_seconds(pid):
    """The CPU time (user and kernel) a process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wrk(url, connections, seconds, pid):
    """(bytes per second that wrk measured, workerd's CPU seconds per GiB it sent); every response must succeed.
    The CPU time is what the worker costs whatever else the machine runs, where the rate shares the machine."""
    before = cpu_seconds(pid)
    report = run_wrk(url, connections, seconds)
    used = cpu_seconds(pid) - before
    for failure in (r"Non-2xx or 3xx responses: (\d+)", r"Socket errors: .*"):
        found = re.search(failure, report)
        if found and not re.fullmatch(r"Socket errors: connect 0, read 0, write 0, timeout \d+", found.group(0)):
            raise RuntimeError(f"{url}: {found.group(0)}")
    sent = wrk_bytes(report, r"requests in [\d.]+\w+, ([\d.]+)([KMG]?B) read")
    return wrk_bytes(report, r"Transfer/sec:\s+([\d.]+)([KMG]?B)"), used / (sent / 2**30)


def requests_for_tags(port, count, start, mode):
    """`count` requests over one keep-alive connection for the last 64 bytes (the tag) only, so that the loop measures
    the worker and not the transfer: each with a tag of its own ("distinct"), all with one ("one tag"), or to the
    worker that passes the stub through ("passed through", which sends the signed stub's last bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for index in range(start, start + count):
        user = f"{0 if mode == 'one tag' else index:08d}"
        connection.request("GET", f"{PATH}?tag=brand%3DZLVR%26user%3D{user}", headers={"Range": "bytes=-64"})
        response = connection.getresponse()
        body = response.read()
        if response.status != 206 or (mode != "passed through" and f"user={user}".encode() not in body):
            raise RuntimeError(f"{mode}, request {index}: status {response.status}")
    connection.close()


def memory_series(workerd, stub, mode):
    """workerd's resident memory after 1 to 10,000 requests of `mode`, in a workerd of its own."""
    origin = Origin(stub).start()
    ports = {baseline: free_port() for baseline in BASELINES}
    edit = with_baselines(ports)
    if mode == "distinct, small heap":
        anchor = "const config :Workerd.Config = (\n"
        edit = (lambda text, plain=edit: plain(text).replace(anchor, anchor + f"  v8Flags = [{V8_FLAGS}],\n", 1))
    edge = Edge(origin, workerd, edit=edit).start()
    port = ports["passthrough"] if mode == "passed through" else edge.port
    series = []
    try:
        done = 0
        for target in (1, 100, 1_000, 2_500, TAGS_FOR_MEMORY // 2, 7_500, TAGS_FOR_MEMORY):
            requests_for_tags(port, target - done, done, mode)
            done = target
            series.append({"requests": target, "rss": workerd_rss(edge)})
        print(f"{mode}: workerd's RSS " + ", ".join(f"{m['rss']} KiB after {m['requests']:,}" for m in series),
              flush=True)
    finally:
        edge.remove()
        origin.remove()
    return series


def measure(args, workerd, wasm_size):
    folder = readable_folder("zelvor-bench-edge-")
    _, _, stubs = download_stubs(folder)
    figures = {"wasm": wasm_size, "seconds": args.seconds, "rounds": args.rounds, "downloads": [], "memory": {},
               "load": [os.getloadavg()[0]]}
    for name, stub in stubs.items():
        # Written in one write, as bench/serve.py does: how a file came into the page cache is no part of this.
        stub.write_bytes(stub.read_bytes())
        origin = Origin(stub, workers=2).start()
        ports = {baseline: free_port() for baseline in BASELINES}
        edge = Edge(origin, workerd, edit=with_baselines(ports)).start()
        try:
            urls = {baseline: f"http://127.0.0.1:{port}{PATH}" for baseline, port in ports.items()}
            urls["stamped"] = stamped_url = edge.url(tag=TAG)
            # The worker answers what it should before it is timed.
            body = http.client.HTTPConnection("127.0.0.1", edge.port, timeout=120)
            body.request("GET", stamped_url)
            if body.getresponse().read() != stamped_by_tool(stub, TAG.encode(), folder):
                raise RuntimeError("the worker's download is not zelvor-stamp's")
            for connections in CONNECTIONS:
                # Alternating rounds: the machine's other load falls on every mode alike. The rates, and workerd's
                # CPU time per GiB sent, which the machine's other load does not move.
                rounds = {mode: [] for mode in MODES}
                cpu = {mode: [] for mode in MODES}
                for _ in range(args.rounds):
                    for mode in MODES:
                        rate, per_gib = wrk(urls[mode], connections, args.seconds, edge.process.pid)
                        rounds[mode].append(rate)
                        cpu[mode].append(per_gib)
                row = {"stub": name, "size": stub.stat().st_size, "connections": connections, "rounds": rounds,
                       "cpu": cpu}
                for mode in MODES:
                    row[mode] = median(rounds[mode])
                for baseline in BASELINES:
                    row[f"ratios_{baseline}"] = [s / b for b, s in zip(rounds[baseline], rounds["stamped"])]
                    row[f"cpu_ratios_{baseline}"] = [s / b for b, s in zip(cpu[baseline], cpu["stamped"])]
                figures["downloads"].append(row)
                print(f"{name} x{connections}: " + ", ".join(f"{mode} {row[mode] / 2**20:.0f} MiB/s" for mode in MODES)
                      + "; stamped / passed through " + spread(row["ratios_passthrough"], digits=2)
                      + ", stamped / piped " + spread(row["ratios_piped"], digits=2)
                      + "; CPU per GiB, stamped / passed through " + spread(row["cpu_ratios_passthrough"], digits=2)
                      + ", stamped / piped " + spread(row["cpu_ratios_piped"], digits=2), flush=True)
        finally:
            edge.remove()
            origin.remove()

    for mode in MEMORY_MODES:
        figures["memory"][mode] = memory_series(workerd, stubs["demo"], mode)
    shutil.rmtree(folder, ignore_errors=True)
    figures["load"].append(os.getloadavg()[0])
    return figures


def plot(figures, path):
    fig, axes = pyplot().subplots(1, 2, figsize=(11, 4))
    for stub, marker in (("demo", "o"), ("64 MiB", "s")):
        rows = [r for r in figures["downloads"] if r["stub"] == stub]
        for mode, style, color, label in (("passthrough", "--", "tab:blue", "passed through"),
                                          ("piped", ":", "tab:orange", "piped unchanged"),
                                          ("stamped", "-", "tab:green", "stamped")):
            axes[0].plot([r["connections"] for r in rows], [r[mode] / 2**20 for r in rows], style, color=color,
                         marker=marker, label=f"{stub}, {label}")
    throughput_axis(axes[0], "Whole downloads through workerd, loopback")
    axes[0].legend(fontsize=7, loc="lower right")
    for mode, label in (("distinct", "stamped, a tag per request"), ("one tag", "stamped, one tag"),
                        ("passed through", "passed through"),
                        ("distinct, small heap", "stamped, a tag per request, small V8 heap")):
        series = figures["memory"][mode]
        axes[1].plot([m["requests"] for m in series], [m["rss"] / 1024 for m in series], "-o", label=label)
    axes[1].legend(fontsize=7, loc="lower right")
    label_axis(axes[1], "requests (the last 64 bytes each)", "workerd's resident memory (MiB)",
               "Memory against the number of requests")
    save_plot(fig, path)


def render(figures, args, plot_name, workerd):
    version = subprocess.run([str(workerd), "--version"], capture_output=True, text=True).stdout.strip()
    lines = [BEGIN, "## Stamping at the edge (bench/edge.sh)", "",
             f"{version} with the example configuration (examples/edge/zelvor-edge.capnp) and two more workers in the "
             "same process: one returns the origin's response for the stub unchanged (bench/edge-passthrough.js), "
             "one pipes it unchanged into a FixedLengthStream as the edge worker pipes the bytes it does not change "
             "(bench/edge-piped.js); "
             "the origin is plain nginx (2 workers, sendfile) serving the signed stub as a static file. `wrk` on the "
             f"loopback, {figures['seconds']} s per measurement, {figures['rounds']} alternating rounds (passed "
             "through, piped, stamped): the medians, and the median (min–max) of the rounds' ratios; workerd's CPU "
             "time per GiB it sent, taken from /proc around each measurement. The machine's load "
             "average was "
             f"{figures['load'][0]:.1f} at the start and {figures['load'][-1]:.1f} at the end ({os.cpu_count()} CPUs)"
             + (": figures from a busy machine vary from run to run by more than the differences between the columns."
                if figures["load"][0] > 1.0 else "."),
             "", f"The stamping library as WebAssembly (stamping.wasm): {figures['wasm']:,} bytes.", "",
             "| Stub | Connections | Passed through (MiB/s) | Piped unchanged (MiB/s) | Stamped (MiB/s) | "
             "Stamped / passed through | Stamped / piped | workerd's CPU s per GiB: passed through, piped, stamped | "
             "CPU per GiB, stamped / passed through | CPU per GiB, stamped / piped |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in figures["downloads"]:
        cpu = ", ".join(f"{median(r['cpu'][mode]):.2f}" for mode in MODES)
        lines.append(f"| {r['stub']} ({r['size'] / 2**20:.1f} MiB) | {r['connections']} | "
                     + " | ".join(f"{r[mode] / 2**20:.0f}" for mode in MODES) + " | "
                     f"{spread(r['ratios_passthrough'], digits=2)} | {spread(r['ratios_piped'], digits=2)} | {cpu} | "
                     f"{spread(r['cpu_ratios_passthrough'], digits=2)} | {spread(r['cpu_ratios_piped'], digits=2)} |")
    memory = figures["memory"]
    lines += ["", "workerd's resident memory (KiB) after requests for the last 64 bytes, each series in a workerd of "
              "its own: the stamping worker with a tag per request, with one tag for all, the worker that passes the "
              "stub through, and the stamping worker again with V8's heap kept small (`v8Flags = "
              f"[{V8_FLAGS}]`).", "",
              "| Requests | Stamped, a tag each | Stamped, one tag | Passed through "
              "| Stamped, a tag each, small heap |",
              "|---|---|---|---|---|"]
    for row in zip(*(memory[mode] for mode in MEMORY_MODES)):
        lines.append(f"| {row[0]['requests']:,} | " + " | ".join(str(m["rss"]) for m in row) + " |")
    lines += ["", f"![throughput and memory]({plot_name})", END]
    return "\n".join(lines) + "\n"


def main():
    parser = arguments("edge.png")
    parser.add_argument("--figures", type=pathlib.Path,
                        help="write the section and the plot from the figures a run saved, measuring nothing")
    args = parser.parse_args()
    workerd = install_workerd()
    if args.figures:
        figures = json.loads(args.figures.read_text())
    else:
        print(build_worker(), flush=True)
        figures = measure(args, workerd, (WORKER_BUILD / "stamping.wasm").stat().st_size)
        # The raw figures, for a closer look or --figures.
        keep_figures(figures, "edge-bench.json")
    plot(figures, args.plot)
    section = render(figures, args, args.plot.name, workerd)
    previous = args.results.read_text(encoding="utf-8") if args.results.exists() else ""
    if BEGIN in previous and END in previous:
        previous = previous[:previous.index(BEGIN)] + previous[previous.index(END) + len(END) + 1:]
    args.results.write_text(previous.rstrip("\n") + "\n\n" + section, encoding="utf-8")
    print(section)


if __name__ == "__main__":
    main()
