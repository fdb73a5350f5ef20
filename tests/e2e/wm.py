"""Real X11 window managers on a test's display, and what a user asks of them.

Each window manager runs on the session's Xvfb display and ends with the session. Under a
reparenting window manager the client window sits inside a frame: its place on the screen is read
with xwininfo (which counts the frame offset once, unlike `xdotool getwindowgeometry`), and the
frame from _NET_FRAME_EXTENTS. State changes and moves go through the window manager as a pager
asks for them (EWMH messages to the root window), never by setting properties behind its back."""

import os
import re
import shutil
import subprocess

import harness as h
import x11

MAXIMIZED = ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")
FULLSCREEN = ("_NET_WM_STATE_FULLSCREEN",)

# How each window manager runs without a session around it: no session manager, no compositor
# where that is optional; xfwm4 (for its settings daemon) and mutter need a session bus of their
# own, started with them.
COMMANDS = {
    "openbox": ["openbox", "--sm-disable"],
    "xfwm4": ["dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"],
    "metacity": ["metacity", "--sm-disable"],
    "mutter": ["dbus-run-session", "--", "mutter", "--x11", "--sm-disable"],
}
# The name each one sets on its _NET_SUPPORTING_WM_CHECK window.
NAMES = {"openbox": "Openbox", "xfwm4": "Xfwm4", "metacity": "Metacity", "mutter": "Mutter"}


def start(session, name):
    """Starts window manager `name` on the session's display and waits until it manages the
    screen; it is stopped when the session closes. Skips the test when it is not installed."""
    if not shutil.which(COMMANDS[name][0]) or not shutil.which(name):
        print(f"SKIP: {name} is not installed (scripts/deps.sh installs it)")
        raise SystemExit(h.SKIP)
    env = dict(session.env(), GIO_USE_VFS="local", GSETTINGS_BACKEND="memory")
    proc = session.helper(name, COMMANDS[name], env=env)

    def managing():
        if proc.poll() is not None:
            raise h.Failure(f"{name} ended with {proc.returncode} before it managed the screen")
        with x11.Connection(session.display.name) as c:
            return c.window_manager_name() == NAMES[name]
    h.wait_until(managing, h.START_TIMEOUT, f"{name} managing the screen")
    return proc


def client_rect(run):
    """(x, y, width, height) of the program's client window, x/y on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(run.window())], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=run.session.display.name)).stdout
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", out, re.M))
    return tuple(int(fields[k]) for k in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def frame_extents(run):
    with x11.Connection(run.session.display.name) as c:
        return c.frame_extents(run.window())


def placement(run):
    """Where the window is as the state file counts it: its frame's top-left corner and its client
    size."""
    x, y, width, height = client_rect(run)
    left, _right, top, _bottom = frame_extents(run)
    return x - left, y - top, width, height


def wait_managed(run):
    """Waits until the window manager manages the program's window (it sets WM_STATE; a window
    shown full screen may get no frame, and then no _NET_FRAME_EXTENTS)."""
    def managed():
        with x11.Connection(run.session.display.name) as c:
            return c.property(run.window(), "WM_STATE") is not None
    h.wait_until(managed, h.START_TIMEOUT, "the window manager managing the window")


def has_state(run, atoms):
    return set(atoms) <= set(run.wm_state())


def set_state(run, atoms, on):
    with x11.Connection(run.session.display.name) as c:
        c.request_wm_state(run.window(), on, atoms)
    h.wait_until(lambda: has_state(run, atoms) == on, h.EVENT_TIMEOUT,
                 f"{atoms} {'set' if on else 'cleared'} (now {run.wm_state()})")


def move_resize(run, x, y, width, height):
    with x11.Connection(run.session.display.name) as c:
        c.request_move_resize(run.window(), x, y, width, height)
    h.wait_until(lambda: placement(run) == (x, y, width, height), h.EVENT_TIMEOUT,
                 f"the window at {(x, y, width, height)} (now {placement(run)})")


def wait_filling_screen(run):
    """Waits until the window's frame covers the whole screen (maximized without panels, or full
    screen)."""
    def filling():
        x, y, width, height = client_rect(run)
        left, right, top, bottom = frame_extents(run)
        return x - left <= 0 and y - top <= 0 and \
            x + width + right >= h.SCREEN[0] and y + height + bottom >= h.SCREEN[1]
    h.wait_until(filling, h.EVENT_TIMEOUT, f"the window filling the screen (now {client_rect(run)})")
