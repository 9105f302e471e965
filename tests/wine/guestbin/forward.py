#!/usr/bin/env python3
"""Runs the program this file is called as (wine, wineserver, Xvfb, xdotool) in the guest instead of on this machine:
the same arguments and folder (the share holds the same paths on both sides), the environment's Wine, Zelvor,
display and locale variables; copies the command's output and ends with its exit status. Killing this process kills
the command in the guest. `import -window root FILE` takes the screenshot in the guest (xwd) and writes FILE here.
The guest's agent port comes from GUEST_AGENT_PORT (tests/wine/guestvm.py sets it)."""

import json
import os
import re
import socket
import subprocess
import sys

FORWARDED = re.compile(r"^(WINE\w*|ZELVOR_\w+|DISPLAY|LANG|LANGUAGE|LC_\w+|TZ)$")


def guest_command(argv, port):
    env = {name: value for name, value in os.environ.items() if FORWARDED.match(name)}
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.settimeout(None)
    sock.sendall(json.dumps({"argv": argv, "env": env, "cwd": os.getcwd()}).encode() + b"\n")
    data = b""
    while b"\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            sys.exit(f"{argv[0]}: the guest's agent closed the connection without an answer")
        data += chunk
    line, _, rest = data.partition(b"\n")
    header = json.loads(line)
    size = header["stdout"] + header["stderr"]
    while len(rest) < size:
        chunk = sock.recv(1 << 20)
        if not chunk:
            sys.exit(f"{argv[0]}: the guest's agent closed the connection in the middle of an answer")
        rest += chunk
    sock.close()
    return header["exit"], rest[:header["stdout"]], rest[header["stdout"]:size]


def main():
    port = os.environ.get("GUEST_AGENT_PORT")
    name = os.path.basename(sys.argv[0])
    if not port:
        sys.exit(f"{name}: GUEST_AGENT_PORT is not set (the forwarders run under tests/wine/guestvm.py)")
    args = sys.argv[1:]
    if name == "import":
        # import -window root FILE: an X dump from the guest, converted here.
        code, out, err = guest_command(["xwd", "-root", "-silent"], int(port))
        if code != 0:
            sys.stderr.buffer.write(err)
            return code
        return subprocess.run(["convert", "xwd:-", args[-1]], input=out).returncode
    code, out, err = guest_command([name, *args], int(port))
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    return code


if __name__ == "__main__":
    sys.exit(main())
