"""End-to-end harness: the real program in a real WebKitGTK window under Xvfb.

Every test runs in private network and mount namespaces (the harness re-executes itself under
`unshare -n -m`), so it owns port 443 of its loopback, and a test CA can be bind-mounted over the
system bundle without touching the machine. A loopback HTTPS server stands in for the web
application and records every request; `xdg-open` is replaced on PATH by a recorder; the program's
XDG folders and HOME live in a temporary directory per test. A test may add a D-Bus session of
its own (services such as GVfs start on demand in it) and have the web application's server hand
WebDAV clients to a real WebDAV server behind the same address. What happened is observed from
outside: requests, recorder calls, window properties, geometry, screenshots, stderr, exit codes.
"""

import argparse
import contextlib
import fcntl
import html
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402

NS_MARK = "QUARLO_E2E_IN_NAMESPACES"
# The programs a test starts come from the system's packages, and its own tools (Xvfb, ImageMagick,
# the X clients) read no configuration of the machine's user.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
NO_HOME = "/nonexistent"
SKIP = 77  # ctest SKIP_RETURN_CODE
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SCREEN = (1920, 1080)
WINDOW_TITLE = "Quarlo® (Test)"
IDENTIFIER = "de.quarlo.desktop"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 QuarloDesktop/0.1.0")

# Deadlines only a hang reaches: CI may run on two cores busy with other work, where starting
# the program with its engine and software renderer takes many times as long as on a quiet machine.
START_TIMEOUT = 180
EVENT_TIMEOUT = 120


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(pred, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _die_with_harness():
    """For child processes: end when the harness ends, even when it is killed (a ctest time-out)."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


# --- namespaces -------------------------------------------------------------------------------

def enter_namespaces():
    """Re-executes the calling script in new network and mount namespaces, loopback up, without
    the caller's desktop session, search path and HOME."""
    if os.environ.get(NS_MARK) != "1":
        if os.geteuid() != 0 or not shutil.which("unshare", path=SYSTEM_PATH):
            print("SKIP: end-to-end tests need root for their private network and mount namespaces")
            sys.exit(SKIP)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WAYLAND", "DBUS_")) and k not in (
                   "DISPLAY", "XAUTHORITY")}
        env.update({NS_MARK: "1", "PATH": SYSTEM_PATH, "HOME": NO_HOME})
        argv = ["unshare", "--net", "--mount", "--propagation", "private", "--",
                sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        os.execvpe("unshare", argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


# --- TLS --------------------------------------------------------------------------------------

class Pki:
    """A test CA and a certificate for localhost and the loopback addresses, made afresh."""

    NAMES = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1"

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        p = lambda name: os.path.join(directory, name)  # noqa: E731
        self.ca_cert, self.cert, self.key = p("ca.crt"), p("server.crt"), p("server.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", self.ca_cert,
                      "-days", "2", "-subj", "/CN=Quarlo end-to-end test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", *ec, "-keyout", self.key, "-out", p("server.csr"),
                      "-subj", "/CN=localhost")
        with open(p("server.ext"), "w") as f:
            f.write(f"subjectAltName={self.NAMES}\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", p("server.csr"), "-CA", self.ca_cert,
                      "-CAkey", p("ca.key"), "-CAcreateserial", "-days", "2",
                      "-extfile", p("server.ext"), "-out", self.cert)
        self.bundle = p("bundle.crt")
        with open(self.bundle, "wb") as out:
            if os.path.exists(SYSTEM_BUNDLE):
                with open(SYSTEM_BUNDLE, "rb") as f:
                    out.write(f.read())
            with open(self.ca_cert, "rb") as f:
                out.write(b"\n" + f.read())

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def trust(self):
        """Puts the bundle with the test CA in the system bundle's place, in this namespace only."""
        if not os.path.exists(SYSTEM_BUNDLE):
            os.makedirs(os.path.dirname(SYSTEM_BUNDLE), exist_ok=True)
            open(SYSTEM_BUNDLE, "a").close()
        subprocess.run(["mount", "--bind", self.bundle, SYSTEM_BUNDLE], check=True)

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        return ctx


# --- the loopback web server ------------------------------------------------------------------

class Request:
    def __init__(self, server, method, target, headers, body):
        self.server = server
        self.method = method
        self.target = target
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        self.headers = headers
        self.body = body
        self.time = time.monotonic()

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def as_json(self):
        return {"server": self.server, "method": self.method, "target": self.target,
                "headers": self.headers, "body": self.body.decode("utf-8", "replace")}

    def __repr__(self):
        return f"{self.method} {self.target} ({self.server})"


class WebServer:
    """An HTTP(S) server on loopback addresses that serves fixed pages and records every request.

    `/report` and `/loaded` answer 204 to anyone (pages tell the test what they saw through their
    query); every other path answers its page or 404. Nothing is cached."""

    def __init__(self, name, hosts, port, log_path, pki=None):
        self.name = name
        self.port = port
        self.scheme = "https" if pki else "http"
        self.pages = {}
        self.requests = []
        self._cond = threading.Condition()
        self._log = open(log_path, "a", buffering=1)
        self._tls = pki.server_context() if pki else None
        self.dav_port = None
        self._servers = []
        for host in hosts:
            srv = _make_http_server(host, port, self)
            self._servers.append(srv)
            threading.Thread(target=srv.serve_forever, daemon=True).start()

    def origin(self, host=None):
        host = host or ("localhost" if self.port == 443 else "127.0.0.1")
        default = {"https": 443, "http": 80}[self.scheme]
        return f"{self.scheme}://{host}" + ("" if self.port == default else f":{self.port}")

    def forward_dav(self, port):
        """Hands every connection of a WebDAV client (its first request for /dav or from GVfs) to
        the plain-HTTP server on 127.0.0.1:`port`, byte for byte, so that the share lives under
        the web application's own address."""
        self.dav_port = port

    def page(self, path, body, content_type="text/html; charset=utf-8", status=200, headers=()):
        payload = body.encode() if isinstance(body, str) else body
        self.pages[path] = lambda req: (status, content_type, payload, headers)

    def respond(self, path, answer):
        """Answers `path` with `answer(request)`: (status, content type, body, extra headers).
        It runs on the server's thread for that request and may block until the test goes on."""
        def page(req):
            status, ctype, body, headers = answer(req)
            return status, ctype, body.encode() if isinstance(body, str) else body, headers
        self.pages[path] = page

    def record(self, req):
        with self._cond:
            self.requests.append(req)
            self._log.write(json.dumps(req.as_json()) + "\n")
            self._cond.notify_all()

    def log_line(self, text):
        self._log.write(f"# {self.name}: {text}\n")

    def find(self, pred):
        with self._cond:
            return [r for r in self.requests if pred(r)]

    def wait_for(self, pred, what, timeout=EVENT_TIMEOUT, after=0):
        """The first request matching `pred` among those recorded from index `after` on."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.requests[after:]:
                    if pred(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"timed out after {timeout} s waiting for {what} at {self.name}; "
                                  f"requests: {self.requests}")
                self._cond.wait(left)

    def wait_report(self, what, timeout=EVENT_TIMEOUT, after=0, **query):
        """The first /report whose query holds every given key (with the given value)."""
        def match(r):
            return r.path == "/report" and all(
                k in r.query and (v is None or r.query[k] == v) for k, v in query.items())
        return self.wait_for(match, what, timeout, after)

    def wait_shown(self, name, after=0, timeout=EVENT_TIMEOUT):
        """Waits until the window shows the page `name` (see page())."""
        return self.wait_report(f"the page {name!r} shown", timeout, after, shown=name)

    def mark(self):
        with self._cond:
            return len(self.requests)

    def gets(self, path):
        return self.find(lambda r: r.method == "GET" and r.path == path)

    def stop(self):
        for srv in self._servers:
            srv.shutdown()
            srv.server_close()
        self._log.close()


def _make_http_server(host, port, owner):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET

    class Server(ThreadingHTTPServer):
        address_family = family
        daemon_threads = True
        allow_reuse_address = True

        def server_bind(self):
            if family == socket.AF_INET6:
                self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            super().server_bind()

        def handle_error(self, request, client_address):
            owner.log_line(f"connection from {client_address[0]}: {sys.exc_info()[1]!r}")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "QuarloTestServer"

        def setup(self):
            if owner.dav_port is not None:
                self.rbufsize = 0  # nothing read beyond a request's head: a forwarded body stays
            if owner._tls:
                self.request.settimeout(EVENT_TIMEOUT)
                self.request = owner._tls.wrap_socket(self.request, server_side=True)
            super().setup()

        def log_message(self, fmt, *args):
            pass

        def _is_dav_client(self):
            return owner.dav_port is not None and (
                self.path == "/dav" or self.path.startswith("/dav/")
                or (self.headers.get("User-Agent") or "").startswith("gvfs/"))

        def _forward(self):
            """Passes this request and the rest of the connection on to the WebDAV server."""
            owner.log_line(f"forwarding {self.command} {self.path} to port {owner.dav_port}")
            head = self.raw_requestline + b"".join(
                f"{k}: {v}\r\n".encode("latin-1") for k, v in self.headers.items()) + b"\r\n"
            upstream = socket.create_connection(("127.0.0.1", owner.dav_port))
            upstream.sendall(head)
            client = self.connection
            client.settimeout(None)

            def pump(src, dst):
                try:
                    while True:
                        data = src.recv(65536)
                        if not data:
                            break
                        dst.sendall(data)
                except OSError:
                    pass
                for sock in (src, dst):
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join()
            upstream.close()
            self.close_connection = True

        def _serve(self):
            if self._is_dav_client():
                return self._forward()
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            req = Request(owner.name, self.command, self.path, list(self.headers.items()), body)
            owner.record(req)
            headers = ()
            if req.path in ("/report", "/loaded"):
                status, ctype, payload = 204, None, b""
            elif req.path in owner.pages:
                status, ctype, payload, headers = owner.pages[req.path](req)
            else:
                status, ctype, payload = 404, "text/plain", b"not found\n"
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(payload)

        do_GET = do_POST = do_HEAD = _serve
        do_OPTIONS = do_PROPFIND = do_PUT = do_DELETE = do_MKCOL = do_MOVE = do_COPY = _serve
        do_PROPPATCH = do_LOCK = do_UNLOCK = _serve

    return Server((host, port), Handler)


# --- pages ------------------------------------------------------------------------------------

REPORT_JS = """
function report(params) {
  return fetch('/report?' + new URLSearchParams(params), {cache: 'no-store'});
}
"""


def first_instance(s, app):
    """Starts the program as the first instance and waits until its start page (named "start")
    is shown."""
    mark = app.mark()
    run = s.start(f"first{len(s.runs)}")
    run.window()
    app.wait_shown("start", after=mark)
    return run


def page(body, script="", title=None, style="", name=None):
    """A test page: `report({...})` sends what it saw to its own server's /report. A page with a
    name reports `shown=<name>` whenever it is shown (loaded, reloaded, or back from history)."""
    head = f"<title>{html.escape(title)}</title>" if title is not None else ""
    if name is not None:
        script = (f"addEventListener('pageshow', () => report({{shown: {json.dumps(name)}}}));"
                  + script)
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'>{head}"
            "<style>html,body{margin:0;height:100%;background:#fff;font:16px sans-serif}"
            f"{style}</style>"
            f"<script>{REPORT_JS}</script></head><body>{body}<script>{script}</script>"
            "</body></html>")


# --- the display ------------------------------------------------------------------------------

class Display:
    """An Xvfb server of its own, on a display number that nothing else holds.

    Xvfb started with -displayfd neither checks nor writes the display's lock file, and in another
    network namespace it binds a number that a running server holds, taking over its socket path:
    the first server's sandboxed web processes, which reach the display only through that path,
    then find none. So the number is reserved here, with the lock file that X servers honour,
    while every harness holds one flock to choose."""

    CHOICE_LOCK = "/tmp/.quarlo-e2e-display-choice"

    def __init__(self, log_path):
        self.log = open(log_path, "ab")
        start = 300 + (os.getpid() % 500)
        for n in list(range(start, 1000)) + list(range(300, start)):
            if not self._reserve(n):
                continue
            if self._try(n):
                self.name = f":{n}"
                return
            self._release()
        raise RuntimeError("no free X display")

    @staticmethod
    def _in_use(n):
        """Whether display n has a live lock holder or a socket path that accepts connections."""
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                os.kill(int(f.read().strip()), 0)
            return True
        except (FileNotFoundError, ProcessLookupError):
            pass
        except (ValueError, PermissionError):
            return True
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            probe.settimeout(5)  # a live server with a full queue counts as in use
            try:
                probe.connect(f"/tmp/.X11-unix/X{n}")
            except (FileNotFoundError, ConnectionRefusedError):
                return False
            except OSError:
                pass
            return True

    def _reserve(self, n):
        """Takes display n's lock file when no server holds n; a dead server's files go."""
        fd = os.open(self.CHOICE_LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            if self._in_use(n):
                return False
            for stale in (f"/tmp/.X{n}-lock", f"/tmp/.X11-unix/X{n}"):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(stale)
            self.lock_path = f"/tmp/.X{n}-lock"
            lock = os.open(self.lock_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            os.write(lock, f"{os.getpid():10d}\n".encode())
            os.close(lock)
            return True
        finally:
            os.close(fd)

    def _release(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.lock_path)

    def _try(self, n):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", f":{n}", "-displayfd", str(w), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[w], stdout=self.log, stderr=self.log, preexec_fn=_die_with_harness)
        os.close(w)
        got = b""
        deadline = time.monotonic() + START_TIMEOUT
        while b"\n" not in got and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], 0.2)
            if ready:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                got += chunk
        os.close(r)
        if got.strip() == str(n).encode():
            return True
        self.proc.kill()
        self.proc.wait()
        return False

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._release()
        self.log.close()


# --- the program ------------------------------------------------------------------------------

class Program:
    """One run of the program, with its own stdout/stderr files."""

    def __init__(self, session, label, args=(), closed_fds=(), prefix=(), env=None):
        """`prefix` runs before the program (a tracer, say); `env` replaces the session's."""
        self.session = session
        self.label = label
        self.stderr_path = os.path.join(session.dir, f"{label}.stderr")
        self._err = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        def preexec():
            _die_with_harness()
            for fd in closed_fds:  # started as a careless environment does
                os.close(fd)
        self.proc = subprocess.Popen([*prefix, session.program, *args],
                                     env=session.env() if env is None else env, cwd=session.home,
                                     stdin=subprocess.DEVNULL, stdout=self._err, stderr=self._err,
                                     preexec_fn=preexec)
        self._window = None
        self.window_seen = None

    @property
    def pid(self):
        return self.proc.pid

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def xdotool(self, *args, check_rc=True):
        return self.session.xdotool(*args, check_rc=check_rc)

    def windows(self):
        """The program's visible top-level windows."""
        out = self.xdotool("search", "--onlyvisible", "--pid", str(self.pid), check_rc=False)
        return [int(w) for w in out.split()]

    def window(self, timeout=START_TIMEOUT):
        if self._window is None:
            def found():
                if self.proc.poll() is not None:
                    raise Failure(f"program ended with {self.proc.returncode} before its window "
                                  "appeared")
                return self.windows()
            self._window = wait_until(found, timeout, "the program's window")[0]
            self.window_seen = time.monotonic()
        return self._window

    def title(self):
        with x11.Connection(self.session.display.name) as c:
            return c.utf8_name(self.window())

    def wait_title(self, title, timeout=EVENT_TIMEOUT):
        wait_until(lambda: self.title() == title, timeout,
                   f"window title {title!r} (now {self.title()!r})")

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", str(self.window()))
        vals = dict(line.split("=", 1) for line in out.split())
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def wm_state(self):
        with x11.Connection(self.session.display.name) as c:
            return c.atom_list(self.window(), "_NET_WM_STATE")

    def click(self, x, y):
        """A primary-button click at window coordinates, as a user makes it."""
        self.xdotool("mousemove", "--window", str(self.window()), str(x), str(y), "click", "1")

    def key(self, *keys):
        """Key presses on the window: the pointer goes into it (focus follows the pointer)."""
        self.xdotool("mousemove", "--window", str(self.window()), "5", "5")
        self.xdotool("key", "--delay", "50", *keys)

    def request_close(self):
        with x11.Connection(self.session.display.name) as c:
            c.request_close(self.window())

    def wait_exit(self, timeout=EVENT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"program still running {timeout} s after it was asked to end")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._err.close()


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


def main(*tests):
    """Runs the given test functions, each with a Session of its own, and reports like a runner."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the quarlo-desktop executable")
    parser.add_argument("--keep", action="store_true", help="keep each test's folder")
    parser.add_argument("only", nargs="*", help="names of the tests to run (default: all)")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        print(f"not an executable: {args.program}")
        sys.exit(1)
    enter_namespaces()
    passed = failed = 0
    for test in tests:
        if args.only and test.__name__ not in args.only:
            continue
        session = Session(test.__name__, os.path.abspath(args.program), args.keep)
        print(f"[ RUN  ] {test.__name__}", flush=True)
        t0 = time.monotonic()
        ok = False
        try:
            test(session)
            ok = True
        except Exception:
            traceback.print_exc()
            print(session.diagnostics())
        finally:
            session.close(failed=not ok)
        print(f"[ {'OK' if ok else 'FAIL'} ] {test.__name__} ({time.monotonic() - t0:.1f} s)",
              flush=True)
        passed, failed = passed + ok, failed + (not ok)
    print(f"{passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 and passed > 0 else 1)
