"""The web view's profile outlives a run: cookies with Max-Age or Expires, local storage and
IndexedDB come back after a restart from the folders named by the application identifier, while
session cookies end with the program. A second start touches none of it."""

import email.utils
import os
import re
import subprocess
import time

import harness as h
from harness import check, check_eq

# name -> attributes; the value is always "wert-<name>".
COOKIES = {
    "anmeldung": "Max-Age=2592000",
    "verfall": None,  # Expires, 30 days ahead: filled in when served
    "sitzung": "",    # a session cookie
}
PERSISTENT = {"anmeldung", "verfall"}

# Reads what the profile holds, reports it, then stores the values (once they are stored for
# good: the IndexedDB transaction has completed).
STORAGE_JS = """
function idb() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('quarlo-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('werte');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}
function idbGet(db) {
  return new Promise((resolve, reject) => {
    const get = db.transaction('werte').objectStore('werte').get('k');
    get.onsuccess = () => resolve(get.result === undefined ? '' : String(get.result));
    get.onerror = () => reject(get.error);
  });
}
function idbPut(db) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction('werte', 'readwrite');
    tx.objectStore('werte').put('idb-wert', 'k');
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
}
(async () => {
  try {
    const db = await idb();
    await report({seen: '1', ls: localStorage.getItem('k') || '', idb: await idbGet(db)});
    localStorage.setItem('k', 'ls-wert');
    await idbPut(db);
    await report({stored: '1'});
  } catch (e) {
    report({error: String(e)});
  }
})();
"""


def cookie_header_values(req):
    found = {}
    for part in (req.header("Cookie") or "").split(";"):
        name, _, value = part.strip().partition("=")
        if name:
            found[name] = value
    return found


def set_cookie_headers():
    expires = email.utils.formatdate(time.time() + 30 * 86400, usegmt=True)
    headers = []
    for name, attrs in COOKIES.items():
        attrs = f"Expires={expires}" if attrs is None else attrs
        value = f"{name}=wert-{name}; Path=/; Secure; HttpOnly; SameSite=Lax"
        headers.append(("Set-Cookie", value + (f"; {attrs}" if attrs else "")))
    return headers


def files_mentioning(folder, text):
    hits = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                if text.encode() in f.read():
                    hits.append(os.path.relpath(path, folder))
    return hits


def run_once(s, app, label):
    """One run until the page has stored its values; returns its run and the page's first
    report."""
    mark = app.mark()
    run = s.start(label)
    run.window()
    seen = app.wait_report(f"the page's reading in {label}", after=mark, seen="1")
    app.wait_report(f"the page's values stored in {label}", after=mark, stored="1")
    check_eq(app.find(lambda r: r.path == "/report" and "error" in r.query), [],
             "errors of the page")
    return run, seen


def close(run):
    run.request_close()
    check_eq(run.wait_exit(), 0, f"exit code of {run.label}")


def traced_second_start(s):
    """A second start under strace, every file path it names; its exit code and the trace."""
    trace = os.path.join(s.dir, "second.trace")
    r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, s.program],
                       env=s.env(), cwd=s.home, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=h.EVENT_TIMEOUT)
    with open(trace) as f:
        return r.returncode, f.read()


def cookies_and_storage_survive_a_restart(s):
    app = s.app_server()
    served = []

    def start_page(req):
        served.append(req)
        # Only the first run gets cookies: what the second sends, it kept.
        headers = set_cookie_headers() if len(served) == 1 else []
        return 200, "text/html; charset=utf-8", h.page("<p>Start</p>", STORAGE_JS), headers
    app.respond("/", start_page)

    first, seen = run_once(s, app, "first")
    check_eq((seen.query["ls"], seen.query["idb"]), ("", ""), "storage of a new profile")
    # Within the run every cookie is sent, the session cookie too.
    stored = app.wait_report("the stored values", stored="1")
    check_eq(cookie_header_values(stored), {n: f"wert-{n}" for n in COOKIES},
             "cookies sent within the first run")
    close(first)

    profile = os.path.join(s.data_home, h.IDENTIFIER)
    for name in PERSISTENT:
        check(files_mentioning(profile, f"wert-{name}"),
              f"the cookie {name} kept in the profile folder {profile}")

    second, seen = run_once(s, app, "second")
    check_eq(len(served), 2, "loads of the start page")
    check_eq(cookie_header_values(served[1]), {n: f"wert-{n}" for n in sorted(PERSISTENT)},
             "cookies of the second run's first request (the session cookie ended)")
    check_eq((seen.query["ls"], seen.query["idb"]), ("ls-wert", "idb-wert"),
             "local storage and IndexedDB after the restart")

    # A second start hands over and touches neither profile folder.
    code, trace = traced_second_start(s)
    check_eq(code, 0, "exit code of the second start")
    check("/proc/self/cmdline" in trace or "execve(" in trace, "the trace holds the start's files")
    folders = [os.path.join(base, h.IDENTIFIER) for base in (s.data_home, s.cache_home)]
    touched = [line for line in trace.splitlines()
               if any(re.search(re.escape(f) + r'(/|")', line) for f in folders)]
    check_eq(touched, [], "the second start's calls on the profile folders")
    close(second)


if __name__ == "__main__":
    h.main(cookies_and_storage_survive_a_restart)
