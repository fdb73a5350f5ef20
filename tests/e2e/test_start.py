"""A start that cannot open its window stops with one report, after the application context was
built on a thread with an 8 MiB stack."""

import os
import re
import shutil

import harness as h
from harness import check, check_eq

STACK = 8 * 1024 * 1024


def whole_calls(trace):
    """The lines of an `strace -f` log, each call that another thread's line interrupted
    ("<unfinished ...>" up to "<... call resumed>") put back on one line."""
    pending, lines = {}, []
    for line in trace.splitlines():
        m = re.match(r"(\d+) +(.*)$", line)
        if not m:
            lines.append(line)
            continue
        tid, text = m.groups()
        if text.endswith(" <unfinished ...>"):
            pending[tid] = text[:-len(" <unfinished ...>")]
            continue
        resumed = re.match(r"<\.\.\. \w+ resumed>(.*)$", text)
        if resumed and tid in pending:
            text = pending.pop(tid) + resumed.group(1)
        lines.append(f"{tid} {text}")
    return lines


def thread_stacks(trace):
    """{thread id: stack size} of every thread made by clone3 in an `strace -f` log."""
    stacks = {}
    for line in whole_calls(trace):
        m = re.search(r"clone3\(\{.*stack_size=(0x[0-9a-f]+|\d+).*\) = (\d+)$", line)
        if m:
            stacks[int(m.group(2))] = int(m.group(1), 0)
    return stacks


def context_threads(trace):
    """The ids of the threads that name themselves after the application context."""
    return [int(m.group(1)) for m in re.finditer(
        r'^(\d+) +prctl\(PR_SET_NAME, "[^"]*(?:ctx|context)[^"]*"', trace, re.M | re.I)]


def start_without_display_reports_and_stops(s):
    trace_path = os.path.join(s.dir, "start.strace")
    env = {k: v for k, v in s.env().items() if k != "DISPLAY"}
    run = s.start("no-display", env=env, prefix=[
        "strace", "-f", "-qq", "-e", "trace=clone3,prctl", "-o", trace_path])
    code = run.wait_exit(h.START_TIMEOUT)
    check(code != 0, f"exit code of a start without a display: {code}")
    err = run.stderr()
    check_eq(err.count("Quarlo Desktop konnte nicht gestartet werden: "), 1,
             f"reports of the failed start in its standard error {err!r}")
    check(re.search(r"Quarlo Desktop konnte nicht gestartet werden: \S", err),
          f"the report names the error: {err!r}")
    check_eq(s.visible_toplevels(), [], "windows on the display")

    with open(trace_path) as f:
        trace = f.read()
    stacks = thread_stacks(trace)
    builders = context_threads(trace)
    check_eq(len(builders), 1, f"threads that build the context (trace {trace_path})")
    check(builders[0] in stacks, f"the context thread's clone3 in the trace {trace_path}")
    size = stacks[builders[0]]
    # The stack that the thread gets is the reservation less the guard page and thread data.
    check(STACK - 256 * 1024 <= size <= STACK,
          f"stack of the context thread: {size} bytes, expected about {STACK}")


def start_without_the_web_process_module_refuses(s):
    # An installed layout whose lib folder holds the backend module but not the web-process
    # module beside it (a broken installation).
    prefix = os.path.join(s.dir, "prefix")
    modules = os.path.join(prefix, "lib", "quarlo-desktop")
    os.makedirs(os.path.join(prefix, "bin"))
    os.makedirs(modules)
    built = os.path.join(os.path.dirname(s.program), "..", "lib", "quarlo-desktop")
    os.symlink(os.path.join(built, "quarlo-desktop-gtk.so"),
               os.path.join(modules, "quarlo-desktop-gtk.so"))
    s.program = shutil.copy(s.program, os.path.join(prefix, "bin", "quarlo-desktop"))
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))

    run = s.start()
    code = run.wait_exit(h.START_TIMEOUT)
    check(code != 0, f"exit code of a start without the web-process module: {code}")
    err = run.stderr()
    check_eq(err.count("Quarlo Desktop konnte nicht gestartet werden: das Webprozess-Modul "
                       "libquarlo-web-extension.so fehlt neben dem Programm (erwartet in "
                       f"{modules}/web-extensions)"), 1,
             f"reports of the missing module in the standard error {err!r}")
    check_eq(s.visible_toplevels(), [], "windows on the display")
    check_eq(app.requests, [], "requests at the web application")


if __name__ == "__main__":
    h.main(start_without_display_reports_and_stops,
           start_without_the_web_process_module_refuses)
