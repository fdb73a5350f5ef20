"""The window keeps its normal rectangle across restarts under real window managers.

Window managers frame the window, send their events in orders of their own and place a window
that was shown maximized or full screen in ways of their own. Each round starts from a state file
with the window at START, does what a user does (move it, maximize it, put it into full screen,
and back), closes it, and starts it again: the normal rectangle (frame corner, client size) must
come back, also after leaving the saved maximized or full-screen state, and be saved once more
unchanged. All rounds run, then the table of what came back is printed and every difference is
reported."""

import json
import os
import time

import harness as h
import wm
from harness import check_eq
from test_window_state import close_normally, read_state, serve, start_loaded, state_file

START = (200, 150, 1000, 700)
MOVED = (260, 180, 1040, 720)

# name, the user's steps, the state the window is closed in, the normal rectangle to come back
ROUNDS = [
    ("normal", [("move", MOVED)], None, MOVED),
    ("maximized", [("on", wm.MAXIMIZED)], "maximized", START),
    ("full screen", [("on", wm.FULLSCREEN)], "fullscreen", START),
    ("maximized, restored", [("on", wm.MAXIMIZED), ("off", wm.MAXIMIZED)], None, START),
    ("full screen, restored", [("on", wm.FULLSCREEN), ("off", wm.FULLSCREEN)], None, START),
]
STATE_ATOMS = {"maximized": wm.MAXIMIZED, "fullscreen": wm.FULLSCREEN}


def write_state(s, rect):
    x, y, width, height = rect
    os.makedirs(os.path.dirname(state_file(s)), exist_ok=True)
    with open(state_file(s), "w") as f:
        json.dump({"main": {"width": width, "height": height, "x": x, "y": y, "prev_x": x,
                            "prev_y": y, "maximized": False, "visible": True, "decorated": True,
                            "fullscreen": False}}, f, indent=2)


def normal_rect(saved):
    """The normal rectangle a state-file entry holds."""
    away = saved["maximized"] or saved["fullscreen"]
    return (saved["prev_x"] if away else saved["x"], saved["prev_y"] if away else saved["y"],
            saved["width"], saved["height"])


def settle(run, expected):
    """The window's placement once it is `expected`, or what it is after the deadline."""
    deadline = time.monotonic() + h.EVENT_TIMEOUT
    while True:
        now = wm.placement(run)
        if now == expected or time.monotonic() > deadline:
            return now
        time.sleep(0.1)


def one_round(s, app, steps, closed_in, expected, problems):
    write_state(s, START)
    run = start_loaded(s, app)
    wm.wait_managed(run)
    if (now := settle(run, START)) != START:
        problems.append(f"first start at {now}, not {START}")
    for step, arg in steps:
        if step == "move":
            wm.move_resize(run, *arg)
        elif step == "on":
            wm.set_state(run, arg, True)
            wm.wait_filling_screen(run)
        else:
            wm.set_state(run, arg, False)
            if (now := settle(run, START)) != START:
                problems.append(f"back from {arg} at {now}, not {START}")
    close_normally(run)
    saved = read_state(s)
    check_eq({k: saved[k] for k in ("maximized", "fullscreen")},
             {"maximized": closed_in == "maximized", "fullscreen": closed_in == "fullscreen"},
             "the saved state")
    saved_normal = normal_rect(saved)
    if saved_normal != expected:
        problems.append(f"saved normal rectangle {saved_normal}, not {expected}: {saved}")

    run = start_loaded(s, app)
    wm.wait_managed(run)
    if closed_in:
        atoms = STATE_ATOMS[closed_in]
        h.wait_until(lambda: wm.has_state(run, atoms), h.EVENT_TIMEOUT,
                     f"the window {closed_in} again (_NET_WM_STATE {run.wm_state()})")
        wm.set_state(run, atoms, False)
    after = settle(run, expected)
    if after != expected:
        problems.append(f"after the restart at {after}, not {expected}")
    close_normally(run)
    again = read_state(s)
    if normal_rect(again) != expected or again["maximized"] or again["fullscreen"]:
        problems.append(f"saved after the restart: {again}")
    return saved_normal, after


def rounds_under(s, name):
    wm.start(s, name)
    app = serve(s)
    table, problems = [], []
    for round_name, steps, closed_in, expected in ROUNDS:
        found = []
        t0 = time.monotonic()
        saved, after = one_round(s, app, steps, closed_in, expected, found)
        table.append(f"| {name} | {round_name} | {saved} | {after} | "
                     f"{time.monotonic() - t0:.1f} s |")
        problems += [f"{round_name}: {p}" for p in found]
    print("| window manager | round | saved normal rectangle | after the restart | time |")
    print("\n".join(table), flush=True)
    if problems:
        raise h.Failure(f"under {name}:\n  " + "\n  ".join(problems))


def placement_under_openbox(s):
    rounds_under(s, "openbox")


def placement_under_xfwm4(s):
    rounds_under(s, "xfwm4")


def placement_under_metacity(s):
    rounds_under(s, "metacity")


def placement_under_mutter(s):
    rounds_under(s, "mutter")


if __name__ == "__main__":
    h.main(placement_under_openbox, placement_under_xfwm4, placement_under_metacity,
           placement_under_mutter)
