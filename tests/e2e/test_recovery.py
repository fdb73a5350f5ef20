"""The window never stays stranded: a page whose web process ended is loaded again (a bounded
number of times, then the offline page shows), and a failed load of the web application shows the
German offline page, whose retry (its button, F5 or Ctrl+R) leads back to the page that failed."""

import os
import signal
import ssl
import subprocess
import time

import harness as h
from harness import check, check_eq

DARK_BACKGROUND = (9, 9, 11)  # --bg of the offline page's dark scheme
BAND_STYLE = ("a,button{display:block;box-sizing:border-box;width:100%;height:110px;margin:0;"
              "border:0;font:20px sans-serif;text-align:left}")


def band_y(i):
    return i * 110 + 55


def web_processes(run):
    found = []
    for pid in h.descendants(run.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_web_processes(run):
    """Ends the program's web processes as the kernel's out-of-memory killer does."""
    pids = h.wait_until(lambda: web_processes(run), h.EVENT_TIMEOUT, "the program's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def offline_page_shown(s, run):
    """True while the window shows the offline page: its dark background with text in the
    middle (the engine's own error page is black text on the window's #121212)."""
    x, y, w, hgt = run.geometry()
    shot = s.screenshot("window.png")
    if s.pixel(shot, x + 10, y + 10) != DARK_BACKGROUND:
        return False
    return s.share_unlike(shot, x + w // 4, y + hgt // 3, w // 2, hgt // 3, DARK_BACKGROUND) > 0.03


def wait_offline_page(s, run, what):
    h.wait_until(lambda: offline_page_shown(s, run), h.EVENT_TIMEOUT, what, interval=0.5)


def crashed_web_process_gets_its_page_back(s):
    app = s.app_server()
    app.page("/", h.page("<a href='/seite?x=1'>weiter</a>", name="start", style=BAND_STYLE))
    app.page("/seite", h.page("<button onclick=\"report({clicked: 'seite'})\">klick</button>",
                              name="seite", style=BAND_STYLE))
    run = s.start()
    app.wait_shown("start")
    run.click(640, band_y(0))
    app.wait_shown("seite")

    # The page is loaded again, and it answers clicks and the reload key.
    mark = app.mark()
    ended = time.monotonic()
    kill_web_processes(run)
    app.wait_shown("seite", after=mark)
    print(f"page back {time.monotonic() - ended:.2f} s after its web process was killed",
          flush=True)
    check_eq(app.wait_for(lambda r: r.path == "/seite", "the page again", after=mark).query,
             {"x": "1"}, "query of the page loaded again")
    mark = app.mark()
    run.click(640, band_y(0))
    app.wait_report("a click on the page loaded again", after=mark, clicked="seite")
    mark = app.mark()
    run.key("F5")
    app.wait_shown("seite", after=mark)

    # A page that keeps losing its web process: after a few loads the offline page shows instead.
    loads = 0
    while not offline_page_shown(s, run):
        check(loads < 8, f"the page was loaded again {loads} times and no offline page showed")
        mark = app.mark()
        kill_web_processes(run)

        def next_state():
            if any(r.query.get("shown") == "seite" for r in app.find(lambda r: True)[mark:]):
                return "loaded"
            return "offline" if offline_page_shown(s, run) else None
        if h.wait_until(next_state, h.EVENT_TIMEOUT, "the page again or the offline page",
                        interval=0.5) == "loaded":
            loads += 1
    check(loads >= 1, "the page lost its process and was never loaded again")
    print(f"offline page after {loads} more loads", flush=True)
    check(run.proc.poll() is None, "the program keeps running on the offline page")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")

    # Its retry button (reached by the keyboard) leads back to the page.
    mark = app.mark()
    run.key("Tab", "space")
    app.wait_shown("seite", after=mark)


def failed_load_shows_the_offline_page_and_its_retry_returns(s):
    # Every answer closes its connection: once the server stops, nothing of it is left to reuse.
    def shown(name):
        return f"addEventListener('pageshow', () => fetch('/gezeigt?name={name}'));"
    pages = {
        "/": h.page("<a href='/weiter?x=1#teil'>weiter</a>", shown("start"), style=BAND_STYLE),
        "/weiter": h.page("<a href='/ende?y=2'>ende</a>", shown("weiter"), style=BAND_STYLE),
        "/ende": h.page("<p>ende</p>", shown("ende")),
        "/gezeigt": "",
    }

    def serve():
        app = s.app_server()
        for path, body in pages.items():
            status = 204 if path == "/gezeigt" else 200
            app.respond(path, lambda req, body=body, status=status: (
                status, "text/html; charset=utf-8", body, [("Connection", "close")]))
        return app

    def wait_shown(app, name):
        app.wait_for(lambda r: r.path == "/gezeigt" and r.query.get("name") == name,
                     f"the page {name!r} shown")
    app = serve()
    run = s.start()
    wait_shown(app, "start")

    # The server goes away; a link then shows the offline page, and the reload keys there check
    # again and lead back to the page that failed once the server is back.
    for key, target, query in (("F5", "/weiter", {"x": "1"}), ("ctrl+r", "/ende", {"y": "2"})):
        app.stop()
        run.click(640, band_y(0))
        wait_offline_page(s, run, f"the offline page for {target}")
        app = serve()
        run.key(key)
        req = app.wait_for(lambda r: r.path == target, f"{target} after {key} on the offline page")
        check_eq(req.query, query, f"query of {target}")
        wait_shown(app, target[1:])
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class BadCertificate:
    """A server certificate that does not verify, in the place of the session's test certificate:
    for another name (signed by the test CA), or for localhost from an issuer nobody trusts."""

    def __init__(self, pki, kind):
        d = os.path.join(pki.dir, kind)
        os.makedirs(d)
        self.dir = d
        self.cert, self.key = os.path.join(d, "server.crt"), os.path.join(d, "server.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        if kind == "other-name":
            csr = os.path.join(d, "server.csr")
            ext = os.path.join(d, "server.ext")
            with open(ext, "w") as f:
                f.write("subjectAltName=DNS:falsch.example\nextendedKeyUsage=serverAuth\n")
            openssl("req", *ec, "-keyout", self.key, "-out", csr, "-subj", "/CN=falsch.example")
            openssl("x509", "-req", "-in", csr, "-CA", pki.ca_cert,
                    "-CAkey", os.path.join(pki.dir, "ca.key"), "-CAcreateserial", "-days", "2",
                    "-extfile", ext, "-out", self.cert)
        else:
            openssl("req", "-x509", *ec, "-keyout", self.key, "-out", self.cert, "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        return ctx


def certificate_that_does_not_verify(s, kind):
    trusted = s.pki
    s.pki = BadCertificate(trusted, kind)
    try:
        bad = s.app_server()
    finally:
        s.pki = trusted
    bad.page("/", h.page("<p>nie</p>", name="start"))
    # The start-up probe only connects, so the window opens on the web application's address.
    run = s.start()
    run.window()
    wait_offline_page(s, run, "the offline page for a certificate that does not verify")
    check_eq(bad.requests, [], "requests that passed the certificate")
    bad.stop()
    # The same address with a certificate that verifies: the retry key leads there.
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    run.key("F5")
    app.wait_shown("start")
    check_eq(bad.requests, [], "requests that passed the certificate")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


def certificate_for_another_name_shows_the_offline_page(s):
    certificate_that_does_not_verify(s, "other-name")


def untrusted_certificate_shows_the_offline_page(s):
    certificate_that_does_not_verify(s, "untrusted")


if __name__ == "__main__":
    h.main(crashed_web_process_gets_its_page_back,
           failed_load_shows_the_offline_page_and_its_retry_returns,
           certificate_for_another_name_shows_the_offline_page,
           untrusted_certificate_shows_the_offline_page)
