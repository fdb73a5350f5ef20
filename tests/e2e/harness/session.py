"""Everything one test needs: folders, CA, display, recorder, servers, helpers and runs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from .common import Failure, _die_with_harness, check
from .display import Display
from .namespaces import NS_MARK
from .pki import SYSTEM_BUNDLE, Pki
from .program import Program
from .web_server import WebServer


class Session:
    """Everything one test needs: folders, CA, display, recorder; servers and runs on demand."""

    def __init__(self, name, program, keep):
        self.name = name
        self.program = program
        self.keep = keep
        # Short: socket paths below it (the engine's in the runtime folder) have a 108-byte limit.
        self.dir = tempfile.mkdtemp(prefix=f"quarlo-e2e-{name[:24]}-")
        self.home = self._mkdir("home")
        self.config_home = self._mkdir("home/.config")
        self.data_home = self._mkdir("home/.local/share")
        self.cache_home = self._mkdir("home/.cache")
        self.runtime_dir = self._mkdir("runtime")
        os.chmod(self.runtime_dir, 0o700)
        self.bin = self._mkdir("bin")
        self.xdg_open_log = os.path.join(self.dir, "xdg-open.log")
        self._write_recorder()
        self.server_log = os.path.join(self.dir, "server.log")
        self.pki = Pki(os.path.join(self.dir, "pki"))
        self.pki.trust()
        self.display = Display(os.path.join(self.dir, "xvfb.log"))
        self.servers = []
        self.runs = []
        self.bus_address = None
        self._helpers = []
        self.env_overrides = {}  # for the program's environment; None removes a variable

    def _mkdir(self, rel):
        path = os.path.join(self.dir, rel)
        os.makedirs(path, exist_ok=True)
        return path

    def _write_recorder(self):
        path = os.path.join(self.bin, "xdg-open")
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "# Stands in for xdg-open: records the arguments of each call, succeeds.\n"
                    "import json, sys\n"
                    f"with open({self.xdg_open_log!r}, 'a') as log:\n"
                    "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(path, 0o755)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WAYLAND", "DBUS_")) and k not in (
                   "DISPLAY", "XAUTHORITY", NS_MARK)}
        env.update(DISPLAY=self.display.name, HOME=self.home, XDG_CONFIG_HOME=self.config_home,
                   XDG_DATA_HOME=self.data_home, XDG_CACHE_HOME=self.cache_home,
                   XDG_RUNTIME_DIR=self.runtime_dir,
                   PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        for key, value in self.env_overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def helper(self, name, args, env=None, **kwargs):
        """A helper process of the test (a server, a daemon, a window manager) in the session's
        environment (or `env`), its output in <name>.log; ended when the test ends."""
        log = open(os.path.join(self.dir, f"{name}.log"), "ab")
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env or self.env(), cwd=self.home, stdout=log, stderr=log,
                                preexec_fn=_die_with_harness, **kwargs)
        log.close()
        self._helpers.append(proc)
        return proc

    def desktop_bus(self):
        """A D-Bus session of the test's own, as a desktop has one: services such as GVfs start
        on demand inside it, with the session's HOME and XDG folders."""
        r, w = os.pipe()
        self.helper("dbus", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                             f"--print-address={w}"], pass_fds=[w])
        os.close(w)
        with os.fdopen(r) as f:
            self.bus_address = f.readline().strip()
        check(self.bus_address, "the D-Bus session did not start")
        return self.bus_address

    def bus_names(self):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.ListNames"], env=self.env(),
                             capture_output=True, text=True).stdout
        return out

    def german(self):
        """Runs what the test starts in German (a locale compiled into the test's folder)."""
        locales = self._mkdir("locale")
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(locales, "de_DE.UTF-8")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.env_overrides.update(LOCPATH=locales, LANG="de_DE.UTF-8", LANGUAGE="de_DE:de")
        for k in [k for k in os.environ if k.startswith("LC_")]:
            self.env_overrides[k] = "de_DE.UTF-8"

    def xdotool(self, *args, check_rc=True):
        r = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display.name),
                           capture_output=True, text=True)
        if check_rc and r.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def app_server(self):
        """The web application's stand-in: https://localhost/ on 127.0.0.1 and ::1."""
        return self.server("app", ["127.0.0.1", "::1"], 443)

    def server(self, name, hosts, port, tls=True):
        srv = WebServer(name, hosts, port, self.server_log, self.pki if tls else None)
        self.servers.append(srv)
        return srv

    def start(self, label=None, args=(), closed_fds=(), prefix=(), env=None):
        run = Program(self, label or f"run{len(self.runs) + 1}", args, closed_fds, prefix, env)
        self.runs.append(run)
        return run

    def xdg_open_calls(self):
        if not os.path.exists(self.xdg_open_log):
            return []
        with open(self.xdg_open_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def screenshot(self, name):
        path = os.path.join(self.dir, name)
        subprocess.run(["import", "-window", "root", path], check=True,
                       env=dict(os.environ, DISPLAY=self.display.name))
        return path

    def bright_fraction(self, shot, x, y, w, h):
        """The share of pixels brighter than mid-grey in a rectangle of a screenshot."""
        out = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                              "-colorspace", "Gray", "-threshold", "50%", "-format", "%[fx:mean]",
                              "info:"], capture_output=True, text=True, check=True).stdout
        return float(out)

    def share_unlike(self, shot, x, y, w, h, colour):
        """The share of pixels in a rectangle of a screenshot that differ from `colour`."""
        out = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                              "-fuzz", "10%", "-fill", "black", "-opaque", "rgb(%d,%d,%d)" % colour,
                              "-fill", "white", "+opaque", "black", "-colorspace", "Gray",
                              "-format", "%[fx:mean]", "info:"],
                             capture_output=True, text=True, check=True).stdout
        return float(out)

    def pixel(self, shot, x, y):
        """The (r, g, b) of one pixel of a screenshot, 0..255."""
        out = subprocess.run(["convert", shot, "-format",
                              f"%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],"
                              f"%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                             capture_output=True, text=True, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def visible_toplevels(self):
        """Every mapped top-level window on the display, whoever made it."""
        out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                             env=dict(os.environ, DISPLAY=self.display.name)).stdout
        ids = [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")]
        found = []
        for wid in ids:
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                                  env=dict(os.environ, DISPLAY=self.display.name)).stdout
            if "Map State: IsViewable" in info and "Class: InputOutput" in info:
                found.append(int(wid, 16))
        return found

    def diagnostics(self):
        out = [f"--- test folder: {self.dir}"]
        for run in self.runs:
            out.append(f"--- stderr of {run.label} (exit {run.proc.poll()}):\n{run.stderr()}")
        if os.path.exists(self.server_log):
            with open(self.server_log) as f:
                out.append(f"--- server log:\n{f.read()}")
        out.append(f"--- xdg-open calls: {self.xdg_open_calls()}")
        return "\n".join(out)

    def _end_namespace_processes(self):
        """Ends what the test's helpers started on their own (services the bus started): every
        other process of this network namespace, by its id."""
        own = os.readlink("/proc/self/ns/net")
        for pid in (int(p) for p in os.listdir("/proc") if p.isdigit()):
            if pid == os.getpid():
                continue
            try:
                if os.readlink(f"/proc/{pid}/ns/net") == own:
                    os.kill(pid, 9)
            except OSError:
                pass

    def close(self, failed):
        for run in self.runs:
            run.stop()
        for proc in self._helpers:
            if proc.poll() is None:
                proc.terminate()
        for proc in self._helpers:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if self._helpers:
            self._end_namespace_processes()
            subprocess.run(["umount", "-l", os.path.join(self.runtime_dir, "gvfs")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for srv in self.servers:
            srv.stop()
        self.display.stop()
        subprocess.run(["umount", SYSTEM_BUNDLE], check=False)
        if not failed and not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
