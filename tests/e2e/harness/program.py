"""One run of the program under test."""

import os
import subprocess
import time

import x11

from .common import EVENT_TIMEOUT, START_TIMEOUT, Failure, _die_with_harness, wait_until


def descendants(pid):
    """The ids of every process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Program:
    """One run of the program, with its own stdout/stderr files."""

    def __init__(self, session, label, args=(), closed_fds=(), prefix=(), env=None):
        """`prefix` runs before the program (a tracer, say); `env` replaces the session's."""
        self.session = session
        self.label = label
        self.stderr_path = os.path.join(session.dir, f"{label}.stderr")
        self._err = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        def preexec():
            _die_with_harness()
            for fd in closed_fds:  # started as a careless environment does
                os.close(fd)
        self.proc = subprocess.Popen([*prefix, session.program, *args],
                                     env=session.env() if env is None else env, cwd=session.home,
                                     stdin=subprocess.DEVNULL, stdout=self._err, stderr=self._err,
                                     preexec_fn=preexec)
        self._window = None
        self.window_seen = None

    @property
    def pid(self):
        return self.proc.pid

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def xdotool(self, *args, check_rc=True):
        return self.session.xdotool(*args, check_rc=check_rc)

    def windows(self):
        """The program's visible top-level windows."""
        out = self.xdotool("search", "--onlyvisible", "--pid", str(self.pid), check_rc=False)
        return [int(w) for w in out.split()]

    def window(self, timeout=START_TIMEOUT):
        if self._window is None:
            def found():
                if self.proc.poll() is not None:
                    raise Failure(f"program ended with {self.proc.returncode} before its window "
                                  "appeared")
                return self.windows()
            self._window = wait_until(found, timeout, "the program's window")[0]
            self.window_seen = time.monotonic()
        return self._window

    def title(self):
        with x11.Connection(self.session.display.name) as c:
            return c.utf8_name(self.window())

    def wait_title(self, title, timeout=EVENT_TIMEOUT):
        wait_until(lambda: self.title() == title, timeout,
                   f"window title {title!r} (now {self.title()!r})")

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", str(self.window()))
        vals = dict(line.split("=", 1) for line in out.split())
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def wm_state(self):
        with x11.Connection(self.session.display.name) as c:
            return c.atom_list(self.window(), "_NET_WM_STATE")

    def click(self, x, y):
        """A primary-button click at window coordinates, as a user makes it."""
        self.xdotool("mousemove", "--window", str(self.window()), str(x), str(y), "click", "1")

    def key(self, *keys):
        """Key presses on the window: the pointer goes into it (focus follows the pointer)."""
        self.xdotool("mousemove", "--window", str(self.window()), "5", "5")
        self.xdotool("key", "--delay", "50", *keys)

    def request_close(self):
        with x11.Connection(self.session.display.name) as c:
            c.request_close(self.window())

    def wait_exit(self, timeout=EVENT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"program still running {timeout} s after it was asked to end")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._err.close()
