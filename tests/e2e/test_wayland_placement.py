"""Native Wayland: size, maximized and full screen are saved and restored; the position, which a
Wayland client can neither know nor set, stays in the state file as it was.

The program runs on a headless compositor of its own, with no X display to fall back on. The
page tells the test its size and closes its window when the test asks it to (window.close(), the
program's normal exit path), so nothing here needs an X11 tool."""

import json
import os
import shutil

import harness as h
from harness import check, check_eq
from test_window_state import KEYS, state_file

SOCKET = "quarlo-wayland-0"
OUTPUT = (1920, 1080)

PAGE_JS = """
const sizes = (extra) => report(Object.assign({w: innerWidth, h: innerHeight}, extra));
addEventListener('resize', () => sizes({}));
sizes({loaded: '1'});
(async () => {
  for (;;) {
    const answer = await fetch('/command', {cache: 'no-store'}).then(r => r.text(), () => '');
    if (answer === 'close') { window.close(); return; }
    await new Promise(ok => setTimeout(ok, 100));
  }
})();
"""


def start_compositor(s, debug=False):
    """A headless weston for the session; with `debug`, weston-debug can read its state."""
    if not shutil.which("weston"):
        print("SKIP: weston is not installed (scripts/deps.sh installs it)")
        raise SystemExit(h.SKIP)
    env = dict(s.env(), XDG_RUNTIME_DIR=s.runtime_dir)
    env.pop("DISPLAY", None)
    proc = s.helper("weston", ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}",
                               "--no-config", f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}",
                               "--idle-time=0", *(["--debug"] if debug else [])], env=env)
    socket = os.path.join(s.runtime_dir, SOCKET)

    def listening():
        if proc.poll() is not None:
            raise h.Failure(f"weston ended with {proc.returncode}; see weston.log")
        return os.path.exists(socket)
    h.wait_until(listening, h.START_TIMEOUT, "weston's socket")
    # From here on the program talks Wayland only.
    s.env_overrides = {"WAYLAND_DISPLAY": SOCKET, "GDK_BACKEND": "wayland", "DISPLAY": None}


def saved_entry(width, height, x, y, prev_x, prev_y, maximized=False, fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": fullscreen}


# name, the state file before the start (None: none), the page's size to wait for, the entry saved
ROUNDS = [
    ("first start", None, lambda w, hgt: (w, hgt) == (1280, 860),
     saved_entry(1280, 860, 320, 110, 320, 110)),
    ("normal", saved_entry(1000, 700, 300, 200, 300, 200),
     lambda w, hgt: (w, hgt) == (1000, 700),
     saved_entry(1000, 700, 300, 200, 300, 200)),
    ("maximized", saved_entry(1000, 700, 0, 0, 300, 200, maximized=True),
     lambda w, hgt: w == OUTPUT[0] and 700 < hgt < OUTPUT[1],
     saved_entry(1000, 700, 0, 0, 300, 200, maximized=True)),
    ("full screen", saved_entry(1000, 700, 0, 0, -1500, 40, fullscreen=True),
     lambda w, hgt: (w, hgt) == OUTPUT,
     saved_entry(1000, 700, 0, 0, -1500, 40, fullscreen=True)),
]


def wayland_keeps_the_position(s):
    start_compositor(s)
    app = s.app_server()
    app.page("/", h.page("<p>Fenster</p>", PAGE_JS, title="Fenster"))
    for name, before, size_ok, expected in ROUNDS:
        app.page("/command", "wait", content_type="text/plain")
        path = state_file(s)
        if before is None:
            check(not os.path.exists(path), f"{name}: no state file yet")
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                json.dump({"main": before}, f, indent=2)
        mark = app.mark()
        run = s.start(f"{name.replace(' ', '-')}")
        app.wait_report(f"{name}: the page", loaded="1", after=mark, timeout=h.START_TIMEOUT)
        app.wait_for(lambda r: r.path == "/report" and "w" in r.query and
                     size_ok(int(r.query["w"]), int(r.query["h"])),
                     f"{name}: the page's size", after=mark)
        app.page("/command", "close", content_type="text/plain")
        check_eq(run.wait_exit(), 0, f"{name}: exit code after the page closed the window")
        with open(path) as f:
            saved = json.load(f)["main"]
        check_eq(list(saved), KEYS, f"{name}: keys")
        check_eq(saved, expected, f"{name}: the saved entry")


if __name__ == "__main__":
    h.main(wayland_keeps_the_position)
