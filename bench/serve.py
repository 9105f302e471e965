"""Benchmark of the nginx tag module against nginx serving a pre-stamped copy as a static file, side by side in one
nginx: whole downloads over HTTP and over HTTPS (the demo stub and a 64 MiB stub, 1, 16 and 64 connections), a one-byte
range against the stub's size (4 MiB and 512 MiB), and the workers' resident memory over 10,000 distinct tags.
Loopback only.

Usage: serve.py [--seconds S] [--rounds N] [--results bench/RESULTS.md] [--plot bench/serve.png]"""

import http.client
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "serve"))

from nginxhost import MODULE, Nginx, packed_stub, readable_folder, sign, stamped_by_tool  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from measure import CONNECTIONS, TAG, arguments, download_stubs, keep_figures, label_axis, median, pyplot  # noqa: E402
from measure import run_wrk, save_plot, spread, throughput_axis, wrk_bytes  # noqa: E402

BEGIN = "<!-- serve.sh: begin -->"
END = "<!-- serve.sh: end -->"
SCHEMES = ("http", "https")
TAGS_FOR_MEMORY = 10_000


def bench_example(folder, prestamped):
    """The example configuration with one more location in its server (on both ports): the pre-stamped copy, served
    by nginx as a static file."""
    text = (ROOT / "examples" / "nginx" / "zelvor-tag.conf").read_text()
    anchor = "        ssl_certificate_key __KEY__;\n"
    assert anchor in text
    static = f"\n        location = /static/ZelvorInstaller.exe {{\n            alias {prestamped};\n        }}\n"
    path = folder / "bench.conf"
    path.write_text(text.replace(anchor, anchor + static))
    return path


def wrk(url, connections, seconds, script=None):
    """(requests per second, bytes per second) that wrk measured. Over https:// wrk speaks HTTP/1.1 over TLS (it
    offers no HTTP/2) and does not check the certificate. A request that took more than 30 s ends the benchmark: a
    stalled response is no figure."""
    report = run_wrk(url, connections, seconds, "--timeout", "30s", "--latency",
                     *(["-s", str(script)] if script else []))
    requests = float(re.search(r"Requests/sec:\s+([\d.]+)", report).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", report)
    if errors:
        raise RuntimeError(f"{url}: {errors.group(1)} failed responses")
    timeouts = re.search(r"Socket errors: .*timeout (\d+)", report)
    if timeouts and int(timeouts.group(1)):
        raise RuntimeError(f"{url}: {timeouts.group(1)} requests timed out")
    return requests, wrk_bytes(report, r"Transfer/sec:\s+([\d.]+)([KMG]?B)")


def worker_rss(nginx):
    """The resident memory of each worker process, in KiB."""
    children = subprocess.run(["ps", "-o", "pid=,rss=", "--ppid", str(nginx.process.pid)], capture_output=True,
                              text=True).stdout.split()
    return [int(rss) for rss in children[1::2]]


def distinct_tags(nginx, count, start):
    """`count` requests over one keep-alive connection, each with a tag of its own; the last 64 bytes (the tag) only,
    so that the loop measures the module and not the transfer."""
    connection = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=30)
    for index in range(start, start + count):
        connection.request("GET", f"/ZelvorInstaller.exe?tag=brand%3DZLVR%26user%3D{index:08d}",
                           headers={"Range": "bytes=-64"})
        response = connection.getresponse()
        response.read()
        if response.status != 206:
            raise RuntimeError(f"tag {index}: status {response.status}")
    connection.close()


def serve(stub, folder, prestamped):
    server = Nginx(stub)
    server.example = bench_example(folder, prestamped)
    return server.start()


def measure(args):
    folder = readable_folder("zelvor-bench-serve-")
    key, cert, stubs = download_stubs(folder)
    head_stubs = {
        "4 MiB": sign(packed_stub(folder / "4.exe", 4 << 20, "bench-4"), folder / "4-signed.exe", key, cert),
        "512 MiB": sign(packed_stub(folder / "512.exe", 512 << 20, "bench-512"), folder / "512-signed.exe", key,
                        cert),
    }
    # A one-byte range (the last byte, in the tag): the whole per-request work of the module, and nothing sent that
    # grows with the file.
    head_script = folder / "last-byte.lua"
    head_script.write_text('wrk.headers["Range"] = "bytes=-1"\n')
    figures = {"downloads": [], "head": {}, "memory": [], "load": [os.getloadavg()[0]]}

    for name, stub in stubs.items():
        # Both files written alike, in one write each: how a file came into the page cache (the signer writes it in
        # small pieces) changed how fast sendfile sent it here, which is no part of the comparison.
        stub.write_bytes(stub.read_bytes())
        prestamped = folder / f"prestamped-{len(figures['downloads'])}.exe"
        prestamped.write_bytes(stamped_by_tool(stub, TAG.encode(), folder))
        prestamped.chmod(0o644)
        server = serve(stub, folder, prestamped)
        try:
            for scheme in SCHEMES:
                module_url = server.url(tag=TAG, scheme=scheme)
                static_url = server.url("/static/ZelvorInstaller.exe", scheme=scheme)
                for connections in CONNECTIONS:
                    # Alternating rounds, each a pair: the machine's other load falls on both alike. The medians, and
                    # the median of the pairs' ratios (one lucky round moves neither).
                    rounds = {"static": [], "module": []}
                    for _ in range(args.rounds):
                        for mode, url in (("static", static_url), ("module", module_url)):
                            rounds[mode].append(wrk(url, connections, args.seconds)[1])
                    ratios = [m / s for s, m in zip(rounds["static"], rounds["module"])]
                    figures["downloads"].append({"stub": name, "size": stub.stat().st_size, "scheme": scheme,
                                                 "connections": connections, "static": median(rounds["static"]),
                                                 "module": median(rounds["module"]), "ratio": median(ratios),
                                                 "ratios": ratios, "rounds": rounds})
                    print(f"{name} {scheme} x{connections}: static {median(rounds['static']) / 2**20:.0f} MiB/s, "
                          f"module {median(rounds['module']) / 2**20:.0f} MiB/s, module / static "
                          f"{spread(ratios, digits=2)}", flush=True)
        finally:
            server.remove()

    for name, stub in head_stubs.items():
        server = serve(stub, folder, stub)
        try:
            rates = [wrk(server.url(tag=TAG), 16, args.seconds, head_script)[0] for _ in range(args.rounds)]
            figures["head"][name] = median(rates)
            print(f"one-byte range {name}: {spread(rates, digits=0)} requests/s", flush=True)
        finally:
            server.remove()

    server = serve(stubs["demo"], folder, stubs["demo"])
    try:
        done = 0
        distinct_tags(server, 100, 0)
        figures["memory"].append({"tags": 100, "rss": worker_rss(server)})
        for target in (1_000, TAGS_FOR_MEMORY // 2, TAGS_FOR_MEMORY):
            distinct_tags(server, target - max(done, 100), max(done, 100))
            done = target
            figures["memory"].append({"tags": target, "rss": worker_rss(server)})
            print(f"after {target} tags: workers' RSS {figures['memory'][-1]['rss']} KiB", flush=True)
    finally:
        server.remove()
    shutil.rmtree(folder, ignore_errors=True)
    figures["load"].append(os.getloadavg()[0])
    return figures


def plot(figures, path):
    fig, axes = pyplot().subplots(1, 3, figsize=(16, 4))
    for axis, scheme in zip(axes, SCHEMES):
        for stub, marker in (("demo", "o"), ("64 MiB", "s")):
            rows = [r for r in figures["downloads"] if r["stub"] == stub and r["scheme"] == scheme]
            for mode, style in (("static", "--"), ("module", "-")):
                axis.plot([r["connections"] for r in rows], [r[mode] / 2**20 for r in rows], style, marker=marker,
                          label=f"{stub}, {'static file' if mode == 'static' else 'tag module'}")
        throughput_axis(axis, f"Whole downloads over {scheme.upper()}, loopback")
        axis.legend(fontsize=8)
    memory = figures["memory"]
    axes[2].plot([m["tags"] for m in memory], [sum(m["rss"]) / 1024 for m in memory], "-o")
    label_axis(axes[2], "distinct tags served", "workers' resident memory (MiB)", "Memory against the number of tags")
    save_plot(fig, path)


def render(figures, args, plot_name):
    lines = [BEGIN, "## Serving tagged downloads (bench/serve.sh)", "",
             f"nginx {subprocess.run(['nginx', '-v'], capture_output=True, text=True).stderr.strip().split('/')[-1]}"
             f" with the example configuration (2 workers, sendfile; HTTPS with an ECDSA P-256 certificate, TLS 1.3), "
             f"`wrk` on the loopback (over HTTPS: HTTP/1.1, one handshake per connection), {args.seconds} s per "
             f"measurement, {args.rounds} alternating rounds (static file, module): the medians, and the median "
             "(min–max) of the rounds' ratios; the static file is a copy stamped by "
             f"`zelvor-stamp` in the same nginx. Over HTTPS neither sends by reference: nginx reads the static file "
             "into its output buffers, the module reads its copies, and OpenSSL encrypts both. "
             f"The machine's load average was {figures['load'][0]:.1f} at the start "
             f"and {figures['load'][-1]:.1f} at the end ({os.cpu_count()} CPUs)" +
             (": figures from a busy machine vary from run to run by more than the differences between the columns."
              if max(figures["load"]) > 1.0 else "."), "",
             "| Stub | Connections | HTTP: static (MiB/s) | HTTP: module (MiB/s) | HTTP: module / static | "
             "HTTPS: static (MiB/s) | HTTPS: module (MiB/s) | HTTPS: module / static |",
             "|---|---|---|---|---|---|---|---|"]
    rows = {(r["stub"], r["connections"], r["scheme"]): r for r in figures["downloads"]}
    for stub, connections in dict.fromkeys((r["stub"], r["connections"]) for r in figures["downloads"]):
        cells = []
        for scheme in SCHEMES:
            r = rows[(stub, connections, scheme)]
            cells += [f"{r['static'] / 2**20:.0f}", f"{r['module'] / 2**20:.0f}", spread(r["ratios"], digits=2)]
        size = rows[(stub, connections, SCHEMES[0])]["size"]
        lines.append(f"| {stub} ({size / 2**20:.1f} MiB) | {connections} | " + " | ".join(cells) + " |")
    head = figures["head"]
    lines += ["", "| One-byte range with a tag, 16 connections | Requests/s |", "|---|---|"]
    lines += [f"| {name} stub | {rate:.0f} |" for name, rate in head.items()]
    if len(head) == 2:
        small, large = head.values()
        lines.append(f"| 512 MiB / 4 MiB | {large / small:.2f} |")
    lines += ["", "| Distinct tags served | Workers' resident memory (KiB) |", "|---|---|"]
    lines += [f"| {m['tags']:,} | {' + '.join(str(r) for r in m['rss'])} |" for m in figures["memory"]]
    lines += ["", f"![throughput and memory]({plot_name})", END]
    return "\n".join(lines) + "\n"


def main():
    args = arguments("serve.png").parse_args()
    if not MODULE.exists():
        sys.exit(f"no nginx module at {MODULE}: cmake --build --preset host --target zelvor_tag_module")
    figures = measure(args)
    keep_figures(figures, "serve-bench.json")
    plot(figures, args.plot)
    section = render(figures, args, args.plot.name)
    previous = args.results.read_text(encoding="utf-8") if args.results.exists() else ""
    if BEGIN in previous and END in previous:
        # In its place: the sections around it are other benchmarks', untouched.
        text = previous[:previous.index(BEGIN)] + section + previous[previous.index(END) + len(END) + 1:]
    else:
        # At the end, below the analysis marker that bench/run.sh keeps when it writes its own figures.
        text = previous.rstrip("\n") + "\n\n" + section
    args.results.write_text(text, encoding="utf-8")
    print(section)


if __name__ == "__main__":
    main()
