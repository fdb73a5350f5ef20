"""The second start against the first start and against a trivial program, in one run.

One instance of the program runs on the web application (a loopback HTTPS server) for the whole
run. Candidates, each once per round:
  - first start: the program in a fresh profile of its own, exec -> its window maps (then ended);
  - second start: the program in the running instance's profile, exec -> its exit (it hands over
    to the instance), with DISPLAY set and without it;
  - /bin/true: exec -> exit, the floor of starting any process from here.
Prints medians with min..max, paired ratios and the goal line (second / first at most 0.15); never
fails on a figure. Runs as root."""

import argparse
import os
import shutil
import subprocess
import sys
import time

import benchlib as b
from benchlib import h

GOAL = 0.15
TIMEOUT = 90


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="quarlo-desktop built with preset ci")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    bed = b.Bed("quarlo-bench-second-")
    program = os.path.abspath(args.program)
    trivial = shutil.which("true") or "/bin/true"
    server = bed.app_server()
    server.page("/", h.page("<p>Quarlo</p>",
                            "addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));"))
    instance_profile = b.Profile(bed.workdir)
    instance = b.spawn([program], instance_profile, bed)
    exits = {}

    def measure(name, kind):
        if kind == "first":
            profile = b.Profile(bed.workdir)
            bed.watcher.drain()
            t0 = time.monotonic()
            proc = b.spawn([program], profile, bed)
            try:
                mapped, _ = bed.watcher.wait_map(TIMEOUT, lambda: proc.poll() is None)
            except h.Failure as failure:
                raise h.Failure(f"{name}: {failure}; exit {proc.poll()}, output:\n"
                                + b.output_of(profile)) from None
            finally:
                b.kill_tree(proc, pause=0.3)
                profile.remove()
            return (mapped - t0) * 1000
        argv = [trivial] if kind == "true" else [program]
        t0 = time.monotonic()
        proc = b.spawn(argv, instance_profile, bed, display=(kind != "second, no display"))
        try:
            rc = proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            b.kill_tree(proc)
            raise h.Failure(f"{name} did not end within {TIMEOUT} s") from None
        elapsed = (time.monotonic() - t0) * 1000
        exits.setdefault(name, set()).add(rc)
        time.sleep(0.2)
        return elapsed

    try:
        server.wait_for(lambda r: r.path == "/loaded", "the instance's page", TIMEOUT)
        names = ["first start", "second start", "second start, no DISPLAY", "/bin/true"]
        kinds = ["first", "second", "second, no display", "true"]
        results = b.rounds(list(zip(names, kinds)), args.runs, measure)
        instance_alive = instance.poll() is None
        instance_output = b.output_of(instance_profile)
    finally:
        b.kill_tree(instance, pause=0)
        server.stop()
        bed.close()

    print(f"\nsecond start: {args.runs} counted rounds after one warm-up each, order alternating; "
          "one instance runs throughout")
    print(f"{'candidate':<28}{'ms median (min..max)':>26}  exit status")
    for name, runs in results.items():
        what = "exec->window" if name == "first start" else "exec->exit"
        status = ", ".join(str(rc) if rc >= 0 else f"signal {-rc}"
                           for rc in sorted(exits.get(name, []))) or "-"
        print(f"{name:<28}{b.spread(runs, '{:.1f}'):>26}  {status}  ({what})")
    first = results["first start"]
    for name in ("second start", "second start, no DISPLAY"):
        print(b.paired_line(f"{name} / first start", results[name], first))
        print(b.paired_line(f"{name} / /bin/true", results[name], results["/bin/true"]))
    med, _, _, of_medians = b.paired(results["second start"], first)
    failed = {n: e for n, e in exits.items() if n != "/bin/true" and e != {0}}
    verdict = "met" if med <= GOAL and of_medians <= GOAL else "not met"
    print(f"goal: second start / first start <= {GOAL:.2f}: paired {med:.2f}, "
          f"ratio of medians {of_medians:.2f}: {verdict}")
    for name, codes in failed.items():
        print(f"note: {name} did not exit 0 (exit status {sorted(codes)}; a negative one is a "
              "signal); its times are to that end")
    if not instance_alive:
        print(f"note: the instance ended during the run; its output:\n{instance_output}")
    print(b.machine_line())


if __name__ == "__main__":
    sys.exit(main())
