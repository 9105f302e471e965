"""Copies of the built stub with a payload record changed in place: a record's name or header edited without
moving a byte, so that the executable, its resources and every length stay as the build made them."""

import pathlib
import shutil
import struct

from winehost import DEMO_LIST, STUB

MAGIC = b"zRES"
HEADER_SIZE = 24
DATA_SIZE_OFFSET = 18
NAME_LENGTH_OFFSET = 22


def demo_names():
    """The record names of the demo payload, as stored."""
    names = []
    for line in DEMO_LIST.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            names.append(line.split("\t")[0])
    return names


def find_record(image, name):
    """File offset of the header of the record stored under `name` (8-bit text, once per record)."""
    encoded = name.encode("ascii")
    found = []
    start = 0
    while True:
        at = image.find(MAGIC, start)
        if at < 0:
            break
        start = at + 1
        if at + HEADER_SIZE > len(image):
            continue
        (length,) = struct.unpack_from("<H", image, at + NAME_LENGTH_OFFSET)
        if length == len(encoded) and image[at + HEADER_SIZE:at + HEADER_SIZE + length] == encoded:
            found.append(at)
    if len(found) != 1:
        raise AssertionError(f"record {name!r} found {len(found)} times in the stub")
    return found[0]


class PatchedStub:
    """A copy of the stub in its own folder; edits are written into the copy."""

    def __init__(self, folder, source=STUB):
        folder.mkdir(parents=True, exist_ok=True)
        self.path = folder / source.name
        shutil.copyfile(source, self.path)
        self.image = bytearray(self.path.read_bytes())

    def record(self, name):
        return find_record(self.image, name)

    def rename(self, name, new_name):
        """Stores `new_name` (same length) in place of the record name `name`."""
        if len(new_name) != len(name):
            raise ValueError("a new name must keep the length")
        at = self.record(name) + HEADER_SIZE
        self.image[at:at + len(name)] = new_name.encode("ascii")
        return self

    def set_field(self, name, offset, fmt, value):
        """Writes one header field (struct format `fmt`) of the record `name`."""
        struct.pack_into(fmt, self.image, self.record(name) + offset, value)
        return self

    def field(self, name, offset, fmt):
        return struct.unpack_from(fmt, self.image, self.record(name) + offset)[0]

    def disable(self, name):
        """Breaks the magic of a record: the stub then skips the resource as no record at all."""
        at = self.record(name)
        self.image[at:at + 4] = b"zREs"
        return self

    def save(self):
        self.path.write_bytes(bytes(self.image))
        return pathlib.Path(self.path)
