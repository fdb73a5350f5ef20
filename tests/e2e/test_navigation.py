"""Navigations of the window: "open in a new window" stays in place, other origins go to the
system browser (the xdg-open recorder) while the window stays on its page."""

import json
import time

import harness as h
from harness import check_eq

BLOCK = 110  # height of each clickable band of a test page
BAND_STYLE = ("a,button{display:block;box-sizing:border-box;width:100%;height:110px;margin:0;"
              "border:0;font:20px sans-serif;text-align:left}")


def band_y(i):
    return i * BLOCK + BLOCK // 2


def one_window(s, run):
    check_eq(len(run.windows()), 1, "windows of the program")
    check_eq(len(s.visible_toplevels()), 1, "windows on the display")


def new_window_navigates_in_place(s):
    app = s.app_server()
    app.page("/", h.page(
        "<button id=b>window.open</button>",
        "document.getElementById('b').onclick = () => {"
        "  const w = window.open('/opened?via=open', 'other', 'width=300,height=200');"
        "  navigator.sendBeacon('/report?' + new URLSearchParams({returned: String(w)}));"
        "};",
        name="start", style=BAND_STYLE))
    app.page("/opened", h.page(
        "<a target=_blank href='/linked?via=blank'><span>inside the link</span></a>",
        name="opened", style=BAND_STYLE))
    # A blob: document (how the web application shows previews) opened from a _blank link.
    blob_doc = "<script>fetch('https://localhost/report?shown=blob')</script><p>blob</p>"
    blob_literal = json.dumps(blob_doc).replace("</", "<\\/")  # inside an inline script
    app.page("/linked", h.page(
        "<a id=l target=_blank>blob link</a>",
        f"document.getElementById('l').href = URL.createObjectURL("
        f"new Blob([{blob_literal}], {{type: 'text/html'}}));",
        name="linked",
        style=BAND_STYLE))
    run = s.start()
    app.wait_shown("start")

    run.click(640, band_y(0))
    req = app.wait_for(lambda r: r.path == "/opened", "the window.open target")
    check_eq(req.query, {"via": "open"}, "query of the window.open target")
    check_eq(app.wait_report("window.open's result", returned=None).query["returned"], "null",
             "window.open returns")
    app.wait_shown("opened")
    one_window(s, run)

    run.click(40, 15)  # on the span inside the link
    app.wait_for(lambda r: r.path == "/linked", "the _blank link's target")
    app.wait_shown("linked")
    one_window(s, run)

    run.click(640, band_y(0))
    app.wait_shown("blob")
    one_window(s, run)
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


# How the page leaves, and the address: every one is of another origin than https://localhost/.
EXTERNAL = [
    ("link", "https://127.0.0.2:8443/a?x=1#frag"),
    ("blank", "http://127.0.0.1:8081/b"),
    ("open", "https://localhost:8443/c?y=2"),
    ("link", "http://localhost/d"),  # the app's host over http
    ("blank", "https://sub.localhost/e"),
]
ELEMENT = {
    "link": "<a href='{0}'>link to {0}</a>",
    "blank": "<a target=_blank href='{0}'>_blank link to {0}</a>",
    "open": "<button onclick=\"window.open('{0}')\">window.open('{0}')</button>",
}


def other_origins_go_to_the_browser(s):
    app = s.app_server()
    other_https = s.server("other-https", ["127.0.0.2"], 8443)
    other_http = s.server("other-http", ["127.0.0.1"], 8081, tls=False)
    links = [ELEMENT[how].format(url) for how, url in EXTERNAL] + [
        "<button onclick=\"report({still: 'start'})\">still here?</button>",
        # Same origin written otherwise: capitals and the default port stay in the window.
        "<a href='https://LOCALHOST:443/inside?k=v'>same origin</a>",
    ]
    app.page("/", h.page("".join(links), name="start", style=BAND_STYLE))
    app.page("/inside", h.page("<p>inside</p>", name="inside"))
    run = s.start()
    app.wait_shown("start")

    for i, (how, url) in enumerate(EXTERNAL):
        before = len(s.xdg_open_calls())
        run.click(640, band_y(i))
        calls = h.wait_until(lambda: s.xdg_open_calls()[before:], h.EVENT_TIMEOUT,
                             f"xdg-open for the {how} to {url}")
        check_eq(calls, [[url]], f"xdg-open calls for the {how} to {url}")

    # The start page answers after every click: a navigation that had slipped through would have
    # replaced it (or opened a window) and reached its server by then.
    run.click(640, band_y(len(EXTERNAL)))
    app.wait_report("the start page, still shown and answering", still="start")
    check_eq(other_https.requests, [], "requests at the other https origin")
    check_eq(other_http.requests, [], "requests at the other http origin")
    check_eq(len(app.gets("/")), 1, "loads of the start page")
    check_eq(len(app.find(lambda r: r.query.get("shown") == "start")), 1, "shows of the start page")
    one_window(s, run)

    run.click(640, band_y(len(EXTERNAL) + 1))
    req = app.wait_for(lambda r: r.path == "/inside", "the same-origin link")
    check_eq(req.query, {"k": "v"}, "query of the same-origin link")
    app.wait_shown("inside")
    check_eq(len(s.xdg_open_calls()), len(EXTERNAL), "calls of xdg-open in all")


def blob_document(report_url):
    """A script literal that makes a blob: HTML document which reports to `report_url` when shown,
    and gives its address."""
    doc = f"<script>fetch({json.dumps(report_url)})</script><p>blob</p>"
    literal = json.dumps(doc).replace("</", "<\\/")  # inside an inline script
    return f"URL.createObjectURL(new Blob([{literal}], {{type: 'text/html'}}))"


def foreign_frame_cannot_take_the_window_with_blob(s):
    app = s.app_server()
    frame = s.server("frame", ["127.0.0.1", "::1"], 8443)  # https://localhost:8443: another origin
    app.page("/", h.page(
        "<iframe src='https://localhost:8443/frame' "
        "style='display:block;width:100%;height:110px;border:0'></iframe>"
        "<button onclick=\"report({still: 'start'})\">still here?</button>"
        "<button id=own>own blob</button>",
        "document.getElementById('own').onclick = () => {"
        f"  location.href = {blob_document('https://localhost/report?shown=own-blob')};"
        "};",
        name="start", style=BAND_STYLE))
    # After a click inside it (a user activation), the frame may navigate the top document: it
    # tries to with a blob: document of its own origin.
    frame.page("/frame", h.page(
        "<button id=b>take the window</button>",
        "document.getElementById('b').onclick = () => {"
        "  report({clicked: '1'});"
        f"  top.location.href = {blob_document('https://localhost:8443/report?shown=frame-blob')};"
        "};",
        name="frame", style=BAND_STYLE))
    run = s.start()
    app.wait_shown("start")
    frame.wait_shown("frame")

    run.click(640, band_y(0))
    frame.wait_report("the click inside the frame", clicked="1")
    run.click(640, band_y(1))
    app.wait_report("the start page, still shown and answering", still="start")

    # The web application's own blob: documents open in the window. The window's next document
    # comes after the frame's attempt: a blob: document of the frame that had taken the window
    # would have reported before it, and the start page would not have answered.
    run.click(640, band_y(2))
    app.wait_report("the web application's own blob: document", shown="own-blob")
    check_eq(frame.find(lambda r: r.query.get("shown") == "frame-blob"), [],
             "reports of the frame's blob: document")
    check_eq(len(app.find(lambda r: r.query.get("shown") == "start")), 1, "shows of the start page")
    one_window(s, run)
    check_eq(s.xdg_open_calls(), [], "calls of xdg-open")


def late_answer_to_leave_this_page_still_asks(s):
    app = s.app_server()
    other = s.server("other-https", ["127.0.0.2"], 8443)
    url = "https://127.0.0.2:8443/fremd?x=1"
    app.page("/", h.page(
        f"<a href='{url}'>fremd</a>"
        "<button onclick=\"report({still: 'start'})\">still here?</button>",
        "addEventListener('beforeunload', (event) => {"
        "  event.preventDefault();"
        "  event.returnValue = '';"
        "  navigator.sendBeacon('/report?asked=leave');"
        "});",
        name="start", style=BAND_STYLE))
    run = s.start()
    app.wait_shown("start")

    run.click(640, band_y(0))
    app.wait_report("the page asked whether to leave", asked="leave")
    # The user answers "leave this page" late: the time itself is what this test is about.
    time.sleep(12)
    run.key("Return")
    calls = h.wait_until(s.xdg_open_calls, h.EVENT_TIMEOUT, "xdg-open for the foreign link")
    check_eq(calls, [[url]], "xdg-open calls")
    # The start page still answers: a request that had slipped through would have reached its
    # server by then.
    run.click(640, band_y(1))
    app.wait_report("the start page, still shown and answering", still="start")
    check_eq(other.requests, [], "requests at the other origin")
    check_eq(s.xdg_open_calls(), [[url]], "xdg-open calls in all")


if __name__ == "__main__":
    h.main(new_window_navigates_in_place, other_origins_go_to_the_browser,
           foreign_frame_cannot_take_the_window_with_blob,
           late_answer_to_leave_this_page_still_asks)
