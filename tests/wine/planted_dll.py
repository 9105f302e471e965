"""A DLL to plant next to a program, which leaves a marker file when anything loads it, and a control program that
loads DLLs by the default search order (tests/wine/PlantedDll.c and LoadNamedDlls.c, built by the Windows build)."""

import re

from winehost import built_program

# Wine's +loaddll trace: each DLL loaded, and whether its own (builtin) or a file's (native) code runs.
_LOADED = re.compile(r'Loaded L"((?:[^"\\]|\\.)*)" at [0-9A-Fa-f]+: (native|builtin)')


def programs():
    """(PlantedDll.dll, LoadNamedDlls.exe) of the Windows build under test: the DLL to plant, which leaves a marker
    "<its file name>.loaded" in the folder named by ZELVOR_PLANTED_MARKERS when anything loads it, and the control
    program, which loads each DLL named on its command line by the default search order."""
    return built_program("PlantedDll.dll"), built_program("LoadNamedDlls.exe")


def check_none_loaded(wine, result, downloads, markers, stub_name):
    """After a run traced with +loaddll of `stub_name` in `downloads`: no planted DLL left a marker, and whatever
    Wine took from the download folder ran its own code. Wine names a builtin after the file it found in the
    program's folder; its own code ran, not the file's. uxtheme.dll was sought, and found in the system."""
    assert list(markers.iterdir()) == []
    loaded = [(path.replace("\\\\", "\\"), kind) for path, kind in _LOADED.findall(result.stderr)]
    folder_prefix = wine.windows_path(downloads).lower() + "\\"
    from_downloads = [(path, kind) for path, kind in loaded
                      if path.lower().startswith(folder_prefix) and not path.endswith(stub_name)]
    assert all(kind == "builtin" for _, kind in from_downloads), from_downloads
    assert ("C:\\windows\\system32\\uxtheme.dll", "builtin") in loaded
