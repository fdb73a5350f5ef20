"""What the benchmarks share: interleaved rounds with paired ratios, one start of a program in a
fresh profile, the process tree's memory, and an X watcher that sees a window map or paint.

Rounds: every candidate runs once uncounted (warm-up), then `runs` rounds run each candidate once,
in the given order on even rounds and reversed on odd ones. A pair (a, b) is summarised by the
ratio a_i / b_i of each round i (median, min, max) beside the ratio of the medians."""

import ctypes
import math
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402
import x11  # noqa: E402

# --- rounds and figures -----------------------------------------------------------------------


def rounds(candidates, runs, measure, warmup=True):
    """{name: [result of each counted round]}; `measure(name, value)` runs one candidate once."""
    results = {name: [] for name, _ in candidates}
    if warmup:
        for name, value in candidates:
            measure(name, value)
    for i in range(runs):
        order = candidates if i % 2 == 0 else list(reversed(candidates))
        for name, value in order:
            results[name].append(measure(name, value))
        print(f"  round {i + 1}/{runs} done", file=sys.stderr, flush=True)
    return results


def percentile(values, p):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def spread(values, fmt="{:.0f}"):
    """"median (min..max)"."""
    return (f"{fmt.format(statistics.median(values))} "
            f"({fmt.format(min(values))}..{fmt.format(max(values))})")


def paired(a, b):
    """The ratio of each round's pair: median, min, max; and the ratio of the medians."""
    ratios = [x / y for x, y in zip(a, b) if y]
    return (statistics.median(ratios), min(ratios), max(ratios),
            statistics.median(a) / statistics.median(b))


def paired_line(label, a, b):
    med, lo, hi, of_medians = paired(a, b)
    return (f"{label:<44} paired {med:.2f} ({lo:.2f}..{hi:.2f}), "
            f"ratio of medians {of_medians:.2f}")


def machine_line():
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    return f"machine: {os.cpu_count()} cores, load average {' '.join(load)} at the end"


# --- processes --------------------------------------------------------------------------------

def descendants(root):
    """`root` and every process below it."""
    return [root, *h.descendants(root)]


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True


def tree_rss_mb(root):
    """RSS in MB summed over the process tree of `root`, and the number of its processes."""
    rss, tree = 0, descendants(root)
    for pid in tree:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, len(tree)


def kill_tree(proc, pause=0.5):
    """Ends `proc` and every descendant, waits until all are gone, then a quiet moment."""
    tree = descendants(proc.pid)
    for pid in tree:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    proc.wait()
    deadline = time.monotonic() + 10
    while any(os.path.exists(f"/proc/{p}") and not _zombie(p) for p in tree) and \
            time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(pause)


def base_env():
    """This process's environment without anything of a desktop session."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("XDG_", "WAYLAND", "DBUS_")) and k not in (
                "DISPLAY", "XAUTHORITY", h.NS_MARK)}


class Profile:
    """A fresh HOME with its XDG folders (and a runtime folder of its own)."""

    def __init__(self, workdir):
        self.home = tempfile.mkdtemp(dir=workdir)
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700)

    def env(self, display=None, bus=None):
        env = base_env()
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        if display is not None:
            env["DISPLAY"] = display
        if bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus
        return env

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


def spawn(argv, profile, bed, display=True):
    """Starts `argv` in `profile` on the bed's display (or none) and session bus; its output goes
    to `output.log` in the profile's folder."""
    env = profile.env(bed.display.name if display else None, bed.bus)
    with open(os.path.join(profile.home, "output.log"), "ab") as out:
        return subprocess.Popen(argv, env=env, cwd=profile.home,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out)


def output_of(profile):
    with open(os.path.join(profile.home, "output.log"), "rb") as f:
        return f.read().decode("utf-8", "replace")


# --- the X watcher ----------------------------------------------------------------------------

_lib = x11._lib
_Window = ctypes.c_ulong
_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_Z_PIXMAP = 2


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", _Window), ("window", _Window),
                ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapEvent), ("pad", ctypes.c_long * 24)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", _Window), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_lib.XDefaultRootWindow.restype = _Window
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_lib.XSelectInput.argtypes = [ctypes.c_void_p, _Window, ctypes.c_long]
_lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
_lib.XPending.argtypes = [ctypes.c_void_p]
_lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window, ctypes.c_void_p]
_lib.XGetImage.restype = ctypes.c_void_p
_lib.XGetImage.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_lib.XGetPixel.restype = ctypes.c_ulong
_lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_lib.XDestroyImage.argtypes = [ctypes.c_void_p]


class Watcher:
    """Sees top-level windows map on the display (the time the event arrives) and reads pixels."""

    def __init__(self, display):
        self.conn = x11.Connection(display)
        self.dpy = self.conn._dpy
        self.root = _lib.XDefaultRootWindow(self.dpy)
        _lib.XSelectInput(self.dpy, self.root, _SUBSTRUCTURE_NOTIFY_MASK)
        _lib.XSync(self.dpy, 0)
        self.fd = _lib.XConnectionNumber(self.dpy)

    def drain(self):
        """Forgets the events so far: call it just before a start."""
        _lib.XSync(self.dpy, 0)
        ev = _Event()
        while _lib.XPending(self.dpy):
            _lib.XNextEvent(self.dpy, ctypes.byref(ev))

    def wait_map(self, timeout, alive=lambda: True):
        """(time, window) of the next top-level window of ordinary size that maps."""
        deadline = time.monotonic() + timeout
        ev = _Event()
        while True:
            while _lib.XPending(self.dpy):
                _lib.XNextEvent(self.dpy, ctypes.byref(ev))
                if ev.type == _MAP_NOTIFY and not ev.map.override_redirect:
                    at = time.monotonic()
                    attrs = self.attributes(ev.map.window)
                    if attrs and attrs.width >= 300 and attrs.height >= 300:
                        return at, ev.map.window
            left = deadline - time.monotonic()
            if left <= 0 or not alive():
                raise h.Failure("no window mapped")
            select.select([self.fd], [], [], min(left, 0.2))

    def attributes(self, window):
        attrs = _Attributes()
        if not _lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def pixel(self, x, y):
        """(r, g, b) of the screen at (x, y)."""
        image = _lib.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, _Z_PIXMAP)
        if not image:
            return None
        value = _lib.XGetPixel(image, 0, 0)
        _lib.XDestroyImage(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def close(self):
        self.conn.close()


class Bed:
    """The test bed of a benchmark: namespaces, test CA, display, watcher, a work folder, and a
    session bus of its own, as a desktop session has (without one, GTK autolaunches a bus whose
    accessibility folder lies in the first start's profile, and later sandboxed starts fail when
    that profile is gone)."""

    def __init__(self, prefix):
        h.enter_namespaces()
        self.workdir = tempfile.mkdtemp(prefix=prefix)
        runtime = os.path.join(self.workdir, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.bus_proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=dict(base_env(), XDG_RUNTIME_DIR=runtime, HOME=self.workdir),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            preexec_fn=h._die_with_harness)
        self.bus = self.bus_proc.stdout.readline().decode().strip()
        self.pki = h.Pki(os.path.join(self.workdir, "pki"))
        self.pki.trust()
        self.display = h.Display(os.path.join(self.workdir, "xvfb.log"))
        self.watcher = Watcher(self.display.name)
        self.log = os.path.join(self.workdir, "server.log")

    def app_server(self):
        return h.WebServer("app", ["127.0.0.1", "::1"], 443, self.log, self.pki)

    def close(self):
        self.watcher.close()
        kill_tree(self.bus_proc, pause=0)
        self.display.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
