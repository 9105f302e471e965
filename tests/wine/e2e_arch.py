"""Which stub the end-to-end layer runs: the PE32 stub under Wine; where this machine cannot execute 32-bit code, the
PE32 stub under 32-bit Wine inside the 32-bit guest (guestvm.py: the same harness, its Wine, Xvfb and xdotool
forwarded to the guest), or the x86-64 twin (the same sources built as PE32+, a test vehicle never shipped) under
64-bit Wine. Decided once per run by scripts/e2e-arch.sh, whose answer scripts/test.sh passes on in
ZELVOR_E2E_ARCH."""

import os
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _decide():
    run = subprocess.run([str(ROOT / "scripts" / "e2e-arch.sh")], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        return None, run.stderr.strip()
    return run.stdout.strip(), run.stderr.strip()


# ARCH is "x86", "x86-vm", "x64", or None when Wine cannot be used at all (REASON then says what is missing).
ARCH, REASON = _decide()
TWIN = ARCH == "x64"
# The PE32 stub runs in the guest: "wine" and the display's tools are the forwarders of tests/wine/guestbin.
GUEST = ARCH == "x86-vm"
# Debian's `wine` takes the 32-bit loader whenever it is installed: the twin needs the 64-bit one by name.
WINE = "/usr/lib/wine/wine64" if TWIN else "wine"
# The loader itself, by name: what the benchmark times, without the shell wrapper that `wine` is.
LOADER = "/usr/lib/wine/wine64" if TWIN else "/usr/lib/wine/wine"
MINGW = "x86_64-w64-mingw32" if TWIN else "i686-w64-mingw32"
# The build the end-to-end layer runs, and the build of the product, which is checked statically whichever runs.
WINDOWS_BUILD = ROOT / "build" / ("windows-x64" if TWIN else "windows")
PRODUCT_BUILD = ROOT / "build" / "windows"

