"""Keys of the window: reload and history (F5, Ctrl+R, Alt+Left, Alt+Right) and zoom."""

import harness as h
from harness import check, check_eq

LINK_STYLE = "a{display:block;height:150px;font:20px sans-serif}input{margin:20px}"


def reload_and_history_keys(s):
    app = s.app_server()
    # The text field has the focus: the keys work there too.
    app.page("/", h.page("<a href='/zwei'>zwei</a><input autofocus>", name="eins",
                         style=LINK_STYLE))
    app.page("/zwei", h.page("<p>zwei</p><input autofocus>", name="zwei"))
    run = s.start()
    app.wait_shown("eins")

    for n, key in enumerate(["F5", "ctrl+r"], start=2):
        mark = app.mark()
        run.key(key)
        app.wait_shown("eins", after=mark)
        check_eq(len(app.gets("/")), n, f"loads of the page after {key}")

    mark = app.mark()
    run.click(640, 75)
    app.wait_shown("zwei", after=mark)
    for key, page in [("alt+Left", "eins"), ("alt+Right", "zwei")]:
        mark = app.mark()
        run.key(key)
        app.wait_shown(page, after=mark)
    check_eq(len(run.windows()), 1, "windows of the program")


WIDTH_PROBE = """
let last = 0;
setInterval(() => {
  if (innerWidth !== last) { last = innerWidth; report({w: innerWidth}); }
}, 100);
"""


def zoom_keys_and_wheel(s):
    app = s.app_server()
    app.page("/", h.page("<p>Zoom</p>", WIDTH_PROBE, title="Zoom"))
    run = s.start()
    base = int(app.wait_report("the first width", w=None).query["w"])
    check_eq(base, run.geometry()[2], "CSS width at zoom 1 (the window's width)")

    def step(action, expect, what):
        mark = app.mark()
        action()
        req = app.wait_for(lambda r: r.path == "/report" and "w" in r.query and
                           expect(int(r.query["w"])), what, after=mark)
        return int(req.query["w"])

    def wheel_up():
        run.xdotool("mousemove", "--window", str(run.window()), "640", "400")
        run.xdotool("keydown", "ctrl", "click", "4", "keyup", "ctrl")

    def wheel_down():
        run.xdotool("mousemove", "--window", str(run.window()), "640", "400")
        run.xdotool("keydown", "ctrl", "click", "5", "keyup", "ctrl")

    zoomed_in = step(lambda: run.key("ctrl+plus"), lambda w: w < base, "zoom in with Ctrl+plus")
    step(lambda: run.key("ctrl+plus"), lambda w: w < zoomed_in, "zoom in further")
    step(lambda: run.key("ctrl+0"), lambda w: w == base, "reset with Ctrl+0")
    step(lambda: run.key("ctrl+minus"), lambda w: w > base, "zoom out with Ctrl+minus")
    step(lambda: run.key("ctrl+0"), lambda w: w == base, "reset with Ctrl+0")
    step(wheel_up, lambda w: w < base, "zoom in with Ctrl+wheel up")
    step(wheel_down, lambda w: w == base, "back with Ctrl+wheel down")
    step(wheel_down, lambda w: w > base, "zoom out with Ctrl+wheel down")
    check(run.proc.poll() is None, "the program still runs")


if __name__ == "__main__":
    h.main(reload_and_history_keys, zoom_keys_and_wheel)
