"""An Xvfb server of the test's own."""

import contextlib
import fcntl
import os
import select
import socket
import subprocess
import time

from .common import SCREEN, START_TIMEOUT, _die_with_harness


class Display:
    """An Xvfb server of its own, on a display number that nothing else holds.

    Xvfb started with -displayfd neither checks nor writes the display's lock file, and in another
    network namespace it binds a number that a running server holds, taking over its socket path:
    the first server's sandboxed web processes, which reach the display only through that path,
    then find none. So the number is reserved here, with the lock file that X servers honour,
    while every harness holds one flock to choose."""

    CHOICE_LOCK = "/tmp/.quarlo-e2e-display-choice"

    def __init__(self, log_path):
        self.log = open(log_path, "ab")
        start = 300 + (os.getpid() % 500)
        for n in list(range(start, 1000)) + list(range(300, start)):
            if not self._reserve(n):
                continue
            if self._try(n):
                self.name = f":{n}"
                return
            self._release()
        raise RuntimeError("no free X display")

    @staticmethod
    def _in_use(n):
        """Whether display n has a live lock holder or a socket path that accepts connections."""
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                os.kill(int(f.read().strip()), 0)
            return True
        except (FileNotFoundError, ProcessLookupError):
            pass
        except (ValueError, PermissionError):
            return True
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            probe.settimeout(5)  # a live server with a full queue counts as in use
            try:
                probe.connect(f"/tmp/.X11-unix/X{n}")
            except (FileNotFoundError, ConnectionRefusedError):
                return False
            except OSError:
                pass
            return True

    def _reserve(self, n):
        """Takes display n's lock file when no server holds n; a dead server's files go."""
        fd = os.open(self.CHOICE_LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            if self._in_use(n):
                return False
            for stale in (f"/tmp/.X{n}-lock", f"/tmp/.X11-unix/X{n}"):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(stale)
            self.lock_path = f"/tmp/.X{n}-lock"
            lock = os.open(self.lock_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            os.write(lock, f"{os.getpid():10d}\n".encode())
            os.close(lock)
            return True
        finally:
            os.close(fd)

    def _release(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.lock_path)

    def _try(self, n):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", f":{n}", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[w], stdout=self.log, stderr=self.log, preexec_fn=_die_with_harness)
        os.close(w)
        got = b""
        deadline = time.monotonic() + START_TIMEOUT
        while b"\n" not in got and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                got += chunk
        os.close(r)
        if got.strip() == str(n).encode():
            return True
        self.proc.kill()
        self.proc.wait()
        return False

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._release()
        self.log.close()
