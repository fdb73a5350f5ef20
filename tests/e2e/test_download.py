"""A download asks where to go in the desktop's save dialog (German under a German locale, the
suggested name, the user's download folder, a question before it replaces a file), and never
costs the user a file: nothing of it appears under the chosen name before it is whole, a file
that it replaces stays as it was until then, a failed one leaves nothing, and cancelling saves
nothing."""

import json
import os
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness as h
import x11
from harness import check, check_eq

ATSPI_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
DIALOG_TITLE = "Speichern unter"
REPLACE_QUESTION = "Eine Datei namens »daten.csv« existiert bereits. Möchten Sie diese ersetzen?"
DOWNLOADS = "Herunterladen"  # the user's download folder, by its XDG name
OLD = b"datum;wert\n2026-01-01;eigene Daten\n"

# Asks the test for the next download again and again and starts it without any click.
START_JS = """
(async () => {
  for (let n = 1; ; ) {
    try {
      const r = await fetch('/next?' + n, {cache: 'no-store'});
      if (r.status === 200) { location.href = await r.text(); n++; }
    } catch (e) {}
    await new Promise(again => setTimeout(again, 200));
  }
})();
"""


class Files:
    """Serves downloads in two halves: the first at once, the second when the test says so (or
    the connection ends there, when it says fail). It sits behind the web application's address:
    the harness hands it every connection with a request under /dav/."""

    def __init__(self, s, app):
        self.files = {}  # path -> [content, threading.Event to go on, "rest" or "fail"]
        self.halves_sent = threading.Semaphore(0)
        self.next = []
        self._lock = threading.Lock()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def do_GET(self):
                content, go_on, then = owner.files[self.path]
                self.send_response(200)
                self.send_header("Content-Type", "text/csv")
                self.send_header("Content-Disposition", 'attachment; filename="daten.csv"')
                self.send_header("Content-Length", str(len(content)))
                self.send_header("Connection", "close")
                self.end_headers()
                half = len(content) // 2
                self.wfile.write(content[:half])
                self.wfile.flush()
                owner.halves_sent.release()
                go_on.wait(h.EVENT_TIMEOUT)
                if then == "rest":
                    self.wfile.write(content[half:])
                self.close_connection = True

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        app.forward_dav(self.server.server_address[1])
        app.respond("/next", self._next)

    def _next(self, req):
        with self._lock:
            if self.next:
                return 200, "text/plain", self.next.pop(0), ()
        return 204, None, b"", ()

    def offer(self, name, content, then="rest"):
        """Lets the page start the download of `content`; returns the event that sends the rest."""
        go_on = threading.Event()
        path = f"/dav/{name}"
        self.files[path] = [content, go_on, then]
        with self._lock:
            self.next.append(path)
        return go_on

    def wait_half(self):
        check(self.halves_sent.acquire(timeout=h.EVENT_TIMEOUT), "the first half of a download")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def content(tag):
    """A file big enough that the engine writes its first half before the second comes."""
    return "".join(f"{i};{tag}\n" for i in range(20000)).encode()


def set_up(s):
    """The user's folders: a download folder of a German name, and a file of the user's own
    named as the download suggests, there and in the home folder."""
    downloads = os.path.join(s.home, DOWNLOADS)
    os.makedirs(downloads)
    with open(os.path.join(s.config_home, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOADS}"\n')
    for folder in (downloads, s.home):
        with open(os.path.join(folder, "daten.csv"), "wb") as f:
            f.write(OLD)
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", START_JS, name="start"))
    return app, downloads, Files(s, app)


def listing(folder):
    return sorted(os.listdir(folder))


def wait_listing(folder, names, what):
    try:
        h.wait_until(lambda: listing(folder) == names, h.EVENT_TIMEOUT, what)
    except h.Failure as failure:
        raise h.Failure(f"{failure}: the folder holds {listing(folder)}") from None


def visible(folder):
    """The names in a folder that a file manager shows: what the user has there."""
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_content(path, expected, what):
    data = read(path)
    if data != expected:
        raise h.Failure(f"{what}: expected {len(expected)} bytes {expected[:40]!r}..., got "
                        f"{len(data)} bytes {data[:40]!r}...")


def new_window(run, known, what):
    """The program's window that appears beside `known`: (id, title)."""
    def appeared():
        if run.proc.poll() is not None:
            raise h.Failure(f"the program ended with {run.proc.returncode}")
        fresh = [w for w in run.windows() if w not in known]
        return fresh[0] if fresh else None
    window = h.wait_until(appeared, h.EVENT_TIMEOUT, what)
    with x11.Connection(run.session.display.name) as c:
        return window, c.utf8_name(window)


def gone(run, window, what):
    h.wait_until(lambda: window not in run.windows(), h.EVENT_TIMEOUT, what)


def keys_to(run, window, *keys):
    """Key presses on a dialog: the pointer goes into it (focus follows the pointer)."""
    run.xdotool("mousemove", "--window", str(window), "40", "40")
    run.xdotool("key", "--delay", "50", *keys)


def type_to(run, window, text):
    run.xdotool("mousemove", "--window", str(window), "40", "40")
    run.xdotool("type", "--delay", "50", text)


def save_dialog(run):
    window, title = new_window(run, [run.window()], "the save dialog")
    check_eq(title, DIALOG_TITLE, "title of the save dialog")
    return window


def wait_file(path, size, what):
    h.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == size,
                 h.EVENT_TIMEOUT, what)


def wait_partial(folder, names, size):
    """Waits until a file beside `names` holds at least `size` bytes: the download's, written
    so far. Returns its name."""
    def found():
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name not in names and os.path.isfile(path) and os.path.getsize(path) >= size:
                return name
        return None
    return h.wait_until(found, h.EVENT_TIMEOUT, f"the first half of the download in {folder}")


def ask_to_replace(run, files, name, data, then="rest"):
    """Offers a download and keeps the suggested name in the save dialog, which is taken: returns
    the event that sends the rest, the dialog and the question before replacing."""
    go_on = files.offer(name, data, then)
    dialog = save_dialog(run)
    keys_to(run, dialog, "Return")
    question, _ = new_window(run, [run.window(), dialog], "the question before replacing")
    return go_on, dialog, question


def replace_halfway(run, files, downloads, name, data, then="rest"):
    """Offers a download that replaces daten.csv, once the user says so, and waits until its
    first half is written; returns the event that sends the rest."""
    go_on, dialog, question = ask_to_replace(run, files, name, data, then)
    keys_to(run, question, "Return")
    gone(run, dialog, "the save dialog")
    files.wait_half()
    wait_partial(downloads, ["daten.csv"], len(data) // 2)
    return go_on


def accessible_tree(s, run):
    r = subprocess.run([sys.executable, ATSPI_TREE, str(run.pid), str(h.EVENT_TIMEOUT * 1000)],
                       env=s.env(), capture_output=True, text=True, timeout=2 * h.EVENT_TIMEOUT)
    check(r.returncode != 3, r.stderr.strip())
    return json.loads(r.stdout) if r.returncode == 0 else []


def replace_question(s, run):
    """The texts and buttons of the question before a file is replaced, as a screen reader
    reads them (once they are there)."""
    def read_question():
        nodes = accessible_tree(s, run)
        texts = [n.get("text", "") or n["name"] for n in nodes if n["role"] == "label"]
        buttons = [n["name"] for n in nodes if n["role"] == "push button"]
        return (texts, buttons) if REPLACE_QUESTION in texts else None
    return h.wait_until(read_question, h.EVENT_TIMEOUT, "the question in the accessibility tree",
                        interval=1)


def download_asks_and_keeps_the_users_file(s):
    s.german()
    s.desktop_bus()  # its accessibility bus lets the test read the dialogs
    s.env_overrides["NO_AT_BRIDGE"] = None
    app, downloads, files = set_up(s)
    try:
        run = h.first_instance(s, app)
        fresh = content("neu")
        # The suggested name in the download folder: it is taken, so the dialog asks, in German.
        go_on, dialog, question = ask_to_replace(run, files, "daten.csv", fresh)
        texts, buttons = replace_question(s, run)
        for button in ("Abbrechen", "Ersetzen"):
            check(button in buttons, f"the button {button!r} among {buttons}")
        check(any("Durch ihr Ersetzen wird sämtlicher Inhalt überschrieben" in t for t in texts),
              f"the question's explanation among {texts}")
        keys_to(run, question, "Escape")
        gone(run, question, "the question answered no")
        check_content(os.path.join(downloads, "daten.csv"), OLD, "the user's file after 'no'")
        # Another name, in the same folder.
        keys_to(run, dialog, "ctrl+a")
        type_to(run, dialog, "neu.csv")
        keys_to(run, dialog, "Return")
        gone(run, dialog, "the save dialog")

        files.wait_half()
        wait_partial(downloads, ["daten.csv"], len(fresh) // 2)
        check("neu.csv" not in listing(downloads),
              f"a half-written download under the chosen name: {listing(downloads)}")
        # Meanwhile the user saves a file of that name: the download takes the next free one.
        mine = os.path.join(downloads, "neu.csv")
        with open(mine, "wb") as f:
            f.write(OLD)
        go_on.set()
        target = os.path.join(downloads, "neu (1).csv")
        wait_file(target, len(fresh), "the whole download under the next free name")
        check_content(target, fresh, "the saved download")
        wait_listing(downloads, ["daten.csv", "neu (1).csv", "neu.csv"], "only the saved files")
        for path in (os.path.join(downloads, "daten.csv"), os.path.join(s.home, "daten.csv"), mine):
            check_content(path, OLD, f"the user's file {path}")
        check_eq(run.proc.poll(), None, "the program runs on")
    finally:
        files.stop()


def replacing_waits_for_the_whole_file_and_cancelling_saves_nothing(s):
    app, downloads, files = set_up(s)
    target = os.path.join(downloads, "daten.csv")
    home_before = visible(s.home)
    try:
        run = h.first_instance(s, app)

        # Replaced, once the user says so: the old file stays whole until the new one is.
        first = content("erste")
        go_on = replace_halfway(run, files, downloads, "erste.csv", first)
        check_content(target, OLD, "the file to be replaced while the download runs")
        go_on.set()
        h.wait_until(lambda: read(target) == first, h.EVENT_TIMEOUT, "the replaced file")
        wait_listing(downloads, ["daten.csv"], "no file beside the replaced one")

        # A download that breaks off replaces nothing and leaves nothing.
        broken = content("abgebrochen")
        go_on = replace_halfway(run, files, downloads, "abgebrochen.csv", broken, then="fail")
        go_on.set()
        wait_listing(downloads, ["daten.csv"], "nothing left of the broken download")
        check_content(target, first, "the file after a broken download")

        # Cancelled: nothing is saved anywhere.
        files.offer("abgelehnt.csv", content("abgelehnt"))
        dialog = save_dialog(run)
        keys_to(run, dialog, "Escape")
        gone(run, dialog, "the cancelled save dialog")
        mark = app.mark()
        # The page goes on asking: the window is still there and working after the dialog.
        app.wait_for(lambda r: r.path == "/next", "the page after the cancelled dialog",
                     after=mark)
        check_eq(listing(downloads), ["daten.csv"], "the download folder after cancelling")
        check_content(target, first, "the file after cancelling")
        check_eq(visible(s.home), home_before, "the home folder after cancelling")
        check_content(os.path.join(s.home, "daten.csv"), OLD, "the user's file in the home folder")
        check_eq(run.proc.poll(), None, "the program runs on")
    finally:
        files.stop()


if __name__ == "__main__":
    h.main(download_asks_and_keeps_the_users_file,
           replacing_waits_for_the_whole_file_and_cancelling_saves_nothing)
