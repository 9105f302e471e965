"""The payload shapes the benchmark measures, and their files: the demo payload (made by the Windows build) and three
made here, deterministically, around the two programs the stub starts. Each shape lands in <out>/<name>/: a folder
`files` holding exactly the payload's files (the programs copied in), and `payload.tsv`, its payload list.

Usage: payloads.py --children FOLDER --out FOLDER [--shapes a,b]   (FOLDER: where ZelvorUpdaterSetup.exe and
ZelvorUpdater.exe were built). A shape already written with the same programs is left as it is."""

import argparse
import hashlib
import json
import pathlib
import random
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "wine"))
from suite_names import SETUP_RECORD as SETUP_NAME, UPDATER_RECORD as UPDATER_NAME  # noqa: E402
# Bumped whenever what a shape holds changes, so that old files are made again.
GENERATOR_VERSION = 1


class Shape:
    """`count` data files of `size` bytes each, in `folders` folders (0: all in "data"), plus the two programs."""

    def __init__(self, name, label, count, size, folders):
        self.name = name
        self.label = label
        self.count = count
        self.size = size
        self.folders = folders

    def entries(self):
        """(record name, path relative to `files`, size) of each data file, in record order."""
        for index in range(self.count):
            if self.folders:
                per_folder = -(-self.count // self.folders)
                folder = f"data\\d{index // per_folder:02d}"
                leaf = f"f{index % per_folder:04d}.bin"
            else:
                folder, leaf = "data", f"f{index:04d}.bin"
            name = f"{folder}\\{leaf}"
            yield name, name.replace("\\", "/"), self.size


# The demo's shape comes from the Windows build (its payload-demo folder); the others are made here.
DEMO = "demo"
SHAPES = {
    DEMO: None,
    "64x1MB": Shape("64x1MB", "64 files of 1 MiB", 64, 1 << 20, 0),
    "8x64MB": Shape("8x64MB", "8 files of 64 MiB", 8, 64 << 20, 0),
    "10000x1KB": Shape("10000x1KB", "10,000 files of 1 KiB in 100 folders", 10000, 1024, 100),
}
LABELS = {DEMO: "the demo payload", **{n: s.label for n, s in SHAPES.items() if s}}


def file_bytes(shape, index, size):
    """The content of a data file: pseudo-random (so that no compressor gains), the same on every run."""
    return random.Random(f"{shape}/{index}").randbytes(size)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_shape(shape, children, out):
    folder = out / shape.name
    stamp = folder / "shape.json"
    programs = {SETUP_NAME: children / "ZelvorUpdaterSetup.exe", UPDATER_NAME: children / "ZelvorUpdater.exe"}
    want = {"version": GENERATOR_VERSION, "count": shape.count, "size": shape.size, "folders": shape.folders,
            "programs": {name: digest(path) for name, path in programs.items()}}
    if stamp.exists() and json.loads(stamp.read_text()) == want:
        return folder / "payload.tsv"
    if folder.exists():
        shutil.rmtree(folder)
    files = folder / "files"
    lines = []
    # The setup first and the updater last, as in the demo payload.
    for name, source in programs.items():
        target = files / name.replace("\\", "/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
    lines.append(f"{SETUP_NAME}\tfiles/{SETUP_NAME.replace(chr(92), '/')}")
    for index, (name, relative, size) in enumerate(shape.entries()):
        target = files / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(file_bytes(shape.name, index, size))
        lines.append(f"{name}\tfiles/{relative}")
    lines.append(f"{UPDATER_NAME}\tfiles/{UPDATER_NAME}")
    (folder / "payload.tsv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    stamp.write_text(json.dumps(want, indent=1, sort_keys=True))
    return folder / "payload.tsv"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--children", type=pathlib.Path, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--shapes", default=",".join(SHAPES))
    args = parser.parse_args()
    for name in args.shapes.split(","):
        if name not in SHAPES:
            sys.exit(f"payloads.py: unknown shape {name!r} (known: {', '.join(SHAPES)})")
        if SHAPES[name]:
            print(write_shape(SHAPES[name], args.children.resolve(), args.out.resolve()))


if __name__ == "__main__":
    main()
