"""The 32-bit guest (scripts/guest-image.sh) as a runner of commands: one boot per batch, any number of commands,
each giving its exit code and output; files move through the share, a folder of this machine that the guest mounts
at the same path (the repository by default), so that a path means the same file on both sides.

    with Guest.boot() as guest:
        done = guest.run(["wine", "cmd", "/c", "ver"], env={"WINEPREFIX": ...}, cwd=...)
        done.exit_code, done.stdout, done.stderr

As a command, it boots the guest, runs a command of this machine with the guest's programs first on its PATH
(tests/wine/guestbin: wine, wineserver, Xvfb, xdotool and import forward to the guest), and stops the guest:

    python3 tests/wine/guestvm.py [--share DIR] [--boot-timeout S] -- COMMAND...

Every boot has a time limit; a guest that cannot start raises GuestUnavailable (the command: exit status 1) with one
line saying why."""

import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUESTBIN = pathlib.Path(__file__).resolve().parent / "guestbin"
AGENT = ROOT / "scripts" / "guest" / "agent.py"
# The environment variable that tells the forwarders in guestbin which port the guest's agent answers on (not a
# ZELVOR_ name: the Wine host drops those from the environment of the programs it starts).
PORT_VARIABLE = "GUEST_AGENT_PORT"
# Temporary files of the commands run with the guest's programs (TMPDIR): inside the repository, which the guest shares.
TEMP = ROOT / "build" / "guest-tmp"
BOOT_TIMEOUT = float(os.environ.get("ZELVOR_GUEST_BOOT_TIMEOUT", 240))
MEMORY_MIB = 2048


class GuestUnavailable(Exception):
    """The guest cannot be built or started; the message is one line naming the cause."""


class Done:
    def __init__(self, exit_code, stdout, stderr):
        self.exit_code = exit_code
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"Done({self.exit_code}, {self.stdout[-200:]!r}, {self.stderr[-200:]!r})"


def image(build=True):
    """The folder of the cached guest (scripts/guest-image.sh builds it when it is missing and `build` is true)."""
    script = ROOT / "scripts" / "guest-image.sh"
    if not build:
        key = subprocess.run([str(script), "--print-key"], capture_output=True, text=True).stdout.strip()
        cache = os.environ.get("ZELVOR_GUEST_CACHE") or (
            os.path.join(os.environ["XDG_CACHE_HOME"], "zelvor-guest") if os.environ.get("XDG_CACHE_HOME")
            else "/var/cache/zelvor-guest")
        folder = pathlib.Path(cache) / key
        if not (folder / "complete").exists():
            raise GuestUnavailable(f"the guest is not built ({folder}): run scripts/guest-image.sh")
        return folder
    made = subprocess.run([str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=1800)
    if made.returncode != 0:
        sys.stderr.write(made.stderr)
        lines = made.stderr.strip().splitlines()
        raise GuestUnavailable(lines[-1] if lines else f"scripts/guest-image.sh failed ({made.returncode})")
    return pathlib.Path(made.stdout.strip())


def prepared_prefix(path, folder=None):
    """Makes `path` a copy of the guest's prepared win32 Wine prefix (once per guest image) and gives it."""
    folder = folder or image()
    path = pathlib.Path(path)
    stamp = path / ".zelvor-guest-prefix"
    if stamp.exists() and stamp.read_text() == folder.name:
        return path
    if path.exists() or path.is_symlink():
        shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    subprocess.run(["cp", "-a", str(folder / "prefix"), str(partial)], check=True)
    (partial / ".zelvor-guest-prefix").write_text(folder.name)
    partial.rename(path)
    return path


def _die_with_parent():
    """In qemu's process before its start: killed when the runner ends, however it ends, so that no guest is left."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, message, timeout=None):
    """Sends one request to the agent and gives (header, stdout bytes, stderr bytes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.settimeout(timeout)
        sock.sendall(json.dumps(message).encode() + b"\n")
        data = b""
        while b"\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("the guest's agent closed the connection without an answer")
            data += chunk
        line, _, rest = data.partition(b"\n")
        header = json.loads(line)
        size = header.get("stdout", 0) + header.get("stderr", 0)
        while len(rest) < size:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the guest's agent closed the connection in the middle of an answer")
            rest += chunk
        return header, rest[:header.get("stdout", 0)], rest[header.get("stdout", 0):size]


class Guest:
    """A booted guest. `run` executes a command in it; `stop` powers it off (also at the end of a `with`)."""

    def __init__(self, port, qemu, console, share):
        self.share = share
        self.port = port
        self.qemu = qemu
        self.console = console

    @classmethod
    def boot(cls, share=ROOT, folder=None, timeout=BOOT_TIMEOUT):
        """Boots the guest with `share` mounted at its own path; gives a Guest once its agent answers. Raises
        GuestUnavailable when it does not within `timeout` seconds or qemu ends first."""
        folder = folder or image()
        if not shutil.which("qemu-system-i386"):
            raise GuestUnavailable("qemu-system-i386 is missing: install it with scripts/setup.sh "
                                   "(Debian package qemu-system-x86)")
        share = pathlib.Path(share).resolve()
        port = free_port()
        # The agent of this tree when the share holds it, so that a change to it needs no new image.
        agent = f" zelvor.agent={AGENT}" if share in AGENT.parents else ""
        console = tempfile.NamedTemporaryFile(prefix="zelvor-guest-console-", suffix=".log", delete=False)
        command = ["qemu-system-i386", "-M", "pc", "-accel", "tcg", "-cpu", "max,-smap", "-smp", "2",
                   "-m", str(MEMORY_MIB), "-nographic", "-no-reboot", "-rtc", "base=utc,clock=host",
                   "-kernel", str(folder / "vmlinuz"), "-initrd", str(folder / "initrd.img"),
                   "-append", f"console=ttyS0 quiet panic=-1 zelvor.job=agent zelvor.share={share}{agent}",
                   "-drive", f"file={folder / 'rootfs.img'},format=raw,if=virtio,snapshot=on",
                   "-virtfs", f"local,path={share},mount_tag=share,security_model=passthrough,multidevs=remap",
                   "-netdev", f"user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:{port}-:7000",
                   "-device", "virtio-net-pci,netdev=net0"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_parent)
        guest = cls(port, qemu, pathlib.Path(console.name), share)
        deadline = time.monotonic() + timeout
        while True:
            if qemu.poll() is not None:
                raise GuestUnavailable(f"the guest did not start: qemu ended with exit status {qemu.returncode} "
                                       f"({guest.last_console_line()})")
            try:
                request(port, {"ping": True, "monotonic": time.monotonic()}, timeout=5)
                return guest
            except (OSError, ConnectionError, ValueError):
                pass
            if time.monotonic() > deadline:
                guest.kill()
                raise GuestUnavailable(f"the guest did not answer within {timeout:.0f} s of its boot "
                                       f"(console: {guest.last_console_line()})")
            time.sleep(0.5)

    def last_console_line(self):
        try:
            lines = [line.strip() for line in self.console.read_text(errors="replace").splitlines() if line.strip()]
        except OSError:
            lines = []
        return lines[-1][:200] if lines else "no output on its console"

    def run(self, argv, env=None, cwd=None, timeout=600):
        """Runs `argv` in the guest (a program name is looked up on the guest's PATH) to its end: a Done with its exit
        code and its output as text. Killed, and TimeoutError raised, after `timeout` seconds."""
        try:
            header, out, err = request(self.port, {"argv": [str(a) for a in argv], "env": env or {},
                                                   "cwd": str(cwd) if cwd else None}, timeout=timeout)
        except socket.timeout:
            raise TimeoutError(f"{argv} did not end in the guest within {timeout} s") from None
        return Done(header["exit"], out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))

    def environment(self, base=None):
        """`base` (default: this process's environment) with the forwarders first on PATH, pointed at this guest."""
        env = dict(os.environ if base is None else base)
        env["PATH"] = f"{GUESTBIN}:{env.get('PATH', '')}"
        env[PORT_VARIABLE] = str(self.port)
        # Folders a command makes for a Windows program (a scratch folder to start it in) must lie in the share.
        temp = TEMP if self.share == ROOT else self.share / ".guest-tmp"
        temp.mkdir(parents=True, exist_ok=True)
        env["TMPDIR"] = str(temp)
        return env

    def stop(self):
        if self.qemu.poll() is None:
            try:
                request(self.port, {"poweroff": True}, timeout=10)
                self.qemu.wait(timeout=30)
            except (OSError, ConnectionError, ValueError, subprocess.TimeoutExpired):
                self.kill()
        self.console.unlink(missing_ok=True)

    def kill(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--share", default=str(ROOT))
    parser.add_argument("--boot-timeout", type=float, default=BOOT_TIMEOUT)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    started = time.monotonic()
    try:
        guest = Guest.boot(share=args.share, timeout=args.boot_timeout)
    except GuestUnavailable as error:
        print(f"guest: {error}", file=sys.stderr)
        return 1
    print(f"guest: booted in {time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
    try:
        return subprocess.run(command, env=guest.environment()).returncode
    finally:
        guest.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
