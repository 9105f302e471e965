#!/usr/bin/env python3
"""Checks that a program linked without the C runtime's start-up carries no start-up code that nothing would run:
no constructor table entry and no TLS callback.

Usage: check-startup-code.py [--expect-refusal constructor|tls-callback] INSPECT MAP IMAGE
INSPECT is zelvor-inspect, which reads IMAGE's headers; MAP is the linker's map of IMAGE (-Wl,-Map). Without --expect-refusal it exits 0 when there is none and 1,
listing each, when there is some; with it, it exits 0 only when the image is refused for that kind."""
import json
import re
import subprocess
import sys

# Input sections by kind: what a global constructor or a TLS callback puts into a program.
KINDS = {
    "constructor": re.compile(r"^\.(ctors|dtors|init_array|fini_array)(\..*)?$|^\.CRT\$X[CI].*$"),
    "tls-callback": re.compile(r"^\.CRT\$XL.*$|^\.tls(\$.*)?$"),
}
# One input section in a GNU ld map: " .name  0xADDRESS  0xSIZE file", the name on its own line when long.
SECTION = re.compile(r"^ (\.\S+)\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
SECTION_NAME_ONLY = re.compile(r"^ (\.\S+)$")
SECTION_REST = re.compile(r"^\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\s+(\S.*)$")


def map_findings(path):
    findings = []
    pending = None
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            name = size = origin = None
            match = SECTION.match(line)
            if match:
                name, size, origin = match.group(1), int(match.group(2), 16), match.group(3)
            elif pending is not None:
                rest = SECTION_REST.match(line)
                if rest:
                    name, size, origin = pending, int(rest.group(1), 16), rest.group(2)
            only = SECTION_NAME_ONLY.match(line)
            pending = only.group(1) if only else None
            if name is None or size == 0:
                continue
            for kind, pattern in KINDS.items():
                if pattern.match(name):
                    findings.append((kind, f"{name} of {size} bytes from {origin.strip()}"))
    return findings


TLS_DIRECTORY = 9


def image_findings(inspect, path):
    """The TLS directory of a PE32 or PE32+ image, as zelvor-inspect reads it: a TLS callback needs one."""
    run = subprocess.run([inspect, "--json", path], capture_output=True, check=False)
    try:
        directories = json.loads(run.stdout)["directories"] if run.returncode == 0 else None
    except (ValueError, KeyError):
        directories = None
    if directories is None:
        return [("tls-callback", "not a PE image")]
    if len(directories) <= TLS_DIRECTORY:
        return []
    rva, size = directories[TLS_DIRECTORY]["address"], directories[TLS_DIRECTORY]["size"]
    if rva == 0 and size == 0:
        return []
    return [("tls-callback", f"a TLS directory at 0x{rva:x} of {size} bytes")]


def main(argv):
    expected = None
    if len(argv) == 6 and argv[1] == "--expect-refusal" and argv[2] in KINDS:
        expected, argv = argv[2], [argv[0]] + argv[3:]
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    inspect, map_path, image = argv[1:]
    findings = map_findings(map_path) + image_findings(inspect, image)
    for kind, what in findings:
        print(f"{image}: {kind}: {what}")
    if expected is None:
        return 1 if findings else 0
    if any(kind == expected for kind, _ in findings):
        return 0
    print(f"{image}: expected to be refused for a {expected}, but it was not", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
