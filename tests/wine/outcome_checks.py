"""Checks of one run against a row of the fault table: the exit code, the box, and what stayed in the folder
that served as %TEMP%."""

import re

import pytest

import fault_table

ERROR_BOX_CAPTION = "Zelvor Updater"
_CODE = re.compile(r"0x([0-9a-f]+)[)\uff09]")  # a closing parenthesis, or the full-width one of CJK texts


def expected_exit_code(fault):
    if isinstance(fault.exit_code, int):
        return fault.exit_code
    return int(fault.exit_code, 16)


def error_box_code(box):
    """The code the error box shows (the English text ends "... error code = 0x<code>). ...")."""
    match = _CODE.search(box.text or "")
    assert match, f"no code in the box text {box.text!r}"
    return int(match.group(1), 16)


def require_display(wine):
    """Skips the rest of a test that must see a box: without an X display no box can be seen, nor closed."""
    if not wine.display:
        pytest.skip("no X display to see the box on: install xvfb and xdotool (scripts/setup.sh)")


def check_box(wine, result, box, hidden=False):
    """`box` is the table's value: None, or the code the error box shows unless "-hidden" suppresses it."""
    if box is None or hidden:
        assert result.boxes == []
        return
    require_display(wine)
    assert len(result.boxes) == 1, result.boxes
    assert result.boxes[0].caption == ERROR_BOX_CAPTION
    assert error_box_code(result.boxes[0]) == box


def check_left(fault, result, folder):
    """What the run left in `folder` (a TempFolder marked before the run)."""
    left = folder.work_directories()
    if fault.left == fault_table.NOTHING:
        assert left == []
        assert folder.untouched(), "a directory was made (and perhaps removed) in %TEMP%"
    elif fault.left == fault_table.REMOVED:
        assert left == [], [p.name for p in left]
        assert not folder.untouched(), "no work directory was ever made"
    elif fault.left == fault_table.KEPT:
        assert len(left) == 1, [p.name for p in left]
    else:
        raise AssertionError(f"unknown outcome {fault.left!r}")
    # A child that ran did so in a work directory of this folder.
    for run in result.runs():
        assert run["workingDirectory"].lower().startswith(folder.windows.lower() + "\\zis"), run


def check_outcome(wine, fault, result, folder, hidden=False):
    assert result.exit_code == expected_exit_code(fault), f"exit code 0x{result.exit_code:x}"
    check_left(fault, result, folder)
    check_box(wine, result, fault.box, hidden)
