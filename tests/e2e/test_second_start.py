"""A second start hands over to the running instance without the toolkit: with or without a
display it loads no GTK or WebKit, opens no display connection and ends with 0; a first start
without a display still fails."""

import os
import re
import subprocess

import harness as h
from harness import check, check_eq

# What a start that loads the toolkit or the engine opens (the backend module first of all).
TOOLKIT = re.compile(r"quarlo-desktop-gtk\.so|libgtk-3|libgdk-3|libwebkit2gtk|libjavascriptcore")
# A connection to an X server: its Unix socket, by path or abstract.
X11_CONNECT = re.compile(r"connect\(.*\.X11-unix")


def serve(s):
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    app.page("/one", h.page("<p>Eins</p>", name="one"))
    app.page("/two", h.page("<p>Zwei</p>", name="two"))
    return app


def traced_start(s, label, env, *args):
    """Runs the program under strace (opened files and connections of every thread); returns the
    exit code, its standard error and the trace."""
    trace = os.path.join(s.dir, f"{label}.trace")
    r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open,connect", "-o", trace,
                        s.program, *args], env=env, cwd=s.home, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=h.EVENT_TIMEOUT)
    with open(trace) as f:
        return r.returncode, r.stderr.decode("utf-8", "replace"), f.read()


def second_start_hands_over_without_the_toolkit(s):
    app = serve(s)
    run = h.first_instance(s, app)
    with_display = s.env()
    without_display = {k: v for k, v in with_display.items() if k != "DISPLAY"}
    for label, env, page in (("with-display", with_display, "one"),
                             ("without-display", without_display, "two")):
        mark = app.mark()
        code, err, trace = traced_start(s, label, env, f"quarlo://open/{page}")
        check_eq(code, 0, f"exit code of the second start {label}")
        check_eq(err, "", f"standard error of the second start {label}")
        # The trace saw the start's own files and its hand-over, so the checks below can fail.
        check("/proc/self/cmdline" in trace, f"the trace {label} holds the start's opened files")
        check(re.search(r"connect\(.*single-instance", trace),
              f"the trace {label} holds the connection to the running instance")
        loaded = sorted(set(m.group(0) for m in TOOLKIT.finditer(trace)))
        check_eq(loaded, [], f"toolkit files opened by the second start {label}")
        check(not X11_CONNECT.search(trace), f"the second start {label} connected to the display")
        # The running instance acted on the link it was handed.
        app.wait_for(lambda r: r.path == f"/{page}", f"the page of the link {label}", after=mark)
        app.wait_shown(page, after=mark)
        check_eq(run.proc.poll(), None, f"the first instance runs on after the start {label}")
        check_eq(len(s.visible_toplevels()), 1, f"windows on the display after the start {label}")


def first_start_without_display_fails(s):
    app = serve(s)
    env = {k: v for k, v in s.env().items() if k != "DISPLAY"}
    r = subprocess.run([s.program], env=env, cwd=s.home, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=h.EVENT_TIMEOUT)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode != 0, f"exit code of a first start without a display: {r.returncode}")
    check("Quarlo Desktop konnte nicht gestartet werden: cannot open the display" in err,
          f"standard error of a first start without a display: {err!r}")
    # It had claimed the instance before it failed; the next start becomes the first all the same.
    h.first_instance(s, app)


if __name__ == "__main__":
    h.main(second_start_hands_over_without_the_toolkit, first_start_without_display_fails)
