"""The window's size, position and maximized state survive a restart.

There is no window manager on the test display: the test plays its part where one is needed. It
moves and resizes the window directly, maximizes it by setting _NET_WM_STATE as a window manager
does, and closes it with WM_DELETE_WINDOW, which makes the program take its normal exit path."""

import json
import os
import harness as h
import x11
from harness import check, check_eq

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
        "fullscreen"]
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
DEFAULT_SIZE = (1280, 860)


def state_file(s):
    return os.path.join(s.config_home, h.IDENTIFIER, ".window-state.json")


def serve(s):
    app = s.app_server()
    app.page("/", h.page("<p>Fenster</p>", "report({loaded: '1'});", title="Fenster"))
    return app


def start_loaded(s, app):
    mark = app.mark()
    run = s.start()
    run.window()
    app.wait_report("the page", loaded="1", after=mark)
    return run


def close_normally(run):
    run.request_close()
    check_eq(run.wait_exit(), 0, f"exit code of {run.label} after the window was closed")


def read_state(s):
    path = state_file(s)
    check(os.path.exists(path), f"{path} exists after a normal end")
    with open(path) as f:
        text = f.read()
    doc = json.loads(text)
    check_eq(list(doc), ["main"], "windows in the state file")
    check_eq(list(doc["main"]), KEYS, "keys of the window's entry, in order")
    check(text.startswith('{\n  "main": {\n    "width"'), "indented by two spaces")
    return doc["main"]


def place(run, x, y, w, hgt):
    wid = str(run.window())
    run.xdotool("windowsize", wid, str(w), str(hgt))
    run.xdotool("windowmove", wid, str(x), str(y))
    h.wait_until(lambda: run.geometry() == (x, y, w, hgt), h.EVENT_TIMEOUT,
                 f"the window at {(x, y, w, hgt)} (now {run.geometry()})")


def maximize_as_window_manager(s, run, states=sorted(MAXIMIZED)):
    wid = str(run.window())
    with x11.Connection(s.display.name) as c:
        c.set_atom_list(run.window(), "_NET_WM_STATE", states)
    run.xdotool("windowmove", wid, "0", "0")
    run.xdotool("windowsize", wid, str(h.SCREEN[0]), str(h.SCREEN[1]))
    h.wait_until(lambda: run.geometry() == (0, 0, *h.SCREEN), h.EVENT_TIMEOUT,
                 "the window filling the screen")


def centred(geometry):
    x, y, w, hgt = geometry
    return (x, y) == ((h.SCREEN[0] - w) // 2, (h.SCREEN[1] - hgt) // 2)


def placement_survives_restart(s):
    app = serve(s)
    run = start_loaded(s, app)
    check_eq(run.geometry(), (320, 110, *DEFAULT_SIZE), "first start: centred, default size")
    check(not os.path.exists(state_file(s)), "no state file before the first end")
    place(run, 100, 80, 1000, 700)
    close_normally(run)
    saved = read_state(s)
    check_eq({k: saved[k] for k in ("width", "height", "x", "y", "maximized", "fullscreen")},
             {"width": 1000, "height": 700, "x": 100, "y": 80, "maximized": False,
              "fullscreen": False}, "saved placement")

    run = start_loaded(s, app)
    h.wait_until(lambda: run.geometry() == (100, 80, 1000, 700), h.EVENT_TIMEOUT,
                 f"the restored placement (now {run.geometry()})")
    check(not MAXIMIZED & set(run.wm_state()), "not maximized")
    # Only a normal end writes the file: a killed program leaves the last one as it was.
    with open(state_file(s), "rb") as f:
        before = f.read()
    place(run, 400, 300, 1100, 750)
    run.stop()
    with open(state_file(s), "rb") as f:
        check_eq(f.read(), before, "state file after the program was killed")

    run = start_loaded(s, app)
    h.wait_until(lambda: run.geometry() == (100, 80, 1000, 700), h.EVENT_TIMEOUT,
                 f"the placement of the last normal end (now {run.geometry()})")
    maximize_as_window_manager(s, run)
    close_normally(run)
    check_eq(read_state(s)["maximized"], True, "saved maximized state")

    run = start_loaded(s, app)
    h.wait_until(lambda: MAXIMIZED <= set(run.wm_state()), h.EVENT_TIMEOUT,
                 f"the window asking to be maximized (_NET_WM_STATE {run.wm_state()})")
    close_normally(run)
    check_eq(read_state(s)["maximized"], True, "maximized state after a maximized run")


def full_screen_survives_restart(s):
    app = serve(s)
    run = start_loaded(s, app)
    place(run, 100, 80, 1000, 700)
    maximize_as_window_manager(s, run, [FULLSCREEN])
    close_normally(run)
    saved = read_state(s)
    check_eq((saved["fullscreen"], saved["maximized"]), (True, False), "saved full-screen state")

    run = start_loaded(s, app)
    h.wait_until(lambda: FULLSCREEN in run.wm_state(), h.EVENT_TIMEOUT,
                 f"the window asking for full screen (_NET_WM_STATE {run.wm_state()})")
    check(not MAXIMIZED & set(run.wm_state()), "full screen, not maximized")


def entry(x, y, w=1000, hgt=700):
    return {"width": w, "height": hgt, "x": x, "y": y, "prev_x": x, "prev_y": y,
            "maximized": False, "visible": True, "decorated": True, "fullscreen": False}


def write_text(text):
    def make(path):
        with open(path, "w") as f:
            f.write(text)
    return make


def make_fifo(path):
    os.mkfifo(path)  # opening it for reading would wait for a writer


def link_to_zero(path):
    os.symlink("/dev/zero", path)  # reading it would never end


# A state file the program cannot use leaves the window as its definition says, at once; a saved
# place on a monitor that is gone keeps its size, centred on the monitor that is there.
BAD_FILES = [
    ("not JSON", write_text("{ this is not json"), DEFAULT_SIZE),
    ("a member of the wrong type", write_text(json.dumps({"main": dict(entry(100, 80),
                                                                       width="wide")})),
     DEFAULT_SIZE),
    ("a placement on no monitor", write_text(json.dumps({"main": entry(5000, 4000)})), (1000, 700)),
    ("a FIFO", make_fifo, DEFAULT_SIZE),
    ("a link to /dev/zero", link_to_zero, DEFAULT_SIZE),
    # Well-formed, but longer than any state file: 2 MiB of blanks after the object.
    ("a file over the bound", write_text(json.dumps({"main": entry(100, 80)}) + " " * (2 << 20)),
     DEFAULT_SIZE),
]


def unusable_state_file(s):
    app = serve(s)
    os.makedirs(os.path.dirname(state_file(s)), exist_ok=True)
    for what, make, size in BAD_FILES:
        if os.path.lexists(state_file(s)):
            os.unlink(state_file(s))
        make(state_file(s))
        run = start_loaded(s, app)
        print(f"{what}: window after {run.window_seen - run.started:.2f} s", flush=True)
        geometry = run.geometry()
        check(centred(geometry), f"{what}: window centred on the screen, got {geometry}")
        check_eq(geometry[2:], size, f"{what}: size")
        check(not MAXIMIZED & set(run.wm_state()), f"{what}: not maximized")
        run.stop()


if __name__ == "__main__":
    h.main(placement_survives_restart, full_screen_survives_restart, unusable_state_file)
