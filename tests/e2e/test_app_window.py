"""The window opens on the web application: title, user agent, page global, frames."""

import json

import harness as h
from harness import check_eq

GLOBAL_PROBE = """
const g = window.__QUARLO_DESKTOP__;
const r = {loaded: '1', type: typeof g, ua: navigator.userAgent};
if (g && typeof g === 'object') {
  r.keys = Object.keys(g).join(',');
  r.version = g.version;
  r.platform = g.platform;
  r.frozen = String(Object.isFrozen(g));
  g.version = 'changed'; g.extra = 1; delete g.platform;  // sloppy mode: ignored when frozen
  r.after = JSON.stringify(g);
  r.strict = (() => {
    'use strict';
    try { g.version = 'changed'; return 'no error'; } catch (e) { return e.name; }
  })();
}
report(r);
"""

FRAME_PROBE = """
report({frame: FRAME, type: typeof window.__QUARLO_DESKTOP__,
        open_native: String(String(window.open).includes('[native code]'))});
"""


def opens_on_web_application(s):
    app = s.app_server()
    app.page("/", h.page("<p>Start</p><iframe src='/frame' width=300 height=100></iframe>",
                         GLOBAL_PROBE))  # no title of its own
    app.page("/frame", h.page("frame", "const FRAME = 'same';" + FRAME_PROBE, title="Rahmen"))
    run = s.start()
    run.window()
    top = app.wait_report("the page's report", loaded="1")
    frame = app.wait_report("the frame's report", frame="same")

    first = app.find(lambda r: r.server == "app")[0]
    check_eq((first.method, first.path), ("GET", "/"), "first request of the window")
    for r in app.requests:
        check_eq(r.header("User-Agent"), h.USER_AGENT, f"User-Agent of {r}")

    check_eq(top.query["type"], "object", "typeof __QUARLO_DESKTOP__")
    check_eq(top.query["keys"], "version,platform", "its properties in order")
    check_eq((top.query["version"], top.query["platform"]), ("0.1.0", "linux"), "its values")
    check_eq(top.query["frozen"], "true", "Object.isFrozen")
    check_eq(json.loads(top.query["after"]), {"version": "0.1.0", "platform": "linux"},
             "the global after assigning, adding and deleting")
    check_eq(top.query["strict"], "TypeError", "strict-mode assignment")
    check_eq(top.query["ua"], h.USER_AGENT, "navigator.userAgent")

    check_eq(frame.query["type"], "undefined", "typeof __QUARLO_DESKTOP__ in a same-origin frame")
    check_eq(frame.query["open_native"], "true", "window.open in a frame is the engine's own")

    check_eq(run.title(), h.WINDOW_TITLE, "window title")
    check_eq(len(run.windows()), 1, "windows of the program")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


def cross_origin_frame_loads(s):
    app = s.app_server()
    other = s.server("frame-origin", ["127.0.0.1"], 8443)
    frame_url = other.origin("127.0.0.1") + "/frame"
    app.page("/", h.page(f"<iframe id=f src='{frame_url}' width=600 height=300></iframe>",
                         "report({loaded: '1'});"))
    other.page("/frame", h.page("frame", "const FRAME = 'cross';" + FRAME_PROBE +
                                "setTimeout(() => { location.href = '/frame2'; }, 300);"))
    other.page("/frame2", h.page("frame 2", "report({frame: 'second'});"))
    run = s.start()
    app.wait_report("the page's report", loaded="1")
    req = other.wait_for(lambda r: r.path == "/frame", "the frame's document")
    check_eq(req.header("Sec-Fetch-Dest"), "iframe", "Sec-Fetch-Dest of the frame's request")
    frame = other.wait_report("the frame's report", frame="cross")
    check_eq(frame.query["type"], "undefined", "typeof __QUARLO_DESKTOP__ in a cross-origin frame")
    other.wait_report("the frame's own navigation to another page", frame="second")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open for frame navigations")
    check_eq(len(app.gets("/")), 1, "loads of the top page")


if __name__ == "__main__":
    h.main(opens_on_web_application, cross_origin_frame_loads)
