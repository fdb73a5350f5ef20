"""With the web application unreachable the window opens on the offline page."""

import json
import os
import select
import shutil
import socket
import subprocess
import sys

import harness as h
from harness import check, check_eq

DARK_BACKGROUND = (9, 9, 11)  # --bg of the page's dark scheme
LIGHT_BACKGROUND = (250, 250, 250)  # --bg of its light scheme
APP_URL = "https://localhost/"

# The offline page as assistive technology reads it: the page's texts, its language and its live
# status line.
SPOKEN = {
    "title": "Quarlo ist gerade nicht erreichbar",
    "heading": "Quarlo ist gerade nicht erreichbar",
    "lead": f"Die Verbindung zu {APP_URL} ist fehlgeschlagen. Prüfen Sie Ihre "
            "Internetverbindung und versuchen Sie es erneut.",
    "button": "Erneut versuchen",
    "language": "de",
    "status role": "status",
    "status politeness": "polite",
}
ATSPI_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")


def opens_offline_page_when_unreachable(s):
    # Nothing listens on port 443 of this loopback: both addresses of "localhost" refuse.
    run = s.start()
    run.window()
    x, y, w, hgt = run.geometry()

    # The engine paints a moment after the load: wait for the page's canvas with text on it.
    def painted():
        shot = s.screenshot("offline.png")
        bg = s.pixel(shot, x + 10, y + 10)
        if bg not in (DARK_BACKGROUND, LIGHT_BACKGROUND):
            return None
        # The heading, the lead and the light button sit in the middle of the window.
        text = s.share_unlike(shot, x + w // 4, y + hgt // 3, w // 2, hgt // 3, bg)
        return (shot, bg) if text > 0.03 else None
    shot, bg = h.wait_until(painted, h.EVENT_TIMEOUT, "the offline page on the screen",
                            interval=0.5)
    check_eq(bg, DARK_BACKGROUND, "page background (the window asks for the dark theme)")
    # The card is centred: above and below it there is nothing but background.
    check_eq(s.share_unlike(shot, x, y, w, hgt // 3, bg), 0.0, "the top third of the page")
    check_eq(s.share_unlike(shot, x, y + 2 * hgt // 3, w, hgt // 3, bg), 0.0,
             "the bottom third of the page")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")
    check(run.proc.poll() is None, "the program keeps running on the offline page")
    keep = os.environ.get("QUARLO_E2E_SCREENSHOTS")
    if keep:
        shutil.copy(shot, keep)


def accessible_tree(s, run):
    """The program's accessible objects in reading order, as a screen reader gets them over
    AT-SPI (see atspi_tree.py), and the error of a reading that failed (the page changed under
    it, say: worth another try)."""
    r = subprocess.run([sys.executable, ATSPI_TREE, str(run.pid), str(h.EVENT_TIMEOUT * 1000)],
                       env=s.env(), capture_output=True, text=True, timeout=2 * h.EVENT_TIMEOUT)
    check(r.returncode != 3, r.stderr.strip())
    return (json.loads(r.stdout), "") if r.returncode == 0 else ([], r.stderr.strip())


def offline_page_reads_to_a_screen_reader(s):
    # A desktop session: the accessibility bus starts on demand in it, and the program's toolkit
    # and engine publish their objects there.
    s.desktop_bus()
    s.env_overrides["NO_AT_BRIDGE"] = None
    run = s.start()
    run.window()

    # The document, once the page script has put the application's address into the lead.
    last_error = ""

    def document():
        nonlocal last_error
        nodes, last_error = accessible_tree(s, run)
        docs = [i for i, n in enumerate(nodes) if n["role"] == "document web"]
        if not docs:
            return None
        doc, inside = nodes[docs[0]], []
        for n in nodes[docs[0] + 1:]:
            if n["depth"] <= doc["depth"]:
                break
            inside.append(n)
        if not any(APP_URL in n.get("text", "") for n in inside):
            return None
        return doc, inside
    try:
        doc, inside = h.wait_until(document, h.START_TIMEOUT,
                                   "the offline page in the accessibility tree, with its address",
                                   interval=1)
    except h.Failure as failure:
        if not last_error:
            raise
        raise h.Failure(f"{failure} (the last reading failed: {last_error})") from None
    check_eq(doc["name"], SPOKEN["title"], "name of the document")

    def only(role):
        found = [n for n in inside if n["role"] == role]
        check_eq(len(found), 1, f"number of objects with role {role!r}")
        return found[0]
    heading = only("heading")
    check_eq((heading["name"], heading["text"], heading["attributes"].get("level")),
             (SPOKEN["heading"], SPOKEN["heading"], "1"), "heading (name, text, level)")
    lead = [n for n in inside if n["role"] == "paragraph" and APP_URL in n.get("text", "")]
    check_eq([n["text"] for n in lead], [SPOKEN["lead"]], "the lead paragraph")
    button = only("push button")
    check_eq(button["name"], SPOKEN["button"], "name of the button")
    for state in ("enabled", "sensitive", "focusable", "showing"):
        check(state in button["states"], f"the button is not {state}: {button['states']}")
    status = only("status bar")
    check_eq((status["attributes"].get("xml-roles"), status["attributes"].get("live"),
              status.get("text")), (SPOKEN["status role"], SPOKEN["status politeness"], ""),
             "status line (role, live politeness, text at first)")
    # Read in the page's order: heading, lead, button, status line.
    order = [inside.index(n) for n in (heading, lead[0], button, status)]
    check_eq(order, sorted(order), "reading order of heading, lead, button and status line")
    # Every element of the page speaks the page's language.
    check_eq({n["locale"] for n in inside}, {SPOKEN["language"]}, "languages of the page's objects")
    check(run.proc.poll() is None, "the program keeps running on the offline page")


def probe_takes_every_address_in_turn(s):
    # "localhost" gets both loopback addresses (in this mount namespace only), and only the one
    # that the resolver gives last serves: a probe that stops after the first address would leave
    # the window on the offline page.
    hosts = os.path.join(s.dir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    try:
        order = [info[4][0]
                 for info in socket.getaddrinfo("localhost", 443, type=socket.SOCK_STREAM)]
        check_eq(sorted(order), ["127.0.0.1", "::1"], "addresses of localhost")
        app = s.server("app-last-only", [order[-1]], 443)
        app.page("/", h.page("<p>Hallo</p>", name="last"))
        s.start()
        app.wait_shown("last")
    finally:
        subprocess.run(["umount", "/etc/hosts"], check=False)


def full_accept_queue(host, port):
    """A listener on (host, port) whose accept queue is full: a connection attempt to it neither
    completes nor is refused. Returns the sockets, which must stay open."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    listener.bind((host, port))
    listener.listen(0)
    held = [listener]
    for _ in range(16):
        c = socket.socket(family, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect_ex((host, port))
        held.append(c)
        if not select.select([], [c], [], 0.3)[1]:
            return held
    raise h.Failure(f"the accept queue of {host} never filled up")


def read_ppm(path):
    """(width, height, rgb bytes) of a screenshot."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def button_box(shot, area):
    """The bounding box of the rows of the window with a long run of light pixels: the button."""
    width, _, rgb = read_ppm(shot)
    x0, y0, w, hgt = area
    rows = []
    for y in range(y0, y0 + hgt):
        run = best = 0
        start = best_start = 0
        for x in range(x0, x0 + w):
            i = 3 * (y * width + x)
            if min(rgb[i:i + 3]) > 200:
                if run == 0:
                    start = x
                run += 1
                if run > best:
                    best, best_start = run, start
            else:
                run = 0
        if best >= 60:
            rows.append((y, best_start, best_start + best))
    if not rows:
        return None
    return (min(r[1] for r in rows), rows[0][0], max(r[2] for r in rows), rows[-1][0])


def button_level(s, box):
    """The mean channel value of the button's box on the screen now (one quick grab)."""
    left, top, right, bottom = box
    rgb = subprocess.run(["import", "-window", "root", "-crop",
                          f"{right - left}x{bottom - top + 1}+{left}+{top}", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True,
                         env=dict(os.environ, DISPLAY=s.display.name)).stdout
    return sum(rgb) / max(len(rgb), 1)


def retry_button_looks_disabled_during_a_check(s):
    # Both addresses hold every connection attempt: each check takes the full time-out.
    held = full_accept_queue("127.0.0.1", 443) + full_accept_queue("::1", 443)
    run = s.start()
    run.window()
    x, y, w, hgt = run.geometry()
    run.xdotool("mousemove", "--window", str(run.window()), "5", "5")

    def button():
        middle = (x + w // 4, y + hgt // 3, w // 2, hgt // 3)
        return button_box(s.screenshot("offline.png"), middle)
    box = h.wait_until(button, h.START_TIMEOUT, "the retry button on the screen", interval=0.5)
    enabled = button_level(s, box)
    run.click((box[0] + box[2]) // 2 - x, (box[1] + box[3]) // 2 - y)
    h.wait_until(lambda: button_level(s, box) < 0.7 * enabled, h.EVENT_TIMEOUT,
                 "the retry button dimmed during the check", interval=0.05)
    # The check ends (both addresses time out) and the button is usable again.
    h.wait_until(lambda: button_level(s, box) > 0.8 * enabled,
                 h.EVENT_TIMEOUT, "the retry button usable again after the check", interval=0.5)
    for sock in held:
        sock.close()


if __name__ == "__main__":
    h.main(opens_offline_page_when_unreachable, offline_page_reads_to_a_screen_reader,
           probe_takes_every_address_in_turn,
           retry_button_looks_disabled_during_a_check)
