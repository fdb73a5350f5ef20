#!/usr/bin/env python3
"""The platform's window under a private Xvfb display, with two loopback origins.

Proves: a cross-origin iframe loads and navigates without the navigation handler being asked;
a top-level link to another origin is refused before its server sees the request, and the window
stays on its page; a top-level link to the same origin is allowed; the local page scheme answers;
the zoom keys step the zoom; closing the window runs the exit steps and ends with code 0.
"""
import fcntl
import glob
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HARNESS = sys.argv.pop(1) if len(sys.argv) > 1 else None


class Origin:
    """A loopback HTTP server that records the paths it was asked for."""

    def __init__(self, pages):
        self.paths = []
        self.headers = {}
        self.pages = pages
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                origin.paths.append(self.path)
                origin.headers[self.path] = dict(self.headers)
                if self.path.startswith("/redirect?"):
                    self.send_response(302)
                    self.send_header("Location", urllib.parse.unquote(self.path.split("?", 1)[1]))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = origin.pages.get(self.path.split("?")[0], "").encode()
                self.send_response(200 if body else 204)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Display:
    def __init__(self):
        for number in range(120, 160):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.name = ":%d" % number
        self.process = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists("/tmp/.X11-unix/X%d" % number) and time.time() < deadline:
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait()


class WindowUnderDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.home = tempfile.mkdtemp(prefix="quarlo-platform-test-")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def run_harness(self, url, *args, during=None, timeout=40):
        env = dict(os.environ)
        env.update(DISPLAY=self.display.name, HOME=self.home,
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_CONFIG_HOME=self.home + "/config", XDG_RUNTIME_DIR=self.home + "/run")
        os.makedirs(self.home + "/run", mode=0o700, exist_ok=True)
        process = subprocess.Popen([HARNESS, "--url", url, *args], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if during:
            during(process)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out.splitlines(), err

    def test_top_level_navigations_are_asked_and_frames_are_not(self):
        b = Origin({
            "/frame.html": "<script>setTimeout(()=>location.href='/frame2.html',200)</script>",
            "/frame2.html": "<img src='/frame2-loaded'>"
                            "<script>fetch('/frame-init?' + window.__harness)</script>",
            "/top.html": "<title>wrong</title>",
        })
        a = Origin({})
        a.pages.update({
            "/index.html": f"""<title>page-a</title>
<iframe src="{b.url}/frame.html"></iframe>
<a id="away" href="{b.url}/top.html">away</a><a id="stay" href="/second.html">stay</a>
<script>
fetch('/init?' + window.__harness + '&dark=' + matchMedia('(prefers-color-scheme: dark)').matches);
setTimeout(() => document.getElementById('away').click(), 1500);
setTimeout(() => fetch('/still-here?' + document.title), 2700);
setTimeout(() => document.getElementById('stay').click(), 3000);
</script>""",
            "/second.html": "<title>second</title><img src='/second-loaded'>",
        })
        try:
            code, lines, err = self.run_harness(a.url + "/index.html", "--refuse-origin", b.url,
                                                "--close-after", "5000")
        finally:
            a.close()
            b.close()
        asked = [line for line in lines if line.startswith("navigation ")]
        self.assertEqual(asked, [
            "navigation allowed %s/index.html" % a.url,
            "navigation refused %s/top.html" % b.url,
            "navigation allowed %s/second.html" % a.url,
        ], err)
        self.assertIn("/frame2-loaded", b.paths)
        # The init script runs in the top frame only; the page sees the dark theme.
        self.assertIn("/init?ready&dark=true", a.paths)
        self.assertIn("/frame-init?undefined", b.paths)
        self.assertEqual(a.headers["/index.html"].get("User-Agent"), "QuarloHarness/1")
        self.assertTrue(a.headers["/index.html"].get("Accept-Language", "").startswith("de-DE"),
                        a.headers["/index.html"])
        self.assertNotIn("/top.html", b.paths)
        self.assertIn("/still-here?page-a", a.paths)
        self.assertIn("/second-loaded", a.paths)
        self.assertIn("loaded %s/second.html title=second" % a.url, lines)
        self.assertEqual(lines[-2:], ["closing main", "exit"])
        self.assertEqual(code, 0, err)

    def test_a_redirect_to_another_origin_is_refused_before_it_is_followed(self):
        b = Origin({"/top.html": "<title>wrong</title>"})
        a = Origin({})
        a.pages["/index.html"] = f"""<title>page-a</title>
<a id="away" href="/redirect?{b.url}/top.html">away</a>
<script>
setTimeout(() => document.getElementById('away').click(), 1000);
setTimeout(() => fetch('/still-here?' + document.title), 2500);
</script>"""
        try:
            code, lines, err = self.run_harness(a.url + "/index.html", "--refuse-origin", b.url,
                                                "--close-after", "5000")
        finally:
            a.close()
            b.close()
        asked = [line for line in lines if line.startswith("navigation ")]
        self.assertEqual(asked, [
            "navigation allowed %s/index.html" % a.url,
            "navigation allowed %s/redirect?%s/top.html" % (a.url, b.url),
            "navigation refused %s/top.html" % b.url,
        ], err)
        self.assertEqual(b.paths, [])
        self.assertIn("/still-here?page-a", a.paths)
        self.assertEqual(code, 0, err)

    def test_requests_for_the_pages_own_address_are_not_navigations(self):
        # fetch(location.href) has the page's address; when it is redirected to another origin
        # (an expired session sent to a sign-in host) the redirect comes from the page's address.
        # Neither is a navigation: the handler is not asked and the fetch reaches its server.
        # A top-level link to that origin afterwards is still refused before its server sees it,
        # and a frame of that origin still loads.
        b = Origin({"/sso.html": "<title>sso</title>", "/top.html": "<title>wrong</title>",
                    "/frame.html": "<img src='/frame-loaded'>"})
        a = Origin({})
        # The page's own address, answered by a redirect to the other origin.
        self_redirect = f"""<title>page-r</title>
<a id="away" href="{b.url}/top.html">away</a>
<script>
setTimeout(() => fetch(location.href, {{mode: 'no-cors'}})
  .then(() => fetch('/after-redirect?ok'), () => fetch('/after-redirect?failed')), 800);
setTimeout(() => {{
  const frame = document.createElement('iframe');
  frame.src = '{b.url}/frame.html';
  document.body.appendChild(frame);
}}, 1600);
setTimeout(() => document.getElementById('away').click(), 2400);
setTimeout(() => fetch('/still-here?' + document.title), 3400);
</script>"""
        served = {"count": 0}
        original = a.server.RequestHandlerClass.do_GET

        def do_get(handler):
            # The first request of /page.html is the top-level load; later ones are fetches,
            # answered by a redirect to the other origin.
            if handler.path == "/page.html":
                served["count"] += 1
                if served["count"] > 1:
                    a.paths.append(handler.path)
                    handler.send_response(302)
                    handler.send_header("Location", b.url + "/sso.html")
                    handler.send_header("Content-Length", "0")
                    handler.end_headers()
                    return
            original(handler)
        a.server.RequestHandlerClass.do_GET = do_get
        a.pages["/page.html"] = self_redirect
        try:
            code, lines, err = self.run_harness(a.url + "/page.html", "--refuse-origin", b.url,
                                                "--close-after", "7000")
        finally:
            a.close()
            b.close()
        asked = [line for line in lines if line.startswith("navigation ")]
        self.assertEqual(asked, [
            "navigation allowed %s/page.html" % a.url,
            "navigation refused %s/top.html" % b.url,
        ], err)
        self.assertEqual(a.paths.count("/page.html"), 2, a.paths)
        self.assertIn("/sso.html", b.paths, "the fetch followed its redirect")
        self.assertIn("/after-redirect?ok", a.paths)
        self.assertIn("/frame-loaded", b.paths)
        self.assertNotIn("/top.html", b.paths)
        self.assertIn("/still-here?page-r", a.paths)
        self.assertEqual(code, 0, err)

    def test_channel_peers_cannot_stall_the_window_and_live_channels_stay(self):
        # Other instances' channel directories: one whose owner holds its lock (alive, whatever
        # its process id means here), one whose lock is free (its owner was killed).
        run = self.home + "/run"
        os.makedirs(run, mode=0o700, exist_ok=True)
        held_dir, free_dir = run + "/quarlo-navigation-1-held00", run + "/quarlo-navigation-2-free00"
        for directory in (held_dir, free_dir):
            os.makedirs(directory, mode=0o700, exist_ok=True)
            open(directory + "/lock", "w").close()
        held = open(held_dir + "/lock")
        fcntl.flock(held, fcntl.LOCK_EX)
        a = Origin({})
        a.pages["/index.html"] = """<title>page-a</title><a id="stay" href="/second.html">stay</a>
<script>setTimeout(() => document.getElementById('stay').click(), 2500);</script>"""
        a.pages["/second.html"] = "<title>second</title>"
        peers = {}

        def stall(process):
            deadline = time.time() + 10
            while time.time() < deadline and not glob.glob(run + "/quarlo-navigation-*/gate"):
                time.sleep(0.05)
            paths = [p for p in glob.glob(run + "/quarlo-navigation-*/gate")
                     if not p.startswith((held_dir, free_dir))]
            self.assertEqual(len(paths), 1, paths)
            # A peer that trickles its question a byte at a time, and one whose address is too
            # long. Neither may keep the window from navigating.
            slow = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            slow.connect(paths[0])
            question = struct.pack("=QIII", 1, 1, 200, 0) + b"x" * 200

            def trickle():
                for byte in question:
                    if peers.get("stop"):
                        return
                    try:
                        slow.send(bytes([byte]))
                    except OSError:
                        return
                    time.sleep(0.2)
            threading.Thread(target=trickle, daemon=True).start()
            huge = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            huge.connect(paths[0])
            huge.sendall(struct.pack("=QIII", 1, 1, 0xFFFFFFFF, 0))
            huge.settimeout(5)
            try:
                peers["huge"] = huge.recv(16)
            except OSError as error:
                peers["huge"] = error
            peers["slow"] = slow
            huge.close()
        try:
            code, lines, err = self.run_harness(a.url + "/index.html", "--close-after", "8000",
                                                during=stall)
        finally:
            peers["stop"] = True
            a.close()
            held.close()
            if "slow" in peers:
                peers["slow"].close()
        self.assertEqual(peers.get("huge"), b"", "an oversized question ends its connection")
        self.assertIn("navigation allowed %s/second.html" % a.url, lines, err)
        self.assertIn("/second.html", a.paths)
        self.assertTrue(os.path.isdir(held_dir), "a channel whose lock is held stays")
        self.assertFalse(os.path.exists(free_dir), "a channel whose lock is free is removed")
        self.assertEqual(code, 0, err)

    def test_local_page_scheme_answers(self):
        code, lines, err = self.run_harness("error.html", "--close-after", "3000")
        loaded = [line for line in lines if line.startswith("loaded ")]
        self.assertTrue(loaded and loaded[0].startswith("loaded shell://pages.localhost/error.html"),
                        (lines, err))
        self.assertIn("navigation allowed shell://pages.localhost/error.html", lines)
        self.assertEqual(code, 0, err)

    @unittest.skipUnless(shutil.which("xdotool"), "needs xdotool")
    def test_zoom_keys_step_and_reset(self):
        def press(process):
            # Once the window is shown (slow builds take longer to get there).
            env = dict(os.environ, DISPLAY=self.display.name)
            deadline = time.time() + 15
            while time.time() < deadline and subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                time.sleep(0.1)
            time.sleep(1.5)
            subprocess.run(["xdotool", "mousemove", "640", "512"], env=env, check=False)
            for key in ["ctrl+plus", "ctrl+plus", "ctrl+minus", "ctrl+0", "ctrl+minus"]:
                subprocess.run(["xdotool", "key", key], env=env, check=False)
                time.sleep(0.2)
        code, lines, err = self.run_harness("data:text/html,<title>z</title>", "--zoom-hotkeys",
                                            "--close-after", "9000", during=press)
        zooms = [line for line in lines if line.startswith("zoom ")]
        self.assertEqual(zooms, ["zoom 1.10", "zoom 1.25", "zoom 1.10", "zoom 1.00", "zoom 0.90"],
                         (lines, err))
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
