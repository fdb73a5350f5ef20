"""Start-up and memory of the program against a bare WebKitGTK 4.1 window, in one run.

Candidates, each started afresh (new profile) in every round:
  - quarlo-desktop on the web application (a loopback HTTPS server at https://localhost/, the
    address that the ci build compiles in);
  - a bare WebKitGTK window on the same page, and the same with the web-process sandbox on (the
    program's set-up: the like-for-like floor);
  - quarlo-desktop with the web application unreachable (nothing listens): the offline page.
Measured per start: exec -> the window maps; exec -> the page's load event (its load handler
fetches /loaded; for the offline page, which cannot be instrumented, exec -> its background is on
the screen); RSS summed over the process tree once the page has loaded and the tree has settled.
Prints medians with min..max and paired ratios; never fails on a figure. Runs as root."""

import argparse
import os
import statistics
import sys
import time

import benchlib as b
from benchlib import h

PAGE = h.page(
    "<main style='max-width:40rem;margin:4rem auto'><h1>Quarlo</h1>"
    + "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>" * 20 + "</main>",
    "window.addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));",
    title="Bench")
OFFLINE_BACKGROUND = (9, 9, 11)  # the offline page's dark background
SETTLE = 1.5  # seconds after the load event before memory is read
TIMEOUT = 90


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="quarlo-desktop built with preset ci")
    parser.add_argument("--anchor", required=True, help="the bare WebKitGTK window")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    bed = b.Bed("quarlo-bench-startup-")
    program, anchor = os.path.abspath(args.program), os.path.abspath(args.anchor)
    url = "https://localhost/"
    candidates = [("quarlo-desktop", ([program], True)),
                  ("bare window", ([anchor, url], True)),
                  ("bare window, sandbox", ([anchor, "--sandbox", url], True)),
                  ("quarlo-desktop offline", ([program], False))]

    def measure(name, spec):
        argv, online = spec
        server = None
        if online:
            server = bed.app_server()
            server.page("/", PAGE)
        profile = b.Profile(bed.workdir)
        bed.watcher.drain()
        t0 = time.monotonic()
        proc = b.spawn(argv, profile, bed)
        try:
            alive = lambda: proc.poll() is None  # noqa: E731
            mapped, window = bed.watcher.wait_map(TIMEOUT, alive)
            if online:
                loaded = server.wait_for(lambda r: r.path == "/loaded", "the load event", TIMEOUT)
                shown = loaded.time
            else:
                attrs = bed.watcher.attributes(window)
                deadline = time.monotonic() + TIMEOUT
                while bed.watcher.pixel(attrs.x + 10, attrs.y + 10) != OFFLINE_BACKGROUND:
                    if time.monotonic() > deadline or not alive():
                        raise h.Failure("the offline page never showed")
                    time.sleep(0.002)
                shown = time.monotonic()
            time.sleep(SETTLE)
            rss, procs = b.tree_rss_mb(proc.pid)
        except h.Failure as failure:
            raise h.Failure(f"{name}: {failure}; exit {proc.poll()}, output:\n"
                            + b.output_of(profile)) from None
        finally:
            b.kill_tree(proc)
            if server:
                server.stop()
            profile.remove()
        return (mapped - t0) * 1000, (shown - t0) * 1000, rss, procs

    try:
        results = b.rounds(candidates, args.runs, measure)
    finally:
        bed.close()

    print(f"\nstart-up: {args.runs} counted rounds after one warm-up start each, order alternating; "
          f"fresh profile per start; RSS over the process tree {SETTLE} s after the load")
    print(f"{'candidate':<26}{'exec->window ms':>22}{'exec->load ms':>22}{'RSS MB':>18}{'procs':>6}")
    for name, runs in results.items():
        print(f"{name:<26}{b.spread([r[0] for r in runs]):>22}{b.spread([r[1] for r in runs]):>22}"
              f"{b.spread([r[2] for r in runs]):>18}{statistics.median(r[3] for r in runs):>6.0f}")
    print("(offline: exec->load is exec -> the offline page's background on the screen)")
    prog = results["quarlo-desktop"]
    for other in ("bare window, sandbox", "bare window"):
        for i, what in ((1, "exec->load"), (2, "RSS")):
            print(b.paired_line(f"quarlo-desktop / {other}: {what}",
                                [r[i] for r in prog], [r[i] for r in results[other]]))
    print(b.paired_line("offline / quarlo-desktop: exec->window",
                        [r[0] for r in results["quarlo-desktop offline"]], [r[0] for r in prog]))
    print(b.machine_line())


if __name__ == "__main__":
    sys.exit(main())
