"""The loopback web server that stands in for the web application and records every request."""

import json
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .common import EVENT_TIMEOUT, Failure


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


def relay(src, dst, on_data=None):
    """Copies what arrives on socket `src` to `dst` until either side ends, handing each piece to
    `on_data` as well, then shuts both down."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
            if on_data:
                on_data(data)
    except OSError:
        pass
    for sock in (src, dst):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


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

            back = threading.Thread(target=relay, args=(upstream, client), daemon=True)
            back.start()
            relay(client, upstream)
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
