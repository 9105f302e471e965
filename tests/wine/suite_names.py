"""The suite's names as payload/SuiteNames.h defines them, read from that header so that they stand in one place."""

import pathlib
import re

_HEADER = pathlib.Path(__file__).resolve().parents[2] / "payload" / "SuiteNames.h"
_MACROS = dict(re.findall(r'^#define (ZELVOR_\w+) "([^"]*)"$', _HEADER.read_text(), re.M))

VERSION_FOLDER = _MACROS["ZELVOR_VERSION_FOLDER"]
SETUP_PROGRAM = _MACROS["ZELVOR_SETUP_PROGRAM"]
UPDATER_PROGRAM = _MACROS["ZELVOR_UPDATER_PROGRAM"]
# The record names of the two programs, as the packer requires them.
SETUP_RECORD = f"{VERSION_FOLDER}\\{SETUP_PROGRAM}"
UPDATER_RECORD = UPDATER_PROGRAM
