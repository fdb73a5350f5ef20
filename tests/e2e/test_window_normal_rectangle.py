"""A maximized window keeps its normal rectangle across a restart.

The state file gets the size and position the window had before it was maximized (width/height
and prev_x/prev_y; x/y stay where the maximized window is), and the next start places the window
there before it asks to be maximized. There is no window manager on the test display: the test
moves, resizes and maximizes the window the way one does. The page reports its width whenever it
changes: a width that the program gave the window shows that the program has taken in everything
that came before."""

import json
import harness as h
import x11
from harness import check, check_eq
from test_window_state import MAXIMIZED, close_normally, place, start_loaded, state_file


def saved_main(s):
    with open(state_file(s)) as f:
        return json.load(f)["main"]


def set_wm_state(s, run, atoms):
    with x11.Connection(s.display.name) as c:
        c.set_atom_list(run.window(), "_NET_WM_STATE", sorted(atoms))


def fill_screen(run):
    run.xdotool("windowmove", str(run.window()), "0", "0")
    run.xdotool("windowsize", str(run.window()), str(h.SCREEN[0]), str(h.SCREEN[1]))
    h.wait_until(lambda: run.geometry() == (0, 0, *h.SCREEN), h.EVENT_TIMEOUT,
                 "the window filling the screen")


def window_normal_rectangle(s):
    app = s.app_server()
    app.page("/", h.page("<p>Fenster</p>", "report({loaded: '1'});"
                         "addEventListener('resize', () => report({width: innerWidth}));",
                         title="Fenster"))

    run = start_loaded(s, app)
    place(run, 100, 80, 1000, 700)
    place(run, 140, 90, 1010, 710)  # moved after it was created: the last rectangle counts
    set_wm_state(s, run, MAXIMIZED)
    fill_screen(run)
    close_normally(run)
    saved = saved_main(s)
    check_eq({k: saved[k] for k in ("width", "height", "x", "y", "prev_x", "prev_y", "maximized")},
             {"width": 1010, "height": 710, "x": 0, "y": 0, "prev_x": 140, "prev_y": 90,
              "maximized": True}, "saved state of the maximized window")

    # Next start: at the normal rectangle, asking to be maximized. Maximized there, then
    # un-maximized without a size of its own (as some window managers do), it goes back to its
    # normal rectangle by itself. Only once the page shows that width has the program seen the
    # change: a move before that would come while it still puts the window back.
    run = start_loaded(s, app)
    h.wait_until(lambda: MAXIMIZED <= set(run.wm_state()), h.EVENT_TIMEOUT,
                 f"the window asking to be maximized (_NET_WM_STATE {run.wm_state()})")
    check_eq(run.geometry(), (140, 90, 1010, 710), "the restored window's normal rectangle")
    mark = app.mark()
    fill_screen(run)
    app.wait_report("the page at the screen's width", width=str(h.SCREEN[0]), after=mark)
    mark = app.mark()
    set_wm_state(s, run, set())
    app.wait_report("the page at the normal width again", width="1010", after=mark)
    check_eq(run.geometry(), (140, 90, 1010, 710), "the un-maximized window's normal rectangle")
    # Moved once more, it is saved as a normal window.
    place(run, 300, 200, 1100, 750)
    close_normally(run)
    saved = saved_main(s)
    check_eq({k: saved[k] for k in ("width", "height", "x", "y", "prev_x", "prev_y", "maximized")},
             {"width": 1100, "height": 750, "x": 300, "y": 200, "prev_x": 300, "prev_y": 200,
              "maximized": False}, "saved state after un-maximizing")


if __name__ == "__main__":
    h.main(window_normal_rectangle)
