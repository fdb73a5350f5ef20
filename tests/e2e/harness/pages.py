"""Test pages that report what they saw, and the first start of the program on one."""

import html
import json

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
