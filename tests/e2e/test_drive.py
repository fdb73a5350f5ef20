"""The web application's page maps the network drive: `mount_drive` runs `net` (a recorder on
PATH here) and the page's promise settles with the drive or with the text of net's errors."""

import json
import os
import sys

import harness as h
from harness import check_eq

# Calls mount_drive as the web application does once its bridge is there, and reports how the
# call settled.
MOUNT_SCRIPT = """
function mount() {
  var bridge = window.__PLATFORM_BRIDGE__;
  if (!bridge) { setTimeout(mount, 50); return; }
  bridge.invoke_command('mount_drive', {driveLetter: %s}).then(
    function (drive) { report({settled: 'ok', value: JSON.stringify(drive)}); },
    function (error) { report({settled: 'error', value: JSON.stringify(error)}); });
}
mount();
"""


def install_net(s, exit_code=0, stderr=b"", stdout=b""):
    """A `net` first on PATH that records its arguments and answers as told; returns its log."""
    log = os.path.join(s.dir, "net.log")
    path = os.path.join(s.bin, "net")
    with open(path, "w") as f:
        f.write(f"#!{sys.executable}\n"
                "# Stands in for net: records the arguments of each call, answers as told.\n"
                "import json, sys\n"
                f"with open({log!r}, 'a') as log:\n"
                "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                f"sys.stdout.buffer.write({stdout!r})\n"
                f"sys.stderr.buffer.write({stderr!r})\n"
                f"sys.exit({exit_code})\n")
    os.chmod(path, 0o755)
    return log


def net_calls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.strip()]


def mount_from_page(s, letter):
    """Opens the web application with a page that calls mount_drive; (settled, value)."""
    app = s.app_server()
    app.page("/", h.page("<p>Laufwerk</p>", script=MOUNT_SCRIPT % json.dumps(letter)))
    s.start()
    answer = app.wait_report("the answer of mount_drive", timeout=h.START_TIMEOUT, settled=None)
    return answer.query["settled"], json.loads(answer.query["value"])


def mount_drive_maps_the_share(s):
    log = install_net(s, exit_code=0, stderr=b"Der Befehl wurde erfolgreich ausgefuehrt.\r\n")
    check_eq(mount_from_page(s, "n"), ("ok", "N:"), "how mount_drive settled")
    check_eq(net_calls(log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]],
             "the calls of net")


def mount_drive_rejects_with_the_error_text(s):
    log = install_net(s, exit_code=2, stdout=b"nicht verwendet\r\n",
                      stderr=b"Systemfehler 67 aufgetreten.\r\n\r\nDer Netzwerkname wurde nicht "
                             b"gefunden.\r\n")
    settled, value = mount_from_page(s, "x:")
    check_eq((settled, value),
             ("error", "Systemfehler 67 aufgetreten.\r\n\n\r\n\nDer Netzwerkname wurde nicht "
                       "gefunden."),
             "how mount_drive settled")
    check_eq(net_calls(log), [["use", "X:", "https://localhost/dav", "/persistent:yes"]],
             "the calls of net")


BACKGROUND_FAILURE = "Quarlo Drive konnte nicht verbunden werden: "


def deep_link_mount_failure(s):
    # A short name: the folder named after the test holds the single-instance socket.
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    first = s.start("first")
    app.wait_shown("start", timeout=h.START_TIMEOUT)

    # A mapping that works writes nothing.
    log = install_net(s, exit_code=0)
    second = s.start("second", args=["quarlo://drive/mount"])
    check_eq(second.wait_exit(), 0, "exit code of the second start")
    h.wait_until(lambda: len(net_calls(log)) == 1, h.EVENT_TIMEOUT, "the first call of net")

    # One that fails writes exactly one line.
    install_net(s, exit_code=2, stderr=b"Systemfehler 53 aufgetreten.\r\n")
    third = s.start("third", args=["quarlo://drive/mount"])
    check_eq(third.wait_exit(), 0, "exit code of the third start")
    expected = BACKGROUND_FAILURE + "Systemfehler 53 aufgetreten.\n"
    h.wait_until(lambda: expected in first.stderr(), h.EVENT_TIMEOUT, "the failure line")
    check_eq(first.stderr().count(BACKGROUND_FAILURE), 1, "failure lines on standard error")
    check_eq(net_calls(log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]] * 2,
             "the calls of net")


if __name__ == "__main__":
    h.main(mount_drive_maps_the_share, mount_drive_rejects_with_the_error_text,
           deep_link_mount_failure)
