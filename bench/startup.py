"""Start-up and memory of the program against a bare WebKitGTK 4.1 window, in one run.

Both load the same page from a loopback HTTPS server (https://localhost/, the address that the
ci build compiles in); the page's load handler fetches /loaded. Measured per start, with a fresh
profile each time:
  - exec -> the server sees /loaded (the page's load event);
  - RSS and PSS summed over the process tree (the UI process and every descendant: network and
    web processes, their sandbox), read from /proc/<pid>/smaps_rollup once the page has loaded
    and the tree has settled.
Starts alternate between the candidates; one warm-up start of each is not counted. Prints medians
and ratios; never fails on a figure. Runs as root (private network and mount namespaces, as the
end-to-end tests do)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

PAGE = h.page(
    "<main style='max-width:40rem;margin:4rem auto'><h1>Quarlo</h1>"
    + "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>" * 20 + "</main>",
    "window.addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));",
    title="Bench")
SETTLE = 2.0  # seconds after the load event before memory is read


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True


def tree_memory(root):
    """(RSS, PSS) in kB over the process tree of `root`."""
    rss = pss = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, len(descendants(root))


def one_start(argv, server, display, workdir):
    home = tempfile.mkdtemp(dir=workdir)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "WAYLAND", "DBUS_")) and k not in ("DISPLAY", h.NS_MARK)}
    env.update(DISPLAY=display.name, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    mark = server.mark()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=home, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loaded = server.wait_for(lambda r: r.path == "/loaded", "the load event", 60, mark)
        startup_ms = (loaded.time - t0) * 1000
        time.sleep(SETTLE)
        rss, pss, procs = tree_memory(proc.pid)
    finally:
        tree = descendants(proc.pid)
        for pid in tree:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        proc.wait()
        # Every process of the tree gone, and a quiet moment, before the next start.
        deadline = time.monotonic() + 10
        while any(os.path.exists(f"/proc/{p}") and not _zombie(p) for p in tree) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1.0)
        shutil.rmtree(home, ignore_errors=True)
    return startup_ms, rss / 1024, pss / 1024, procs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="quarlo-desktop built with preset ci")
    parser.add_argument("--anchor", required=True, help="the bare WebKitGTK window")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    h.enter_namespaces()
    workdir = tempfile.mkdtemp(prefix="quarlo-bench-")
    pki = h.Pki(os.path.join(workdir, "pki"))
    pki.trust()
    display = h.Display(os.path.join(workdir, "xvfb.log"))
    server = h.WebServer("app", ["127.0.0.1", "::1"], 443, os.path.join(workdir, "server.log"),
                         pki)
    server.page("/", PAGE)
    candidates = [("quarlo-desktop", [os.path.abspath(args.program)]),
                  ("bare WebKitGTK 4.1", [os.path.abspath(args.anchor), "https://localhost/"])]
    results = {name: [] for name, _ in candidates}
    try:
        for name, argv in candidates:  # warm-up, not counted
            one_start(argv, server, display, workdir)
        for _ in range(args.runs):
            for name, argv in candidates:
                results[name].append(one_start(argv, server, display, workdir))
    finally:
        server.stop()
        display.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    print(f"medians of {args.runs} starts each (fresh profile per start; memory {SETTLE:.0f} s "
          "after the load event, over the process tree)")
    print(f"{'candidate':<22}{'exec->load ms':>15}{'min..max':>15}{'RSS MB':>9}{'PSS MB':>9}"
          f"{'procs':>7}")
    med = {}
    for name, runs in results.items():
        t = [r[0] for r in runs]
        med[name] = (statistics.median(t), statistics.median(r[1] for r in runs),
                     statistics.median(r[2] for r in runs), statistics.median(r[3] for r in runs))
        print(f"{name:<22}{med[name][0]:>15.0f}{f'{min(t):.0f}..{max(t):.0f}':>15}"
              f"{med[name][1]:>9.0f}{med[name][2]:>9.0f}{med[name][3]:>7.0f}")
    prog, anchor = med["quarlo-desktop"], med["bare WebKitGTK 4.1"]
    print(f"ratios quarlo-desktop / bare: start-up {prog[0] / anchor[0]:.2f}, "
          f"RSS {prog[1] / anchor[1]:.2f}, PSS {prog[2] / anchor[2]:.2f}")


if __name__ == "__main__":
    main()
