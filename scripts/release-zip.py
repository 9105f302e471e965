#!/usr/bin/env python3
"""Writes a folder into a zip archive that is the same bytes whenever it is made from the same files: the members in
name order under one top folder, every time stamp SOURCE_DATE_EPOCH's (as UTC, to the two seconds a zip keeps), no
extra fields, fixed attributes (a file 0644, a program 0755, as if made on a Unix system), deflated at level 9.
Usage: scripts/release-zip.py FOLDER OUT.zip"""

import os
import sys
import time
import zipfile
from pathlib import Path


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[-1].strip())
    folder, out = Path(sys.argv[1]), Path(sys.argv[2])
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's dates begin in 1980
    files = sorted((f"{folder.name}/{path.relative_to(folder).as_posix()}", path)
                   for path in folder.rglob("*") if path.is_file())
    temporary = out.with_name(out.name + ".tmp")
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, path in files:
            member = zipfile.ZipInfo(name, date_time=stamp)
            member.create_system = 3
            mode = 0o755 if path.suffix == ".exe" else 0o644
            member.external_attr = (0o100000 | mode) << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(member, path.read_bytes(), compresslevel=9)
    temporary.replace(out)


if __name__ == "__main__":
    main()
