"""The message texts of a built stub by language, as the inspection tool lists them once it has checked the stub
against its one table of expected texts."""

import re
import subprocess

from e2e_arch import TWIN
from winehost import HOST_TOOLS, STUB

INSPECT = HOST_TOOLS / "zelvor-inspect"

IDS_BOX_CAPTION = 7330
IDS_INSTALL_FAILED = 7331
IDS_UNSUPPORTED_VERSION = 16635

_BLOCK = re.compile(r"^  block \d+, language 0x([0-9a-f]{4})\b")
_ENTRY = re.compile(r'^    (\d+) (".*")$')
_ESCAPE = re.compile(r'\\(["\\nrt]|x[0-9a-f]{2}|u[0-9a-f]{4})')


def _unquote(quoted):
    """The inverse of the tool's quoting: \\" \\\\ \\n \\r \\t \\xNN \\uNNNN, everything else UTF-8 as is."""
    def one(match):
        code = match.group(1)
        return {'"': '"', "\\": "\\", "n": "\n", "r": "\r", "t": "\t"}.get(code) or chr(int(code[1:], 16))
    return _ESCAPE.sub(one, quoted[1:-1])


def stub_texts(stub=STUB):
    """{language id: {string id: text}} of `stub`; fails unless the tool finds the stub's tables as expected."""
    twin = ["--twin"] if TWIN else []
    check = subprocess.run([str(INSPECT), "--check", *twin, str(stub)], capture_output=True, text=True)
    if check.returncode != 0:
        raise AssertionError(f"{stub} differs from the expected layout:\n{check.stdout}{check.stderr}")
    listing = subprocess.run([str(INSPECT), str(stub)], capture_output=True, check=True).stdout.decode("utf-8")
    texts, language, in_tables = {}, None, False
    for line in listing.splitlines():
        if line == "string tables:":
            in_tables = True
            continue
        if not in_tables:
            continue
        if not line.startswith("  "):
            break
        block = _BLOCK.match(line)
        if block:
            language = int(block.group(1), 16)
            continue
        entry = _ENTRY.match(line)
        if entry and language is not None:
            texts.setdefault(language, {})[int(entry.group(1))] = _unquote(entry.group(2))
    if not texts:
        raise AssertionError(f"no string tables in the listing of {stub}")
    return texts
