"""Reads each message box of a run while it is open: its caption, text and controls exactly as the box holds them
(through ReadOpenBoxes.exe, a test program of the Windows build), and the standard icon it loaded (from Wine's
+cursor trace)."""

import re

from winehost import STUB, StubRunner, Wine, built_program

# The ids that LoadIconW(NULL, id) takes for the standard icons a message box can show.
STANDARD_ICONS = {0x7F01: "error", 0x7F02: "question", 0x7F03: "warning", 0x7F04: "information"}

TEXT_CONTROL_ID = 0xFFFF  # the static control that holds a message box's text
ICON_CONTROL_STYLE = 0x3  # SS_ICON


def reader():
    """ReadOpenBoxes.exe of the Windows build under test."""
    return built_program("ReadOpenBoxes.exe")


def _text(field):
    if field == "-":
        return ""
    return bytes.fromhex(field).decode("utf-16-be")


class Control:
    def __init__(self, fields):
        self.id = int(fields[0])
        self.style = int(fields[1], 16)
        self.visible = fields[2] == "1"
        self.has_icon = fields[3] == "1"
        self.class_name = _text(fields[4])
        self.text = _text(fields[5])

    def __repr__(self):
        return f"Control({self.id}, {self.class_name!r}, {self.text!r})"


class OpenBox:
    """One box as it was on the screen. `icon` is the standard icon it loaded ("error", ...) or None."""

    def __init__(self, caption, controls):
        self.caption = caption
        self.controls = controls
        self.icon = None
        self.screenshot = None

    @property
    def text(self):
        [control] = [c for c in self.controls if c.id == TEXT_CONTROL_ID]
        return control.text

    @property
    def buttons(self):
        return [c.text for c in self.controls if c.class_name.lower() == "button" and c.visible]

    @property
    def shows_an_icon(self):
        return any(c.has_icon and c.visible for c in self.controls
                   if c.class_name.lower() == "static" and c.style & 0x1F == ICON_CONTROL_STYLE)

    def __repr__(self):
        return f"OpenBox({self.caption!r}, {self.text!r}, icon={self.icon})"


def parse_reader_output(output):
    """The boxes that one ReadOpenBoxes.exe run listed."""
    boxes = []
    lines = output.splitlines()
    if not lines or lines[-1] != "end":
        raise AssertionError(f"ReadOpenBoxes.exe did not finish its list: {output!r}")
    for line in lines[:-1]:
        kind, *fields = line.split(" ")
        if kind == "box":
            boxes.append(OpenBox(_text(fields[0]), []))
        elif kind == "control" and boxes:
            boxes[-1].controls.append(Control(fields))
        else:
            raise AssertionError(f"unexpected line from ReadOpenBoxes.exe: {line!r}")
    return boxes


_ICON_LOAD = re.compile(r"trace:cursor:LoadIconW 0+, #([0-9a-fA-F]+)")


def icons_from_trace(stderr):
    """For each box that the +msgbox trace shows, the standard icon loaded between its set-up and the next box's."""
    icons = []
    for line in stderr.splitlines():
        if "MSGBOX_OnInit" in line:
            icons.append(None)
            continue
        match = _ICON_LOAD.search(line)
        if match and icons and icons[-1] is None:
            icons[-1] = STANDARD_ICONS.get(int(match.group(1), 16), f"#{match.group(1)}")
    return icons


class _ReadingWine(Wine):
    """The session's Wine, reading every box before the runner closes it."""

    def __init__(self, wine, reader):
        self.__dict__.update(wine.__dict__)
        self.reader = reader
        self.reads = []

    def window_name(self, window):
        # The runner asks for the name of each new box once, after the box appeared and before it presses
        # Return: the moment the box can be read.
        name = super().window_name(window)
        self.reads.append(self.run_direct(self.reader).stdout)
        return name


class BoxReadingRunner:
    """A StubRunner whose results also carry `open_boxes`: each box read while it was open."""

    def __init__(self, wine, reader, tmp_path, stub=STUB):
        self.wine = _ReadingWine(wine, reader)
        self.runner = StubRunner(self.wine, tmp_path, stub=stub)

    def work_directories(self):
        return self.runner.work_directories()

    def run(self, *args, env=None, stub=None, **kwargs):
        """As StubRunner.run; `stub` runs another copy of the stub this time."""
        run_env = {"WINEDEBUG": "+msgbox,+cursor"}
        run_env.update(env or {})
        self.wine.reads = []
        default_stub = self.runner.stub
        self.runner.stub = stub or default_stub
        try:
            result = self.runner.run(*args, env=run_env, **kwargs)
        finally:
            self.runner.stub = default_stub
        icons = icons_from_trace(result.stderr)
        result.open_boxes = []
        for i, output in enumerate(self.wine.reads):
            listed = parse_reader_output(output)
            if len(listed) != 1:
                raise AssertionError(f"box {i}: ReadOpenBoxes.exe saw {len(listed)} open boxes: {output!r}")
            box = listed[0]
            box.icon = icons[i] if i < len(icons) else None
            box.screenshot = result.boxes[i].screenshot if i < len(result.boxes) else None
            result.open_boxes.append(box)
        return result
