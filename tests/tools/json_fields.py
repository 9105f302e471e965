"""Prints fields of a JSON document for the tools' tests, one per line: `path=value`, the value as compact JSON;
a path ending in `@bytes` prints the string's characters as the bytes they stand for (each below U+0100), in hex.
Usage: json_fields.py FILE PATH...   (PATH: keys and indexes joined by dots, e.g. sections.0.name)"""

import json
import sys


def field(document, path):
    value = document
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main():
    with open(sys.argv[1], "rb") as stream:
        raw = stream.read()
    raw.decode("ascii")  # the pages are ASCII whatever the file held
    document = json.loads(raw)
    for path in sys.argv[2:]:
        if path.endswith("@bytes"):
            print(f"{path}={field(document, path[:-6]).encode('latin-1').hex()}")
        else:
            print(f"{path}={json.dumps(field(document, path), separators=(',', ':'))}")


if __name__ == "__main__":
    main()
