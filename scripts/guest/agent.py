"""The guest's agent: runs the commands the host sends and answers with each one's exit code and output.

One TCP connection per command. The host sends one JSON line, {"argv": [...], "env": {...}, "cwd": "..."}, and gets
one JSON line, {"exit": N, "stdout": n, "stderr": m}, followed by n bytes of standard output and m of standard error.
Commands run in a time namespace whose monotonic clock reads as the host's (the host sends its clock with its first
ping, {"ping": true, "monotonic": seconds}): a tick count that Wine gives a program is the host's, as the tests expect.
The command's output goes through files, not pipes: Wine's helper processes inherit them and would hold a pipe open
long after the command ended. A connection closed before the command ended kills the command's process group (the
host killed its side). {"ping": true} answers {"uptime": seconds}; {"poweroff": true} ends the agent, and with it the
guest. A command whose DISPLAY names an Xvfb started through the agent waits until that display takes connections."""

import json
import os
import select
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

BASE_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
            "LANG": "C.UTF-8"}
DISPLAY_WAIT = 60
displays_started = set()
server = None
# Seconds added to the monotonic and boot clocks of every command (None: the guest's own clocks).
clock_offset = None


def wait_for_display(display):
    number = display.lstrip(":").split(".")[0]
    if number not in displays_started:
        return
    socket_path = f"/tmp/.X11-unix/X{number}"
    deadline = time.monotonic() + DISPLAY_WAIT
    while not os.path.exists(socket_path) and time.monotonic() < deadline:
        time.sleep(0.05)


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    return json.loads(data)


class Command(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        request = read_line(sock)
        if request is None:
            return
        if request.get("ping"):
            global clock_offset
            if "monotonic" in request and clock_offset is None:
                clock_offset = round(request["monotonic"] - time.monotonic())
            self.answer({"uptime": time.monotonic(), "offset": clock_offset})
            return
        if request.get("poweroff"):
            self.answer({"exit": 0})
            threading.Thread(target=server.shutdown).start()
            return
        self.run(sock, request)

    def answer(self, header, out=b"", err=b""):
        header = dict(header, stdout=len(out), stderr=len(err))
        self.request.sendall(json.dumps(header).encode() + b"\n" + out + err)

    def run(self, sock, request):
        argv = request["argv"]
        env = dict(BASE_ENV, **request.get("env", {}))
        if os.path.basename(argv[0]) == "Xvfb" and len(argv) > 1:
            displays_started.add(argv[1].lstrip(":"))
        elif env.get("DISPLAY"):
            wait_for_display(env["DISPLAY"])
        if clock_offset:
            argv = ["unshare", "--fork", "--time", f"--monotonic={clock_offset}", f"--boottime={clock_offset}",
                    "--", *argv]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                proc = subprocess.Popen(argv, env=env, cwd=request.get("cwd") or "/", stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, start_new_session=True)
            except OSError as error:
                self.answer({"exit": 127}, err=f"{argv[0]}: {error}\n".encode())
                return
            while proc.poll() is None:
                readable, _, _ = select.select([sock], [], [], 0.02)
                if readable and not sock.recv(1, socket.MSG_PEEK):
                    # The host's side is gone: end the command and everything it started.
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait()
                    return
            code = proc.returncode
            if code < 0:
                code = 128 - code
            out.seek(0)
            err.seek(0)
            try:
                self.answer({"exit": code}, out.read(), err.read())
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global server
    port = int(sys.argv[1])
    server = Server(("0.0.0.0", port), Command)
    print(f"zelvor-agent: listening on {port}", flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
