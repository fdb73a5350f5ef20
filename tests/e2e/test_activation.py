"""A second start hands over to the running instance and ends; its "quarlo" links open pages of
the web application in the window or map the network drive in the background. A link that starts
the program is acted on in the same way."""

import os
import signal
import socket
import struct
import time

import harness as h
from harness import check, check_eq
from test_commands import offline_card
from test_drive import install_net, net_calls
from test_window_state import state_file

DRIVE_FAILURE = "Quarlo Drive konnte nicht verbunden werden: Systemfehler 67.\n"


def serve(s):
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    app.page("/done", h.page("<p>Fertig</p>", name="done"))
    app.page("/some/path", h.page("<p>Pfad</p>", name="path"))
    return app


def second_start(s, *args):
    """A second start with `args`: it must end with 0 without a window of its own."""
    run = s.start(f"second{len(s.runs)}", args)
    code = run.wait_exit(h.EVENT_TIMEOUT)
    check_eq(code, 0, f"exit code of the second start with {list(args)}")
    check_eq(run.stderr(), "", f"standard error of the second start with {list(args)}")
    check_eq(len(s.visible_toplevels()), 1, "windows on the display")
    return run


def second_start_hands_over_and_ends(s):
    app = serve(s)
    # A window-state file from an earlier normal end, which a second start must not touch.
    run = h.first_instance(s, app)
    run.request_close()
    check_eq(run.wait_exit(), 0, "exit code after the window was closed")
    path = state_file(s)
    check(os.path.exists(path), "the state file after a normal end")

    run = h.first_instance(s, app)
    with open(path, "rb") as f:
        before = f.read()
    stamp = os.stat(path).st_mtime_ns
    pages = app.mark()
    second_start(s)
    second_start(s)
    check_eq(run.proc.poll(), None, "the first instance runs on")
    with open(path, "rb") as f:
        check_eq(f.read(), before, "the window-state file after the second starts")
    check_eq(os.stat(path).st_mtime_ns, stamp, "modification time of the window-state file")
    check_eq([r for r in app.requests[pages:] if r.path not in ("/report", "/favicon.ico")], [],
             "requests of the web application after the second starts")
    # It hands over before anything reads the window state: it never even opens the file.
    trace = os.path.join(s.dir, "second.strace")
    traced = s.start("second-traced", prefix=["strace", "-f", "-qq", "-e", "trace=%file",
                                              "-o", trace])
    check_eq(traced.wait_exit(h.EVENT_TIMEOUT), 0, "exit code of the traced second start")
    with open(trace) as f:
        calls = f.read()
    check("openat(" in calls, "the trace records the second start's file calls")
    check_eq([line for line in calls.splitlines() if ".window-state" in line], [],
             "file calls of the second start that name the window-state file")

    # A killed instance leaves its socket behind: the next start becomes the first all the same.
    run.stop()
    h.first_instance(s, app)
    second_start(s)


def open_link_navigates_the_window(s):
    app = serve(s)
    h.first_instance(s, app)
    mark = app.mark()
    second_start(s, "quarlo://open/some/path?x=1#f")
    req = app.wait_for(lambda r: r.path == "/some/path", "the link's page", after=mark)
    check_eq(req.target, "/some/path?x=1", "request target of the link's page")
    check_eq(req.server, "app", "server of the link's page")
    app.wait_shown("path", after=mark)


def other_links_only_activate(s):
    app = serve(s)
    h.first_instance(s, app)
    mark = app.mark()
    for args in (["https://localhost/elsewhere"],
                 ["other://open/elsewhere"],
                 ["quarlo://open/elsewhere", "quarlo://open/elsewhere2"],
                 ["quarlo://open/elsewhere|x"],
                 ["quarlo://OPEN/elsewhere"]):
        second_start(s, *args)
    # Hand-overs are handled in order: once this link's page shows, none before it navigated.
    second_start(s, "quarlo://open/done")
    app.wait_shown("done", after=mark)
    targets = [r.target for r in app.requests[mark:] if r.path not in ("/report", "/favicon.ico")]
    check_eq(targets, ["/done"], "pages requested after the second starts")


def drive_link_mounts_in_background(s):
    app = serve(s)
    net_log = install_net(s, exit_code=2, stderr=b"Systemfehler 67.\n")
    run = h.first_instance(s, app)
    second_start(s, "quarlo://drive/mount")
    h.wait_until(lambda: DRIVE_FAILURE in run.stderr(), h.EVENT_TIMEOUT,
                 "the mount's failure on the first instance's standard error")
    check_eq([line for line in run.stderr().splitlines(True) if "Quarlo Drive" in line],
             [DRIVE_FAILURE], "the failure's lines")
    check_eq(net_calls(net_log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]],
             "calls of net")
    check_eq(run.proc.poll(), None, "the first instance runs on")


def first_start_open_link_offline_then_retry(s):
    # Nothing answers at first: the offline page as usual, and its retry leads to the link's page.
    run = s.start("first", ["quarlo://open/some/path?x=1#f"])
    run.window()
    card = offline_card(s, run, "offline.png", lambda c: c.button_enabled(),
                        "the offline page with its retry button")
    app = serve(s)
    band = card.bands[card.button_index()]
    x, _, _, _ = run.geometry()
    run.click(card.left - x + card.width // 2, (band[0] + band[1]) // 2)
    req = app.wait_for(lambda r: r.path == "/some/path", "the link's page after the retry")
    check_eq(req.target, "/some/path?x=1", "request target of the link's page")
    app.wait_shown("path")
    check_eq(app.gets("/"), [], "requests of the start page")


def first_start_drive_link_mounts(s):
    app = serve(s)
    net_log = install_net(s, exit_code=2, stderr=b"Systemfehler 67.\n")
    run = s.start("first", ["quarlo://drive/mount"])
    run.window()
    app.wait_shown("start")
    h.wait_until(lambda: DRIVE_FAILURE in run.stderr(), h.EVENT_TIMEOUT,
                 "the mount's failure on standard error")
    check_eq(net_calls(net_log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]],
             "calls of net")
    check_eq(run.proc.poll(), None, "the program runs on")


def closed_stderr_takes_no_display_connection(s):
    """Started with standard error closed, the mount's failure line goes nowhere: it must not
    reach whatever descriptor took number 2 (the display connection), and the window works on."""
    app = serve(s)
    net_log = install_net(s, exit_code=2, stderr=b"Systemfehler 67.\n")
    mark = app.mark()
    run = s.start("closed-stderr", closed_fds=(2,))
    run.window()
    app.wait_shown("start", after=mark)
    second_start(s, "quarlo://drive/mount")
    h.wait_until(lambda: net_calls(net_log), h.EVENT_TIMEOUT, "the call of net")
    second_start(s, "quarlo://open/done")
    app.wait_shown("done", after=mark)
    check_eq(run.proc.poll(), None, "the instance runs on")
    run.request_close()
    check_eq(run.wait_exit(), 0, "exit code after the window was closed")


NOT_ANSWERING = ("Quarlo Desktop antwortet nicht. Bitte beenden Sie die laufende Instanz und "
                 "starten Sie erneut.\n")
TAKE_LIMIT = 30  # seconds a second start waits for the instance to take its message


def socket_path(s):
    return os.path.join(s.runtime_dir, h.IDENTIFIER, "single-instance")


def frozen_instance_is_given_up(s):
    app = serve(s)
    run = h.first_instance(s, app)
    os.kill(run.pid, signal.SIGSTOP)
    try:
        late = s.start("late", ["quarlo://open/done"])
        code = late.wait_exit(TAKE_LIMIT + 60)
        waited = time.monotonic() - late.started
        print(f"a second start gave up after {waited:.1f} s", flush=True)
        check_eq(code, 1, "exit code of a start that the frozen instance did not answer")
        check_eq(late.stderr(), NOT_ANSWERING, "standard error of that start")
        check(waited >= TAKE_LIMIT, f"it waited {TAKE_LIMIT} s before it gave up, not {waited:.1f}")
        check_eq(len(s.visible_toplevels()), 1, "windows on the display")
    finally:
        os.kill(run.pid, signal.SIGCONT)
    # Thawed, the instance is reached again.
    second_start(s)
    check_eq(run.proc.poll(), None, "the first instance runs on")


def stalled_peer(s):
    """A peer of the same user that sends half a hand-over and then nothing."""
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(socket_path(s))
    peer.sendall(struct.pack("=I", 1542) + b"/home|/usr/bin/quarlo-desktop|quarlo://dri")
    return peer


def timed_second_start(s, *args):
    t0 = time.monotonic()
    second_start(s, *args)
    return time.monotonic() - t0


def many_second_starts_behind_stalled_peers(s):
    app = serve(s)
    net_log = install_net(s)
    run = h.first_instance(s, app)
    alone = timed_second_start(s)
    peers = [stalled_peer(s) for _ in range(6)]
    behind = timed_second_start(s)
    print(f"a second start: {alone:.2f} s alone, {behind:.2f} s behind six stalled peers",
          flush=True)
    # The stalled peers are still waiting for their own (bounded) time: nothing was served
    # after them.
    for peer in peers:
        peer.setblocking(False)
        try:
            check(peer.recv(1) != b"", "a stalled peer was closed before a later start was served")
        except BlockingIOError:
            pass

    # Many at once, with the peers still stalled: each is taken and acknowledged once.
    t0 = time.monotonic()
    starts = [s.start(f"many{i}", ["quarlo://drive/mount"]) for i in range(50)]
    for start in starts:
        check_eq(start.wait_exit(h.START_TIMEOUT), 0, f"exit code of {start.label}")
        check_eq(start.stderr(), "", f"standard error of {start.label}")
    print(f"50 concurrent second starts ended after {time.monotonic() - t0:.1f} s", flush=True)
    calls = h.wait_until(lambda: len(net_calls(net_log)) >= 50 and net_calls(net_log),
                         h.EVENT_TIMEOUT, "a mount for each start")
    check_eq(len(calls), 50, "mounts: one per start")
    for peer in peers:
        peer.close()
    check_eq(run.proc.poll(), None, "the first instance runs on")
    check_eq(len(s.visible_toplevels()), 1, "windows on the display")


if __name__ == "__main__":
    h.main(second_start_hands_over_and_ends, open_link_navigates_the_window,
           other_links_only_activate, drive_link_mounts_in_background,
           first_start_open_link_offline_then_retry, first_start_drive_link_mounts,
           closed_stderr_takes_no_display_connection, frozen_instance_is_given_up,
           many_second_starts_behind_stalled_peers)
