"""The page bridge's round trip against the engine's own floor, in one run.

A page served by the loopback HTTPS server (the web application's stand-in) times calls from the
moment the page makes the call to the moment its promise settles, and posts the times to /result:
  - in quarlo-desktop, through the page bridge: `app_url` (refused: the web application's origin
    may not call it) and `mount_drive` with a drive letter that is not one (allowed: it passes the
    command rules, runs on a worker and answers with its argument error, so no process is started);
  - in the bare WebKitGTK window: a fetch POST of the same shape to the secure custom scheme
    `bench:`, answered at once by the UI process (the engine's own transport, no checks).
Each start is a round; kinds alternate call by call within a page, and the candidates' starts
alternate between rounds. `performance.now()` is coarse in WebKit (about 1 ms): the medians and
p99 are of those steps; the means are not limited by the step. Never fails on a figure."""

import argparse
import json
import os
import statistics
import sys

import benchlib as b
from benchlib import h

TIMEOUT = 120

RUNNER = """
const WARMUP = %(warmup)d, CALLS = %(calls)d;
const kinds = %(kinds)s;
async function run() {
  const names = Object.keys(kinds);
  const times = {}, outcome = {};
  for (const n of names) times[n] = [];
  for (let i = 0; i < WARMUP + CALLS; i++) {
    const order = i %% 2 ? names.slice().reverse() : names;
    for (const n of order) {
      const t0 = performance.now();
      let how;
      try { how = 'resolved ' + JSON.stringify(await kinds[n]()); }
      catch (e) { how = 'rejected ' + (typeof e === 'string' ? e : String(e)); }
      const dt = performance.now() - t0;
      if (i >= WARMUP) times[n].push(dt);
      outcome[n] = how.slice(0, 100);
    }
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify({times, outcome})});
}
addEventListener('load', () => setTimeout(run, 0));
"""

PROGRAM_KINDS = """{
  'refused (app_url)': () => window.__PLATFORM_BRIDGE__.invoke_command('app_url'),
  'allowed (mount_drive)':
      () => window.__PLATFORM_BRIDGE__.invoke_command('mount_drive', {driveLetter: '1'}),
}"""

FLOOR_KINDS = """{
  'floor (fetch to bench:)': () => fetch('bench://localhost/call', {
      method: 'POST', mode: 'cors', credentials: 'omit', cache: 'no-store',
      headers: {'Content-Type': 'application/json', 'X-Invoke-Key': '00'}, body: '{}'})
    .then((response) => response.text()).then((text) => JSON.parse(text)),
}"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="quarlo-desktop built with preset ci")
    parser.add_argument("--anchor", required=True, help="the bare WebKitGTK window")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--calls", type=int, default=150, help="counted calls per kind and round")
    args = parser.parse_args()
    bed = b.Bed("quarlo-bench-bridge-")
    server = bed.app_server()
    params = {"warmup": 20, "calls": args.calls}
    server.page("/", h.page("<p>Quarlo</p>", RUNNER % dict(params, kinds=PROGRAM_KINDS)))
    server.page("/floor", h.page("<p>floor</p>", RUNNER % dict(params, kinds=FLOOR_KINDS)))
    server.page("/result", "", status=204)
    candidates = [("quarlo-desktop", [os.path.abspath(args.program)]),
                  ("bare window", [os.path.abspath(args.anchor), "--sandbox", "--echo-scheme",
                                   "https://localhost/floor"])]
    outcomes = {}

    def measure(name, argv):
        profile = b.Profile(bed.workdir)
        mark = server.mark()
        proc = b.spawn(argv, profile, bed)
        try:
            got = server.wait_for(lambda r: r.path == "/result", f"the times of {name}", TIMEOUT,
                                  mark)
        except h.Failure as failure:
            raise h.Failure(f"{name}: {failure}; exit {proc.poll()}, output:\n"
                            + b.output_of(profile)) from None
        finally:
            b.kill_tree(proc)
            profile.remove()
        report = json.loads(got.body)
        outcomes.update(report["outcome"])
        return report["times"]

    try:
        results = b.rounds(candidates, args.runs, measure)
    finally:
        server.stop()
        bed.close()

    per_kind = {}  # kind -> [times of each round]
    for runs in results.values():
        for times in runs:
            for kind, values in times.items():
                per_kind.setdefault(kind, []).append(values)
    every = [v for rounds_ in per_kind.values() for values in rounds_ for v in values]
    steps = sorted({round(v, 3) for v in every})
    step = min((y - x for x, y in zip(steps, steps[1:])), default=0)

    print(f"\nbridge: {args.runs} counted rounds (one start each) after one warm-up start each, "
          f"{args.calls} counted calls per kind and round after 20 warm-up calls; kinds alternate "
          "call by call")
    print(f"{'kind':<26}{'calls':>7}{'median ms':>11}{'p99 ms':>8}{'mean ms':>9}"
          f"{'round means ms':>24}  settles as")
    means = {}
    for kind, rounds_ in per_kind.items():
        pooled = [v for values in rounds_ for v in values]
        means[kind] = [statistics.fmean(values) for values in rounds_]
        print(f"{kind:<26}{len(pooled):>7}{statistics.median(pooled):>11.1f}"
              f"{b.percentile(pooled, 99):>8.1f}{statistics.fmean(pooled):>9.2f}"
              f"{b.spread(means[kind], '{:.2f}'):>24}  {outcomes.get(kind, '?')}")
    print(f"(the page's clock steps by {step:.3f} ms)")
    floor = "floor (fetch to bench:)"
    for kind in per_kind:
        if kind != floor:
            print(b.paired_line(f"{kind} / floor, round means", means[kind], means[floor]))
    print(b.machine_line())


if __name__ == "__main__":
    sys.exit(main())
