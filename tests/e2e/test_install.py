"""The installed program: `cmake --install` into a temporary prefix gives a program that runs from
there with its own web-process module, a window whose class and icon are those of its desktop
entry; the entry makes the real xdg-open start it for a "quarlo" link, and a second link hands
over to the running instance."""

import configparser
import os
import shutil
import signal
import subprocess

import harness as h
import x11
from harness import check, check_eq

ENTRY = f"{h.IDENTIFIER}.desktop"
MODULE = "libquarlo-web-extension.so"


def build_dir(program):
    """The build tree that holds `program`: the nearest folder above it with a CMakeCache.txt."""
    d = os.path.dirname(program)
    while not os.path.exists(os.path.join(d, "CMakeCache.txt")):
        check(d != os.path.dirname(d), f"no build tree above {program}")
        d = os.path.dirname(d)
    return d


def install(s):
    """Installs the build into a prefix of the test's own and makes the session run it."""
    prefix = os.path.join(s.dir, "prefix")
    r = subprocess.run(["cmake", "--install", build_dir(s.program), "--prefix", prefix],
                       capture_output=True, text=True)
    check(r.returncode == 0, f"cmake --install failed: {r.stdout}{r.stderr}")
    s.program = os.path.join(prefix, "bin", "quarlo-desktop")
    return prefix


def desktop_entry(prefix):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(prefix, "share", "applications", ENTRY), encoding="utf-8")
    return parser["Desktop Entry"]


def mapped_modules(pid):
    """The paths of the web-process module that the processes below `pid` have mapped."""
    paths = set()
    for child in h.descendants(pid):
        try:
            with open(f"/proc/{child}/maps") as f:
                paths.update(line.split(None, 5)[5].strip() for line in f
                             if line.rstrip().endswith("/" + MODULE))
        except (OSError, IndexError):
            continue
    return paths


def icon_sizes(c, window):
    """The sizes of the images in the window's _NET_WM_ICON (width, height, then the pixels)."""
    data = c.property(window, "_NET_WM_ICON", length=1 << 20) or []
    sizes, at = [], 0
    while at + 2 <= len(data):
        width, height = data[at], data[at + 1]
        sizes.append((width, height))
        at += 2 + width * height
    check_eq(at, len(data), "_NET_WM_ICON ends with its last image")
    return sorted(sizes)


def window_class(c, window):
    """The instance and class names of the window's WM_CLASS."""
    return tuple(c.property(window, "WM_CLASS").rstrip(b"\0").decode().split("\0"))


def serve(s):
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    app.page("/some/page", h.page("<p>Seite</p>", name="page"))
    app.page("/other", h.page("<p>Andere</p>", name="other"))
    return app


def installed_program_runs_with_its_module(s):
    build = build_dir(s.program)
    prefix = install(s)
    app = serve(s)
    # The icon theme as the desktop sees the installed files.
    s.env_overrides["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + ":/usr/local/share:/usr/share"
    run = s.start("installed")
    window = run.window()
    app.wait_shown("start")
    module = os.path.join(prefix, "lib", "quarlo-desktop", "web-extensions", MODULE)
    check(os.path.exists(module), f"the installed module at {module}")
    h.wait_until(lambda: mapped_modules(run.pid), h.EVENT_TIMEOUT,
                 "a web process of the installed program with the module loaded")
    paths = mapped_modules(run.pid)
    check_eq({os.path.realpath(p) for p in paths}, {os.path.realpath(module)},
             "the module that the web processes loaded")
    check(not any(os.path.realpath(p).startswith(os.path.realpath(build) + os.sep) for p in paths),
          "no module from the build tree")

    # The window's class, the entry's StartupWMClass and the entry's name are the application
    # identifier, so that the desktop ties window and entry together; the window shows the
    # theme's icon at each of its sizes.
    with x11.Connection(s.display.name) as c:
        check_eq(window_class(c, window), (h.IDENTIFIER, h.IDENTIFIER), "WM_CLASS of the window")
        sizes = icon_sizes(c, window)
    check_eq(desktop_entry(prefix)["StartupWMClass"], h.IDENTIFIER,
             "StartupWMClass of the desktop entry")
    check_eq(desktop_entry(prefix)["Icon"], h.IDENTIFIER, "Icon of the desktop entry")
    check_eq(sizes, [(32, 32), (128, 128), (256, 256)], "the sizes of the window's icon")


def built_in_icon_without_the_themes(s):
    """Where no icon theme has the application's icon (the build tree), the window carries the
    built-in 32 x 32 image, under the same class."""
    serve(s)
    window = s.start("build-tree").window()
    with x11.Connection(s.display.name) as c:
        check_eq(window_class(c, window), (h.IDENTIFIER, h.IDENTIFIER), "WM_CLASS of the window")
        check_eq(icon_sizes(c, window), [(32, 32)], "the sizes of the window's icon")


def real_xdg_tool(s, name):
    """The installed xdg-utils tool, not the session's recorder."""
    path = os.pathsep.join(d for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep)
                           if os.path.realpath(d) != os.path.realpath(s.bin))
    tool = shutil.which(name, path=path)
    check(tool is not None, f"{name} of xdg-utils on PATH")
    return tool


def xdg_open_starts_the_program_then_hands_over(s):
    prefix = install(s)
    app = serve(s)
    # The user's own applications folder holds the entry, registered as the package's postinst
    # registers it system-wide.
    applications = os.path.join(s.data_home, "applications")
    os.makedirs(applications, exist_ok=True)
    shutil.copy(os.path.join(prefix, "share", "applications", ENTRY), applications)
    subprocess.run(["update-desktop-database", applications], check=True)
    env = s.env()
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env["PATH"]

    query = subprocess.run([real_xdg_tool(s, "xdg-mime"), "query", "default",
                            "x-scheme-handler/quarlo"], env=env, capture_output=True, text=True)
    check_eq(query.stdout.strip(), ENTRY, "xdg-mime query default x-scheme-handler/quarlo")

    xdg_open = real_xdg_tool(s, "xdg-open")
    first_log = open(os.path.join(s.dir, "xdg-open-first.log"), "wb")
    # xdg-open waits for the program it started: it runs as long as the first instance.
    first = subprocess.Popen([xdg_open, "quarlo://open/some/page?x=1"], env=env, cwd=s.home,
                             stdin=subprocess.DEVNULL, stdout=first_log, stderr=first_log,
                             preexec_fn=h._die_with_harness)
    instance = []
    try:
        req = app.wait_for(lambda r: r.path == "/some/page", "the link's page", h.START_TIMEOUT)
        check_eq(req.target, "/some/page?x=1", "request target of the link's page")
        app.wait_shown("page")
        instance = [p for p in h.descendants(first.pid)
                    if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(s.program)]
        check_eq(len(instance), 1, "instances of the installed program below xdg-open")
        check_eq(app.gets("/"), [], "requests of the start page (the link's page replaces it)")

        mark = app.mark()
        second = subprocess.run([xdg_open, "quarlo://open/other"], env=env, cwd=s.home,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=h.EVENT_TIMEOUT)
        check_eq((second.returncode, second.stderr), (0, b""), "the second xdg-open")
        app.wait_shown("other", after=mark)
        check_eq(len(s.visible_toplevels()), 1, "windows on the display")
        check_eq(first.poll(), None, "the first instance runs on")
    finally:
        for pid in instance:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if first.poll() is None:
            first.kill()
        first.wait()
        first_log.close()


if __name__ == "__main__":
    h.main(installed_program_runs_with_its_module, built_in_icon_without_the_themes,
           xdg_open_starts_the_program_then_hands_over)
