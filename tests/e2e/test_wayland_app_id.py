"""Native Wayland: the window's app id is the application identifier, the name of the desktop
entry, so that a dock finds the entry's icon and groups the window with its launcher. Read from
the compositor's own scene graph (weston-debug)."""

import re
import subprocess

import harness as h
from harness import check_eq
from test_wayland_placement import SOCKET, start_compositor

# "View 0 (role xdg_toplevel, PID 17, surface ID 17, top-level window 'T' of app.id, 0x5587...):"
TOPLEVEL = re.compile(r"role xdg_toplevel, PID \d+, .*? top-level window '(.*)' of (.*), 0x[0-9a-f]+\):")


def toplevels(s):
    """(title, app id) of each top-level window that weston shows."""
    env = dict(s.env(), WAYLAND_DISPLAY=SOCKET)
    env.pop("DISPLAY", None)
    r = subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True, text=True,
                       timeout=h.EVENT_TIMEOUT)
    return TOPLEVEL.findall(r.stdout)


def wayland_app_id_is_the_identifier(s):
    start_compositor(s, debug=True)
    app = s.app_server()
    app.page("/", h.page("<p>Fenster</p>", "report({loaded: '1'});"))
    s.start("wayland")
    app.wait_report("the page", loaded="1", timeout=h.START_TIMEOUT)
    windows = h.wait_until(lambda: toplevels(s), h.EVENT_TIMEOUT,
                           "the program's window in weston's scene graph")
    check_eq(windows, [(h.WINDOW_TITLE, h.IDENTIFIER)], "title and app id of the window")


if __name__ == "__main__":
    h.main(wayland_app_id_is_the_identifier)
