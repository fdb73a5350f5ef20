"""End-to-end harness: the real program in a real WebKitGTK window under Xvfb.

Every test runs in private network and mount namespaces (the harness re-executes itself under
`unshare -n -m`), so it owns port 443 of its loopback, and a test CA can be bind-mounted over the
system bundle without touching the machine. A loopback HTTPS server stands in for the web
application and records every request; `xdg-open` is replaced on PATH by a recorder; the program's
XDG folders and HOME live in a temporary directory per test. A test may add a D-Bus session of
its own (services such as GVfs start on demand in it) and have the web application's server hand
WebDAV clients to a real WebDAV server behind the same address. What happened is observed from
outside: requests, recorder calls, window properties, geometry, screenshots, stderr, exit codes.

Scripts use it as `import harness as h`; the parts live in their own modules:
  common      failures, checks, waits, constants, deadlines
  namespaces  the private network and mount namespaces
  pki         the test CA and the server certificate
  web_server  the recording loopback HTTP(S) server; a relay between two sockets
  pages       test pages that report what they saw; the first start on one
  display     the test's own Xvfb
  program     one run of the program; the processes below one
  session     one test's folders, servers, helpers and runs
  runner      main(): runs the tests, lists them (--list), finds tests listed nowhere
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # x11, wm

from .common import (EVENT_TIMEOUT, IDENTIFIER, SCREEN, SKIP, START_TIMEOUT,  # noqa: E402
                     USER_AGENT, WINDOW_TITLE, Failure, _die_with_harness, check, check_eq,
                     wait_until)
from .display import Display  # noqa: E402
from .namespaces import NS_MARK, enter_namespaces  # noqa: E402
from .pages import REPORT_JS, first_instance, page  # noqa: E402
from .pki import SYSTEM_BUNDLE, Pki  # noqa: E402
from .program import Program, descendants  # noqa: E402
from .runner import main, unlisted_tests  # noqa: E402
from .session import Session  # noqa: E402
from .web_server import Request, WebServer, relay  # noqa: E402

__all__ = [
    "EVENT_TIMEOUT", "IDENTIFIER", "SCREEN", "SKIP", "START_TIMEOUT", "USER_AGENT", "WINDOW_TITLE",
    "Failure", "_die_with_harness", "check", "check_eq", "wait_until", "Display", "NS_MARK",
    "enter_namespaces", "REPORT_JS", "first_instance", "page", "SYSTEM_BUNDLE", "Pki", "Program",
    "descendants", "main", "unlisted_tests", "Session", "Request", "WebServer", "relay",
]
