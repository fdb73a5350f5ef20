"""What the window tells the display before the page is there: its minimum size in the hints the
window manager reads, and its background colour wherever the page has not painted yet."""

import subprocess
import threading

import harness as h
from harness import check, check_eq

BACKGROUND = (0x12, 0x12, 0x12)


def minimum_size_is_in_the_window_manager_hints(s):
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    run = h.first_instance(s, app)
    out = subprocess.run(["xprop", "-id", str(run.window()), "WM_NORMAL_HINTS"],
                         env=dict(s.env(), DISPLAY=s.display.name), capture_output=True,
                         text=True, check=True).stdout
    sizes = [line.strip() for line in out.splitlines() if "minimum size" in line]
    check_eq(sizes, ["program specified minimum size: 900 by 640"], f"the hints {out!r}")


def uniform_colour(s, run, label):
    """The one colour of five points of the window (its centre and near its corners), once the
    window shows one there."""
    x, y, w, hgt = run.geometry()
    points = [(x + w // 2, y + hgt // 2), (x + 10, y + 10), (x + w - 10, y + hgt - 10),
              (x + 10, y + hgt - 10), (x + w - 10, y + 10)]
    shots = []

    def one_colour():
        # Until the window is drawn the screen shows what was there before (black, or the
        # root window's pattern).
        shot = s.screenshot(f"{label}-{len(shots)}.png")
        shots.append(shot)
        colours = {s.pixel(shot, px, py) for px, py in points}
        return colours.pop() if len(colours) == 1 and (0, 0, 0) not in colours else None
    return h.wait_until(one_colour, h.EVENT_TIMEOUT, f"one colour in the window ({label})",
                        interval=0.5), shots[-1]


def background_shows_until_the_page_paints(s):
    app = s.app_server()
    release = threading.Event()
    # A page that paints no background of its own: where it has not painted, the view shows.
    bare = ("<!DOCTYPE html><html><head><meta charset='utf-8'>"
            f"<script>{h.REPORT_JS}</script></head><body>"
            "<script>addEventListener('pageshow', () => report({shown: 'bare'}));</script>"
            "</body></html>")

    def held_start_page(req):
        release.wait(h.EVENT_TIMEOUT)  # until then the window has no page to paint
        return 200, "text/html; charset=utf-8", bare, ()
    app.respond("/", held_start_page)
    try:
        run = s.start()
        run.window()
        app.wait_for(lambda r: r.path == "/", "the start page's request", timeout=h.START_TIMEOUT)
        colour, shot = uniform_colour(s, run, "loading")
        check_eq(colour, BACKGROUND, f"the window's colour while the page loads ({shot})")
    finally:
        release.set()
    app.wait_shown("bare")
    colour, shot = uniform_colour(s, run, "bare")
    check_eq(colour, BACKGROUND, f"the colour of a page without a background ({shot})")
    check(run.proc.poll() is None, "the program runs on")


if __name__ == "__main__":
    h.main(minimum_size_is_in_the_window_manager_hints, background_shows_until_the_page_paints)
