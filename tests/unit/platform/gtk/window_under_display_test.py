#!/usr/bin/env python3
"""The platform's window (window_harness.cpp) under a display, inside the end-to-end harness.

Each test runs in its own namespaces and Xvfb (tests/e2e/harness/) with plain HTTP origins on
loopback. Proves: a cross-origin iframe loads and navigates without the navigation handler being
asked; a top-level link to another origin is refused before its server sees the request, and the
window stays on its page; a top-level link to the same origin is allowed; the local page scheme
answers; the zoom keys step the zoom; closing the window runs the exit steps and ends with code 0.

Pages go on only when the test lets them (see Steps), and every wait is for an event: a request
at a server or a line of the harness program, never a fixed time.
"""
import fcntl
import glob
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "e2e"))
import harness as h  # noqa: E402
from harness import check, check_eq  # noqa: E402

# The lines that the harness program writes (its standard error goes to the same file).
HARNESS_LINES = ("created ", "navigation ", "loaded ", "title ", "zoom ", "closing ")

# A page's steps: `await step('name')` returns once the test has let step `name` go. It asks
# again and again (a navigation that starts may cancel a request in flight).
STEP_JS = """
async function step(name) {
  for (;;) {
    try {
      if ((await fetch('/step?' + name, {cache: 'no-store'})).status === 200) return;
    } catch (e) {}
    await new Promise(again => setTimeout(again, 100));
  }
}
"""


def lines_of(run):
    return [line for line in run.stderr().splitlines()
            if line.startswith(HARNESS_LINES) or line == "exit"]


def wait_line(run, pred, what, timeout=h.EVENT_TIMEOUT):
    """The harness program's lines once one of them matches `pred`."""
    def seen():
        lines = lines_of(run)
        return lines if any(pred(line) for line in lines) else None
    return h.wait_until(seen, timeout, f"{what}; lines so far: {lines_of(run)}")


def asked(run):
    return [line for line in lines_of(run) if line.startswith("navigation ")]


def close(run):
    """Closes the window as a user does and expects the exit steps and exit code 0."""
    run.request_close()
    check_eq(run.wait_exit(), 0, f"exit code; output: {run.stderr()}")
    check_eq(lines_of(run)[-2:], ["closing main", "exit"], "the last lines")


class Steps:
    """Answers `/step?<name>` with 200 once the test has let step `name` go, with 204 before."""

    def __init__(self, server):
        self._released = set()
        self._lock = threading.Lock()
        server.respond("/step", self._answer)

    def _answer(self, req):
        with self._lock:
            done = next(iter(req.query), "") in self._released
        return (200, "text/plain", b"go", ()) if done else (204, None, b"", ())

    def release(self, name):
        with self._lock:
            self._released.add(name)


def origins(s):
    """Two plain HTTP origins on loopback: the page's own and another."""
    return (s.server("a", ["127.0.0.1"], 8001, tls=False),
            s.server("b", ["127.0.0.1"], 8002, tls=False))


def start(s, url, *args):
    return s.start("harness", ["--url", url, *args])


def top_level_navigations_are_asked_and_frames_are_not(s):
    a, b = origins(s)
    b.page("/frame.html", "<script>setTimeout(() => location.href = '/frame2.html', 200)</script>")
    b.page("/frame2.html", "<img src='/frame2-loaded'>"
                           "<script>fetch('/frame-init?' + window.__harness)</script>")
    b.page("/top.html", "<title>wrong</title>")
    a.page("/index.html", f"""<title>page-a</title>
<iframe src="{b.origin()}/frame.html"></iframe>
<a id="away" href="{b.origin()}/top.html">away</a><a id="stay" href="/second.html">stay</a>
<script>{STEP_JS}
fetch('/init?' + window.__harness + '&dark=' + matchMedia('(prefers-color-scheme: dark)').matches);
addEventListener('load', async () => {{
  await step('away');
  document.getElementById('away').click();
  await step('refused');
  await fetch('/still-here?' + document.title);
  document.getElementById('stay').click();
}});
</script>""")
    a.page("/second.html", "<title>second</title><img src='/second-loaded'>")
    steps = Steps(a)
    run = start(s, a.origin() + "/index.html", "--refuse-origin", b.origin())

    b.wait_for(lambda r: r.path == "/frame2-loaded", "the frame's second page",
               timeout=h.START_TIMEOUT)
    steps.release("away")
    wait_line(run, lambda line: line.startswith("navigation refused "), "the refusal")
    steps.release("refused")
    a.wait_for(lambda r: r.path == "/second-loaded", "the second page")
    wait_line(run, lambda line: line.startswith("loaded ") and "/second.html" in line,
              "the second page's load")
    wait_line(run, lambda line: line == "title second", "the second page's title")
    close(run)

    check_eq(asked(run), [
        f"navigation allowed {a.origin()}/index.html",
        f"navigation refused {b.origin()}/top.html",
        f"navigation allowed {a.origin()}/second.html",
    ], "asked navigations")
    # The init script runs in the top frame only; the page sees the dark theme.
    check(a.gets("/init") and a.gets("/init")[0].target == "/init?ready&dark=true",
          f"the top frame's report: {a.requests}")
    check_eq([r.target for r in b.gets("/frame-init")], ["/frame-init?undefined"],
             "the frame's report")
    index = a.gets("/index.html")[0]
    check_eq(index.header("User-Agent"), "QuarloHarness/1", "user agent")
    check((index.header("Accept-Language") or "").startswith("de-DE"), index.headers)
    check_eq(b.gets("/top.html"), [], "requests of the refused page")
    check_eq([r.target for r in a.gets("/still-here")], ["/still-here?page-a"],
             "the page after the refusal")


def a_redirect_to_another_origin_is_refused_before_it_is_followed(s):
    a, b = origins(s)
    b.page("/top.html", "<title>wrong</title>")
    a.page("/redirect", "", status=302, headers=[("Location", f"{b.origin()}/top.html")])
    a.page("/index.html", f"""<title>page-a</title>
<a id="away" href="/redirect?{b.origin()}/top.html">away</a>
<script>{STEP_JS}
addEventListener('load', async () => {{
  document.getElementById('away').click();
  await step('refused');
  fetch('/still-here?' + document.title);
}});
</script>""")
    steps = Steps(a)
    run = start(s, a.origin() + "/index.html", "--refuse-origin", b.origin())

    wait_line(run, lambda line: line.startswith("navigation refused "), "the refusal",
              timeout=h.START_TIMEOUT)
    steps.release("refused")
    a.wait_for(lambda r: r.path == "/still-here", "the page after the refusal")
    close(run)

    check_eq(asked(run), [
        f"navigation allowed {a.origin()}/index.html",
        f"navigation allowed {a.origin()}/redirect?{b.origin()}/top.html",
        f"navigation refused {b.origin()}/top.html",
    ], "asked navigations")
    check_eq(b.requests, [], "requests at the other origin")
    check_eq([r.target for r in a.gets("/still-here")], ["/still-here?page-a"],
             "the page after the refusal")


def requests_for_the_pages_own_address_are_not_navigations(s):
    # fetch(location.href) has the page's address; when it is redirected to another origin (an
    # expired session sent to a sign-in host) the redirect comes from the page's address. Neither
    # is a navigation: the handler is not asked and the fetch reaches its server. A top-level link
    # to that origin afterwards is still refused before its server sees it, and a frame of that
    # origin still loads.
    a, b = origins(s)
    b.page("/sso.html", "<title>sso</title>")
    b.page("/top.html", "<title>wrong</title>")
    b.page("/frame.html", "<img src='/frame-loaded'>")
    page = f"""<title>page-r</title>
<a id="away" href="{b.origin()}/top.html">away</a>
<script>{STEP_JS}
addEventListener('load', async () => {{
  await fetch(location.href, {{mode: 'no-cors'}})
    .then(() => fetch('/after-redirect?ok'), () => fetch('/after-redirect?failed'));
  const frame = document.createElement('iframe');
  frame.src = '{b.origin()}/frame.html';
  await new Promise(loaded => {{ frame.onload = loaded; document.body.appendChild(frame); }});
  document.getElementById('away').click();
  await step('refused');
  fetch('/still-here?' + document.title);
}});
</script>"""
    served = []

    def page_or_redirect(req):
        # The first request is the top-level load; later ones are fetches, answered by a
        # redirect to the other origin.
        served.append(req)
        if len(served) == 1:
            return 200, "text/html; charset=utf-8", page, ()
        return 302, None, b"", [("Location", f"{b.origin()}/sso.html")]
    a.respond("/page.html", page_or_redirect)
    steps = Steps(a)
    run = start(s, a.origin() + "/page.html", "--refuse-origin", b.origin())

    wait_line(run, lambda line: line.startswith("navigation refused "), "the refusal",
              timeout=h.START_TIMEOUT)
    steps.release("refused")
    a.wait_for(lambda r: r.path == "/still-here", "the page after the refusal")
    close(run)

    check_eq(asked(run), [
        f"navigation allowed {a.origin()}/page.html",
        f"navigation refused {b.origin()}/top.html",
    ], "asked navigations")
    check_eq(len(a.gets("/page.html")), 2, f"loads and fetches of the page: {a.requests}")
    check(b.gets("/sso.html"), "the fetch followed its redirect")
    check_eq([r.target for r in a.gets("/after-redirect")], ["/after-redirect?ok"], "the fetch")
    check(b.gets("/frame-loaded"), "the frame loaded")
    check_eq(b.gets("/top.html"), [], "requests of the refused page")
    check_eq([r.target for r in a.gets("/still-here")], ["/still-here?page-r"],
             "the page after the refusal")


def channel_peers_cannot_stall_the_window_and_live_channels_stay(s):
    # Other instances' channel directories: one whose owner holds its lock (alive, whatever its
    # process id means here), one whose lock is free (its owner was killed).
    run_dir = s.runtime_dir
    held_dir = run_dir + "/quarlo-navigation-1-held00"
    free_dir = run_dir + "/quarlo-navigation-2-free00"
    for directory in (held_dir, free_dir):
        os.makedirs(directory, mode=0o700, exist_ok=True)
        open(directory + "/lock", "w").close()
    held = open(held_dir + "/lock")
    fcntl.flock(held, fcntl.LOCK_EX)
    a, _ = origins(s)
    a.page("/index.html", f"""<title>page-a</title><a id="stay" href="/second.html">stay</a>
<script>{STEP_JS}
addEventListener('load', async () => {{
  await step('stay');
  document.getElementById('stay').click();
}});
</script>""")
    a.page("/second.html", "<title>second</title>")
    steps = Steps(a)
    stop = threading.Event()
    slow = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        run = start(s, a.origin() + "/index.html")

        def own_gates():
            return [p for p in glob.glob(run_dir + "/quarlo-navigation-*/gate")
                    if not p.startswith((held_dir, free_dir))]
        gates = h.wait_until(own_gates, h.START_TIMEOUT, "the window's navigation channel")
        check_eq(len(gates), 1, f"channels: {gates}")
        # A peer that trickles its question a byte at a time, and one whose question is too long.
        # Neither may keep the window from navigating.
        slow.connect(gates[0])
        question = struct.pack("=QIII", 1, 1, 200, 0) + b"x" * 200

        def trickle():
            for byte in question:
                if stop.wait(0.2):
                    return
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    return
        threading.Thread(target=trickle, daemon=True).start()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as huge:
            huge.connect(gates[0])
            huge.sendall(struct.pack("=QIII", 1, 1, 0xFFFFFFFF, 0))
            huge.settimeout(h.EVENT_TIMEOUT)
            check_eq(huge.recv(16), b"", "an oversized question ends its connection")

        a.wait_for(lambda r: r.path == "/step", "the page's load", timeout=h.START_TIMEOUT)
        steps.release("stay")
        wait_line(run, lambda line: line == f"navigation allowed {a.origin()}/second.html",
                  "the same-origin navigation")
        a.wait_for(lambda r: r.path == "/second.html", "the second page")
        close(run)
    finally:
        stop.set()
        slow.close()
        held.close()
    check(os.path.isdir(held_dir), "a channel whose lock is held stays")
    check(not os.path.exists(free_dir), "a channel whose lock is free is removed")


def local_page_scheme_answers(s):
    run = start(s, "error.html")
    lines = wait_line(run, lambda line: line.startswith("loaded "), "the page's load",
                      timeout=h.START_TIMEOUT)
    loaded = [line for line in lines if line.startswith("loaded ")]
    check(loaded[0].startswith("loaded shell://pages.localhost/error.html"), lines)
    check("navigation allowed shell://pages.localhost/error.html" in lines, lines)
    close(run)


def zoom_keys_step_and_reset(s):
    run = start(s, "data:text/html,<title>z</title>", "--zoom-hotkeys")
    wait_line(run, lambda line: line.startswith("loaded "), "the page's load",
              timeout=h.START_TIMEOUT)
    expected = ["zoom 1.10", "zoom 1.25", "zoom 1.10", "zoom 1.00", "zoom 0.90"]
    for n, key in enumerate(["ctrl+plus", "ctrl+plus", "ctrl+minus", "ctrl+0", "ctrl+minus"]):
        run.key(key)
        h.wait_until(lambda: len([ln for ln in lines_of(run) if ln.startswith("zoom ")]) > n,
                     h.EVENT_TIMEOUT, f"the zoom after {key}; lines: {lines_of(run)}")
    check_eq([line for line in lines_of(run) if line.startswith("zoom ")], expected, "zoom steps")
    close(run)


if __name__ == "__main__":
    h.main(top_level_navigations_are_asked_and_frames_are_not,
           a_redirect_to_another_origin_is_refused_before_it_is_followed,
           requests_for_the_pages_own_address_are_not_navigations,
           channel_peers_cannot_stall_the_window_and_live_channels_stay,
           local_page_scheme_answers,
           zoom_keys_step_and_reset)
