#!/usr/bin/env python3
"""Writes the seeds of fuzz_sim_expansion: the stub's own templates and the unescaping rules, encoded as the
target's FuzzedDataProvider reads them (strings from the front, each ended by a backslash and another byte;
integers from the back, most significant byte first). Usage: make_sim_expansion_seeds.py DIR"""
import os
import sys


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the provider consumes them

    def integer(self, value, low, high):
        span = high - low
        count = 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        offset = value - low
        self.back += [(offset >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]

    def u32(self, value):
        self.integer(value, 0, 0xFFFFFFFF)

    def boolean(self, value):
        self.back.append(1 if value else 0)

    def text(self, value):
        for byte in value.encode("latin-1"):
            self.front.append(byte)
            if byte == 0x5C:
                self.front.append(0x5C)  # a backslash is written twice
        self.front += b"\\x"  # a backslash and any other byte end the string

    def inserts(self, inserts):
        for kind, value in inserts:
            self.boolean(kind == "s")
            if kind == "s":
                self.text(value)
            else:
                self.u32(value)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def structured(inserts, capacity, pieces):
    """A template of literal pieces (str) and insert forms ((insert number, 's', 'x' or 'd'))."""
    seed = Seed()
    seed.integer(0, 0, 2)
    seed.integer(len(inserts), 0, 12)
    seed.inserts(inserts)
    seed.integer(capacity, 0, 300)
    seed.integer(len(pieces), 0, 16)
    for piece in pieces:
        if isinstance(piece, str):
            if inserts:
                seed.boolean(True)
            seed.text(piece)  # at most 20 characters
            continue
        number, form = piece
        seed.boolean(False)
        seed.integer(number, 1, len(inserts))
        if inserts[number - 1][0] != "s":
            seed.boolean(form == "x")
    return seed


def raw(inserts, capacity, source):
    seed = Seed()
    seed.integer(1, 0, 2)
    seed.integer(len(inserts), 0, 4)
    seed.inserts(inserts)
    seed.integer(capacity, 0, 200)
    seed.text(source)
    return seed


def unescape(capacity, source):
    seed = Seed()
    seed.integer(2, 0, 2)
    seed.integer(capacity, 0, 2100)
    seed.text(source)
    return seed


SEEDS = {
    "work-directory-template": structured(
        [("s", "C:\\Users\\zoe\\AppData\\Local\\Temp\\"), ("s", "zis"), ("n", 0x1A2B3C)], 261,
        [(1, "s"), (2, "s"), (3, "x")]),
    "setup-line": structured(
        [("s", "-lang=fr"), ("n", 0x80420061), ("s", "C:\\T\\zis1")], 300,
        ["-install -silent ", '-extra "', (1, "s"), '" -dir "', (3, "s"), '" ', (2, "d"), " ", (2, "x")]),
    "path-that-just-does-not-fit": structured([("s", "a" * 39)], 41, [(1, "s"), "bc"]),
    "insert-holding-percent-forms": structured([("s", "%1!s!%%"), ("n", 0)], 64,
                                               [(1, "s"), "|", (2, "d"), "|", (2, "x")]),
    "raw-three-forms": raw([("s", "abc"), ("n", 255), ("n", 0xFFFFFFFF)], 100, "%1!s!|%2!x!|%3!d!"),
    "raw-escapes": raw([], 100, "100%% %n a%0 never"),
    "raw-unknown-form-and-number": raw([("s", "x")], 100, "%1!q! %12!s! %9"),
    "raw-exact-fit": raw([], 4, "abc"),
    "unescape-rules": unescape(64, "a%20b%41%2x%e4%E4+#%41?%42%"),
    "unescape-escape-marker": unescape(2084, "{ESC}-brand%3DZLVR%20-lang%3Dfr"),
    "unescape-no-room-for-terminator": unescape(4, "ab%41d"),
}

if __name__ == "__main__":
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, seed in SEEDS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as out:
            out.write(seed.data())
