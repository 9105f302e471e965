"""The tools' command lines, one table of cases run against the Linux programs and against the Windows programs under
64-bit Wine: each case's exit code and what it must say, and, for the Windows programs, the same standard output and
the same files byte for byte as the Linux programs give in a copy of the same folder, and the same standard error but
for the spelling of paths (a folder listed by Windows is joined with '\\')."""

import json
import os
import shutil
import stat
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Sequence

import pytest

from toolhosts import spelling

VERSION_LINE = b"zelvor-%s (zelvor-tools) "


def read_only(*names):
    def prepare(work):
        for name in names:
            os.chmod(work / name, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    return prepare


def hard_link(name, other):
    def prepare(work):
        os.link(work / name, work / other)
    return prepare


def folder(name):
    def prepare(work):
        (work / name).mkdir()
    return prepare


def remove(path):
    def prepare(work):
        (work / path).unlink()
    return prepare


def text_file(name, data):
    def prepare(work):
        (work / name).write_bytes(data)
    return prepare


@dataclass
class Case:
    name: str
    tool: str
    args: Sequence[str]
    code: int
    stdout: Optional[bytes] = None      # a part the standard output holds
    stderr: Optional[bytes] = None      # a part the standard error holds
    outputs: Sequence[str] = ()         # files written, compared across platforms
    unchanged: Sequence[str] = ()       # files that must keep their bytes
    absent: Sequence[str] = ()          # files that must not exist afterwards
    prepare: Optional[Callable] = None
    json: bool = False                  # the standard output is one JSON object


PACK = ["--template", "template.exe"]
CASES = [
    # Packing: a folder, a list, fixed times; the report names the records and the largest file.
    Case("pack a folder", "pack", ["--dir", "release", *PACK, "-o", "out.exe"], 0,
         stdout=b"zelvor-pack: 4 records (ids 1001 to 1004)", outputs=["out.exe"]),
    Case("pack a list", "pack", ["--list", "payload.tsv", *PACK, "-o", "out.exe"], 0,
         stdout=b"3 records", outputs=["out.exe"]),
    Case("pack with fixed times", "pack", ["--dir", "release", *PACK, "-o", "out.exe", "--fixed-time"], 0,
         outputs=["out.exe"]),
    Case("pack over an earlier output", "pack", ["--dir", "release", *PACK, "-o", "unsigned.exe"], 0,
         outputs=["unsigned.exe"]),
    # Refusals of packing.
    Case("pack without a program", "pack", ["--dir", "release", *PACK, "-o", "out.exe"], 1,
         stderr=b"a program the stub starts is missing", absent=["out.exe"], prepare=remove("release/ZelvorUpdater.exe")),
    Case("pack a refused name", "pack", ["--list", "bad.tsv", *PACK, "-o", "out.exe"], 1,
         stderr=b"cannot use the payload list: bad.tsv: line 1: record name \"a:b\" refused", absent=["out.exe"],
         prepare=text_file("bad.tsv", b"a:b\trelease/empty.dat\n")),
    Case("pack two names of one file", "pack", ["--list", "twice.tsv", *PACK, "-o", "out.exe",
                                                "--allow-missing-programs"], 1,
         stderr=b"duplicate name", absent=["out.exe"],
         prepare=text_file("twice.tsv", b"A.txt\trelease/empty.dat\na.TXT\trelease/empty.dat\n")),
    Case("pack a missing list", "pack", ["--list", "none.tsv", *PACK, "-o", "out.exe"], 1,
         stderr=b"cannot use the payload list: none.tsv: No such file or directory"),
    Case("pack into a signed template", "pack", ["--dir", "release", "--template", "signed.exe", "-o", "out.exe"], 1,
         stderr=b"zelvor-pack: ", absent=["out.exe"]),
    Case("pack onto a read-only output", "pack", ["--dir", "release", *PACK, "-o", "unsigned.exe"], 1,
         stderr=b"cannot write the output: unsigned.exe: the file is read-only", unchanged=["unsigned.exe"],
         prepare=read_only("unsigned.exe")),
    Case("pack onto a folder", "pack", ["--dir", "release", *PACK, "-o", "out.exe"], 1,
         stderr=b"cannot write the output: out.exe: is a directory", prepare=folder("out.exe")),
    Case("pack without an output", "pack", ["--dir", "release", *PACK], 2, stderr=b"usage: zelvor-pack"),
    Case("pack with an unknown option", "pack", ["--dir", "release", "--frobnicate"], 2,
         stderr=b"usage: zelvor-pack"),
    # Stamping and reading.
    Case("stamp", "stamp", ["stamp", "signed.exe", "out.exe", "--text", "brand=ZLVR&lang=en"], 0,
         stdout=b"zelvor-stamp: out.exe: install tag of 18 bytes", outputs=["out.exe"], unchanged=["signed.exe"]),
    Case("stamp a code page's text", "stamp", ["stamp", "signed.exe", "out.exe", "--text", "caf\u00e9",
                                               "--code-page", "1252"], 0, outputs=["out.exe"]),
    Case("stamp from a text file", "stamp", ["stamp", "signed.exe", "out.exe", "--text-file", "tag.txt"], 0,
         outputs=["out.exe"], prepare=text_file("tag.txt", b"brand=FILE")),
    Case("stamp again over a tag", "stamp", ["stamp", "tagged.exe", "out.exe", "--text", "x=1"], 0,
         outputs=["out.exe"]),
    Case("stamp in place", "stamp", ["stamp", "tagged.exe", "--in-place", "--text", "x=2"], 0,
         outputs=["tagged.exe"]),
    Case("stamp an unsigned file", "stamp", ["stamp", "unsigned.exe", "out.exe", "--text", "a"], 3,
         stderr=b"cannot stamp: unsigned.exe", absent=["out.exe"]),
    Case("stamp a refused text", "stamp", ["stamp", "signed.exe", "out.exe", "--text", "a \"b\""], 1,
         stderr=b"cannot stamp: signed.exe", absent=["out.exe"]),
    Case("stamp a character without its code page", "stamp", ["stamp", "signed.exe", "out.exe", "--text",
                                                               "caf\u00e9"], 1,
         stderr=b"U+00E9 at character 3 (counted from 0", absent=["out.exe"]),
    Case("stamp a missing file", "stamp", ["stamp", "none.exe", "out.exe", "--text", "a"], 1,
         stderr=b"zelvor-stamp: cannot read: none.exe: No such file or directory", absent=["out.exe"]),
    Case("stamp onto a read-only output", "stamp", ["stamp", "signed.exe", "unsigned.exe", "--text", "a"], 1,
         stderr=b"the file is read-only", unchanged=["unsigned.exe"], prepare=read_only("unsigned.exe")),
    Case("stamp a read-only file in place", "stamp", ["stamp", "tagged.exe", "--in-place", "--text", "a"], 1,
         stderr=b"cannot write the output: ", unchanged=["tagged.exe"], prepare=read_only("tagged.exe")),
    Case("stamp a file with two links in place", "stamp", ["stamp", "tagged.exe", "--in-place", "--text", "a"], 1,
         stderr=b"cannot stamp in place: ", unchanged=["tagged.exe", "link.exe"],
         prepare=hard_link("tagged.exe", "link.exe")),
    Case("stamp IN onto itself", "stamp", ["stamp", "tagged.exe", "tagged.exe", "--text", "a"], 2,
         stderr=b"OUT is IN; use --in-place", unchanged=["tagged.exe"]),
    Case("stamp without a text", "stamp", ["stamp", "signed.exe", "out.exe"], 2,
         stderr=b"give exactly one of --text and --text-file"),
    Case("read", "stamp", ["read", "tagged.exe"], 0, stdout=b"brand=ZLVR&lang=en\n"),
    Case("read the raw bytes", "stamp", ["read", "--raw", "tagged.exe"], 0, stdout=b"brand=ZLVR&lang=en\n"),
    Case("read as JSON", "stamp", ["read", "--json", "tagged.exe"], 0, stdout=b"\"path\": \"tagged.exe\"", json=True),
    Case("read a file without a tag", "stamp", ["read", "signed.exe"], 4, stderr=b"no install tag"),
    Case("read a file without a tag as JSON", "stamp", ["read", "--json", "signed.exe"], 4,
         stdout=b"\"installTag\": null", json=True),
    Case("read a folder", "stamp", ["read", "release"], 1, stderr=b"cannot read: release: is a directory"),
    Case("read both ways", "stamp", ["read", "--raw", "--json", "tagged.exe"], 2, stderr=b"usage: zelvor-stamp"),
    # Inspecting.
    Case("list", "inspect", ["tagged.exe"], 0, stdout=b"brand=ZLVR&lang=en"),
    Case("list with offsets", "inspect", ["--offsets", "tagged.exe"], 0),
    Case("check", "inspect", ["--check", "tagged.exe"], 0,
         stdout=b"tagged.exe: the resource section matches the stub's layout\n"),
    Case("check the records", "inspect", ["--check", "--expect-records", "3", "tagged.exe"], 1,
         stderr=b"zelvor-inspect: check failed: tagged.exe: "),
    Case("check as JSON", "inspect", ["--json", "--check", "tagged.exe"], 0, stdout=b"\"installTag\": {", json=True),
    Case("check a file that is no image", "inspect", ["--check", "payload.tsv"], 1, stderr=b"zelvor-inspect: "),
    Case("inspect JSON with offsets", "inspect", ["--json", "--offsets", "tagged.exe"], 2,
         stderr=b"--offsets belongs to the listing"),
    # Every tool's version and help.
    *[Case(f"{tool} --version", tool, ["--version"], 0, stdout=VERSION_LINE % tool.encode()) for tool in
      ("pack", "stamp", "inspect")],
    *[Case(f"{tool} --help", tool, ["--help"], 0, stdout=b"exit codes:\n") for tool in ("pack", "stamp", "inspect")],
]


def snapshot(work, names):
    return {name: (work / name).read_bytes() for name in names if (work / name).is_file()}


def run_case(tools, case, work):
    if case.prepare:
        case.prepare(work)
    before = snapshot(work, case.unchanged)
    outcome = tools.run(case.tool, list(case.args), work)
    return outcome, before


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_case(tools, case, work, tmp_path, linux_tools, materials):
    outcome, before = run_case(tools, case, work)
    assert outcome.code == case.code, outcome
    if case.stdout is not None:
        assert case.stdout in outcome.stdout, outcome
    if case.stderr is not None:
        assert case.stderr in spelling(outcome.stderr, work), outcome
    if case.code != 0:
        assert b"\n" in outcome.stderr and outcome.stderr.count(b"\n") <= 40, outcome
    if case.json:
        json.loads(outcome.stdout)
    assert snapshot(work, case.unchanged) == before, "a refused run changed its input"
    for name in case.absent:
        assert not (work / name).exists(), f"{name} was left behind"
    leftovers = [path.name for path in work.rglob(".*.tmp")]
    assert not leftovers, f"temporary files left: {leftovers}"
    if tools.name == "linux":
        return
    # The same case by the Linux programs, in a copy of the same folder.
    reference_work = tmp_path / "reference"
    shutil.copytree(materials, reference_work, copy_function=shutil.copy2)
    reference, _ = run_case(linux_tools, case, reference_work)
    assert outcome.code == reference.code
    if case.json:
        assert outcome.stdout == reference.stdout
    assert spelling(outcome.stdout, work) == spelling(reference.stdout, reference_work)
    assert spelling(outcome.stderr, work) == spelling(reference.stderr, reference_work)
    for name in case.outputs:
        assert (work / name).read_bytes() == (reference_work / name).read_bytes(), f"{name} differs from Linux's"
