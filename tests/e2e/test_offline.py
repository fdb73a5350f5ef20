"""With the web application unreachable the window opens on the offline page."""

import os
import shutil
import socket
import subprocess

import harness as h
from harness import check, check_eq

DARK_BACKGROUND = (9, 9, 11)  # --bg of the page's dark scheme
LIGHT_BACKGROUND = (250, 250, 250)  # --bg of its light scheme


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


if __name__ == "__main__":
    h.main(opens_offline_page_when_unreachable, probe_takes_every_address_in_turn)
