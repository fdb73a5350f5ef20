"""Page commands through the command channel: the offline page's address and retry button, and
the refusals that the web application's pages get."""

import subprocess

import harness as h
from harness import check, check_eq

DARK_BACKGROUND = (9, 9, 11)  # --bg of the offline page's dark scheme
CARD_HALF_WIDTH = 270  # the card is at most 32rem (480 px) wide, centred

RETRY_TEXTS = ["Verbindung wird geprüft ...", "Quarlo antwortet weiterhin nicht.",
               "Die Prüfung ist fehlgeschlagen.", "Verbunden."]
ADDRESS_TEXTS = ["https://localhost/", "der App"]


def text_width(text, font, size):
    """The ink width of `text` as the engine's fonts draw it (the page's fonts resolve to these)."""
    out = subprocess.run(["convert", "-font", font, "-pointsize", str(size), "-density", "72",
                          "label:" + text, "-trim", "-format", "%w", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return int(out)


def nearest(width, candidates):
    return min(candidates, key=lambda c: abs(candidates[c] - width))


class Card:
    """The offline page's card as one screenshot shows it: its text lines and the button, found as
    bands of rows with ink, top to bottom (heading, lead lines, button, status line)."""

    def __init__(self, s, run, name):
        x, y, w, hgt = run.geometry()
        self.left = x + w // 2 - CARD_HALF_WIDTH
        self.width = 2 * CARD_HALF_WIDTH
        self.top, self.height = y, hgt
        shot = s.screenshot(name)
        raw = subprocess.run(["convert", shot, "-crop",
                              f"{self.width}x{hgt}+{self.left}+{y}", "+repage", "rgb:-"],
                             capture_output=True, check=True).stdout
        self.rows = [raw[r * self.width * 3:(r + 1) * self.width * 3] for r in range(hgt)]
        self.bands = self._bands()

    def rgb(self, col, row):
        p = self.rows[row][col * 3:col * 3 + 3]
        return p[0], p[1], p[2]

    def _ink(self, row, col, threshold=30):
        return any(abs(v - b) > threshold for v, b in zip(self.rgb(col, row), DARK_BACKGROUND))

    def _bands(self):
        bands, start = [], None
        for row in range(self.height):
            inked = any(self._ink(row, col) for col in range(0, self.width, 1))
            if inked and start is None:
                start = row
            elif not inked and start is not None:
                bands.append((start, row))
                start = None
        return bands

    def extent(self, band, test):
        cols = [c for c in range(self.width) for r in range(*band) if test(r, c)]
        return (min(cols), max(cols)) if cols else None

    def button_index(self):
        """The band of the button: a block filled with its light (or, disabled, grey) colour."""
        for i, band in enumerate(self.bands):
            if band[1] - band[0] < 25:
                continue
            mid = (band[0] + band[1]) // 2
            filled = sum(1 for c in range(self.width) if self._ink(mid, c, 90))
            if filled > 100:
                return i
        return None

    def button_enabled(self):
        i = self.button_index()
        band = self.bands[i]
        mid = (band[0] + band[1]) // 2
        left, _ = self.extent((mid, mid + 1), lambda r, c: self._ink(r, c, 90))
        return min(self.rgb(left + 6, mid)) > 180  # disabled: opacity 0.5, about 130

    def address_width(self):
        """The ink width of the address span (the only light text of the lead)."""
        i = self.button_index()
        total = 0
        for band in self.bands[1:i]:
            light = self.extent(band, lambda r, c: min(self.rgb(c, r)) >= 200)
            if light:
                total += light[1] - light[0] + 1
        return total

    def status_width(self):
        i = self.button_index()
        if i is None or i + 1 >= len(self.bands):
            return None
        first, last = self.extent(self.bands[i + 1], self._ink)
        return last - first + 1


def offline_card(s, run, name, pred, what):
    """Screenshots until the card satisfies `pred`; returns the last card."""
    state = {}

    def ready():
        card = Card(s, run, name)
        state["card"] = card
        if card.button_index() is None or len(card.bands) < 3:
            return None
        return card if pred(card) else None
    try:
        return h.wait_until(ready, h.EVENT_TIMEOUT, what, interval=0.5)
    except h.Failure as failure:
        card = state.get("card")
        detail = "no card" if card is None else (
            f"bands {card.bands}, address width {card.address_width() if card.button_index() else '-'}"
            f", status width {card.status_width()}")
        raise h.Failure(f"{failure} ({detail})")


def offline_address_and_retry(s):
    sans = {t: text_width(t, "DejaVu-Sans", 13.125) for t in RETRY_TEXTS}
    mono = {t: text_width(t, "DejaVu-Sans-Mono", 13.125) for t in ADDRESS_TEXTS}
    run = s.start()
    run.window()

    # app_url answers: the address stands where "der App" stood.
    card = offline_card(s, run, "address.png",
                        lambda c: nearest(c.address_width(), mono) == "https://localhost/",
                        "the web application's address on the offline page")
    check(card.status_width() is None, "the status line is empty before a check")
    check(card.button_enabled(), "the retry button is enabled at first")

    # A check while the web application still refuses connections.
    band = card.bands[card.button_index()]
    x, y, _, _ = run.geometry()
    button_x = card.left - x + card.width // 2
    button_y = (band[0] + band[1]) // 2
    run.click(button_x, button_y)
    card = offline_card(
        s, run, "still-down.png",
        lambda c: c.status_width() is not None and c.button_enabled() and
        nearest(c.status_width(), sans) == "Quarlo antwortet weiterhin nicht.",
        "\"Quarlo antwortet weiterhin nicht.\" with the button enabled again")

    # Once the web application answers, the next check takes the window there.
    app = s.app_server()
    app.page("/", h.page("<p>Hallo</p>", name="app"))
    run.click(button_x, button_y)
    app.wait_shown("app")
    check_eq([r.path for r in app.gets("/")], ["/"], "requests for the web application's page")
    check(run.proc.poll() is None, "the program keeps running")


BRIDGE_PROBE = """
const bridge = window.__PLATFORM_BRIDGE__;
const settle = (name, promise) => promise.then(
  (value) => report({[name]: 'ok:' + JSON.stringify(value)}),
  (error) => report({[name]: 'error:' + (typeof error === 'string' ? error : String(error))}));
try { window.__PLATFORM_BRIDGE__ = null; } catch (error) {}
try { delete window.__PLATFORM_BRIDGE__; } catch (error) {}
report({swapped: String(window.__PLATFORM_BRIDGE__ !== bridge),
        frozen: String(Object.isFrozen(bridge))});
settle('app_url', bridge.invoke_command('app_url'));
settle('retry', bridge.invoke_command('retry_connection', {}));
settle('unknown', bridge.invoke_command('no_such_command', {}));
settle('opener', bridge.invoke_command('plugin:opener|open_url', {url: 'https://example.org/'}));
// A call made past the bridge with a guessed key is answered by nothing.
fetch('ipc://localhost/app_url', {method: 'POST', headers: {'X-Invoke-Key': '00'}, body: '{}'})
  .then(() => report({guessed: 'answered'}), () => report({guessed: 'failed'}));
"""


def app_page_commands_refused(s):
    app = s.app_server()
    app.page("/", h.page("<p>Hallo</p>", script=BRIDGE_PROBE, name="app"))
    run = s.start()
    app.wait_shown("app")
    check_eq(app.wait_report("the bridge swap", swapped=None).query,
             {"swapped": "false", "frozen": "true"}, "the bridge global after a page tried to swap it")
    expected = {
        "app_url": "error:Command app_url not allowed by ACL",
        "retry": "error:Command retry_connection not allowed by ACL",
        "unknown": "error:Command no_such_command not allowed by ACL",
        "opener": "error:Command plugin:opener|open_url not allowed by ACL",
        "guessed": "failed",
    }
    for key, value in expected.items():
        check_eq(app.wait_report(f"the answer to {key}", **{key: None}).query[key], value,
                 f"the answer to {key}")
    lines = [line for line in run.stderr().splitlines() if "invoke key" in line]
    check_eq(len(lines), 1, f"lines about the guessed key on standard error ({lines})")
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


if __name__ == "__main__":
    h.main(offline_address_and_retry,
           app_page_commands_refused)
