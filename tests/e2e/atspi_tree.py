"""Prints what assistive technology reads of one program over AT-SPI, as JSON: every accessible
object of the program's windows in reading order (depth first), with its role, name, text, object
attributes, locale and states. Runs with the session's environment (its D-Bus session, where the
accessibility bus is found) and a Python that has the GObject bindings.

usage: atspi_tree.py PID TIMEOUT_MS

Exits with 3 when the bindings are missing; any other failure (an object that went away while
the page changed, say) is worth another try.
"""

import json
import sys

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    print(f"no AT-SPI bindings for {sys.executable}: {error}", file=sys.stderr)
    sys.exit(3)

MAX_DEPTH = 64


def describe(acc, depth):
    node = {
        "depth": depth,
        "role": acc.get_role_name(),
        "name": acc.get_name(),
        "attributes": dict(acc.get_attributes() or {}),
        "locale": acc.get_object_locale(),
        "states": sorted(Atspi.StateType(s).value_nick for s in acc.get_state_set().get_states()),
    }
    if "Text" in acc.get_interfaces():
        # The whole text as it is now (a count read first may be older than the text).
        node["text"] = Atspi.Text.get_text(acc, 0, -1)
    return node


def walk(acc, depth, out):
    out.append(describe(acc, depth))
    if depth >= MAX_DEPTH:
        return
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid, timeout_ms = int(sys.argv[1]), int(sys.argv[2])
    Atspi.init()
    # A busy machine answers slowly: wait as long as the caller does, not the library's 0.8 s.
    Atspi.set_timeout(timeout_ms, timeout_ms)
    desktop = Atspi.get_desktop(0)
    nodes = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            walk(app, 0, nodes)
    json.dump(nodes, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
