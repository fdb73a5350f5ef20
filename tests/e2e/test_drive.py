"""The web application's page maps the network drive: `mount_drive` runs the helper quarlo-net
and the page's promise settles with the drive or with the text of its errors.

The first tests put a recorder in the helper's place in an installed layout (the shell copied to
<prefix>/bin, the recorder in <prefix>/libexec/quarlo-desktop); the others run the real helper
beside the built shell against a real WebDAV server (rclone) behind the web application's
address, in a D-Bus session of the test's own where GVfs starts on demand."""

import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import harness as h
from harness import check, check_eq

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
    """A recorder in quarlo-net's place beside an installed copy of the shell, which the session
    runs from now on; the recorder logs its arguments and answers as told. Returns its log."""
    log = os.path.join(s.dir, "net.log")
    prefix = os.path.join(s.dir, "prefix")
    helpers = os.path.join(prefix, "libexec", "quarlo-desktop")
    if not os.path.isdir(helpers):
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(helpers)
        # The copy loads the backend module and the web-process module beside it from the
        # prefix's lib folder, as an installed one does.
        os.makedirs(os.path.join(prefix, "lib"))
        os.symlink(os.path.join(os.path.dirname(s.program), "..", "lib", "quarlo-desktop"),
                   os.path.join(prefix, "lib", "quarlo-desktop"))
        s.program = shutil.copy(s.program, os.path.join(prefix, "bin", "quarlo-desktop"))
    path = os.path.join(helpers, "quarlo-net")
    with open(path, "w") as f:
        f.write(f"#!{sys.executable}\n"
                "# Stands in for quarlo-net: records the arguments of each call, answers as told.\n"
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


def mount_drive_runs_quarlo_net(s):
    log = install_net(s, exit_code=0, stderr=b"Der Befehl wurde erfolgreich ausgefuehrt.\r\n")
    check_eq(mount_from_page(s, "n"), ("ok", "N:"), "how mount_drive settled")
    check_eq(net_calls(log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]],
             "the calls of quarlo-net")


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
             "the calls of quarlo-net")


BACKGROUND_FAILURE = "Quarlo Drive konnte nicht verbunden werden: "


def deep_link_mount_failure(s):
    # A short name: the folder named after the test holds the single-instance socket.
    # The first start already runs the copy beside which the recorder lies.
    log = install_net(s, exit_code=0)
    app = s.app_server()
    app.page("/", h.page("<p>Start</p>", name="start"))
    first = s.start("first")
    app.wait_shown("start", timeout=h.START_TIMEOUT)

    # A mapping that works writes nothing.
    second = s.start("second", args=["quarlo://drive/mount"])
    check_eq(second.wait_exit(), 0, "exit code of the second start")
    h.wait_until(lambda: len(net_calls(log)) == 1, h.EVENT_TIMEOUT, "the first call of quarlo-net")

    # One that fails writes exactly one line.
    install_net(s, exit_code=2, stderr=b"Systemfehler 53 aufgetreten.\r\n")
    third = s.start("third", args=["quarlo://drive/mount"])
    check_eq(third.wait_exit(), 0, "exit code of the third start")
    expected = BACKGROUND_FAILURE + "Systemfehler 53 aufgetreten.\n"
    h.wait_until(lambda: expected in first.stderr(), h.EVENT_TIMEOUT, "the failure line")
    check_eq(first.stderr().count(BACKGROUND_FAILURE), 1, "failure lines on standard error")
    check_eq(net_calls(log), [["use", "N:", "https://localhost/dav", "/persistent:yes"]] * 2,
             "the calls of quarlo-net")


# --- the real helper against a real share -------------------------------------------------------

USER, PASSWORD = "alice", "s3cret"
# Calls mount_drive `times` times, one after the other, and reports each answer.
MOUNT_TIMES_SCRIPT = """
var left = %d, call = 0;
function mount() {
  var bridge = window.__PLATFORM_BRIDGE__;
  if (!bridge) { setTimeout(mount, 50); return; }
  call += 1;
  var settle = function (how) {
    return function (value) {
      report({settled: how, value: JSON.stringify(value), call: call}).then(function () {
        if (--left > 0) mount();
      });
    };
  };
  bridge.invoke_command('mount_drive', {driveLetter: 'n'}).then(settle('ok'), settle('error'));
}
mount();
"""


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_port(port, what, host="127.0.0.1"):
    def up():
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            return False
    h.wait_until(up, h.EVENT_TIMEOUT, what)


def webdav_server(s, name, args=(), port=None, host="127.0.0.1"):
    """`rclone serve webdav` on a folder of its own whose subfolder "dav" is the share (served
    without a redirect), on `host` ("" for every loopback address); (folder of the share, port)."""
    root = os.path.join(s.dir, name)
    os.makedirs(os.path.join(root, "dav"))
    port = port or free_port()
    s.helper(name, ["rclone", "serve", "webdav", root, "--addr", f"{host}:{port}",
                    "--config", os.path.join(s.dir, "rclone.conf"), *args])
    wait_port(port, f"the WebDAV server {name}")
    return os.path.join(root, "dav"), port


def app_with_share(s, credentials=False):
    """The web application with its share under https://localhost/dav; the share's folder."""
    s.desktop_bus()
    auth = ["--user", USER, "--pass", PASSWORD] if credentials else []
    folder, port = webdav_server(s, "share", auth)
    app = s.app_server()
    app.forward_dav(port)
    return app, folder


def gio(s, *args):
    return subprocess.run(["gio", *args], env=dict(s.env(), LC_ALL="C", LANGUAGE="C"),
                          capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)


def local_path(s, uri):
    """Where the mounted share lies for every program (GVfs's FUSE folder)."""
    out = gio(s, "info", uri).stdout
    for line in out.splitlines():
        if line.startswith("local path:"):
            return line.split(":", 1)[1].strip()
    raise h.Failure(f"no local path for {uri}: {out!r}")


def mounted(s):
    return gio(s, "mount", "-l").stdout


def answers(app, count, after=0):
    """The page's answers to its mount_drive calls, in order: [(settled, value), ...]."""
    found = []
    for call in range(1, count + 1):
        r = app.wait_report(f"the answer to mount_drive call {call}", timeout=h.START_TIMEOUT,
                            after=after, call=str(call))
        found.append((r.query["settled"], json.loads(r.query["value"])))
    return found


def bookmarks(s):
    path = os.path.join(s.config_home, "gtk-3.0", "bookmarks")
    with open(path) as f:
        return f.read()


def mount_drive_maps_the_share_through_gvfs(s):
    app, folder = app_with_share(s)
    os.makedirs(os.path.join(s.config_home, "gtk-3.0"))
    with open(os.path.join(s.config_home, "gtk-3.0", "bookmarks"), "w") as f:
        f.write("file:///home/quarlo/Musik Musik\nsftp://files.example/")  # no last line end
    app.page("/", h.page("<p>Laufwerk</p>", script=MOUNT_TIMES_SCRIPT % 2))
    t0 = time.monotonic()
    s.start()
    # The second mapping finds the share mounted already: mapped all the same.
    check_eq(answers(app, 2), [("ok", "N:"), ("ok", "N:")], "the answers of mount_drive")
    print(f"two mappings answered {time.monotonic() - t0:.1f} s after the start")
    check("davs://localhost" in mounted(s), f"the share among the mounts: {mounted(s)!r}")

    # Written through the mount by any program, the file arrives in the server's folder.
    share = local_path(s, "davs://localhost/dav")
    with open(os.path.join(share, "Bericht.txt"), "w") as f:
        f.write("über das Laufwerk\n")
    arrived = os.path.join(folder, "Bericht.txt")
    h.wait_until(lambda: os.path.exists(arrived) and open(arrived).read() == "über das Laufwerk\n",
                 h.EVENT_TIMEOUT, "the file in the server's folder")

    # Remembered once, beside the user's own bookmarks.
    check_eq(bookmarks(s), "file:///home/quarlo/Musik Musik\nsftp://files.example/\n"
                           "davs://localhost/dav Quarlo (N:)\n", "the bookmarks")


def dialogs(s, program):
    """Visible top-level windows that are not the program's."""
    own = set(program.windows())
    return [w for w in s.visible_toplevels() if w not in own]


def type_into(s, window, *keys):
    s.xdotool("windowfocus", "--sync", str(window), check_rc=False)
    s.xdotool("mousemove", "--window", str(window), "20", "20")
    for key in keys:
        if key.startswith("key:"):
            s.xdotool("key", "--delay", "50", *key[4:].split())
        else:
            s.xdotool("type", "--delay", "50", key)


def credentials_are_asked_in_the_dialog(s):
    s.german()
    app, folder = app_with_share(s, credentials=True)
    app.page("/", h.page("<p>Laufwerk</p>", script=MOUNT_TIMES_SCRIPT % 2))
    program = s.start()
    program.window()

    # No credentials are stored: GTK's dialog asks. Cancelling it is an error answer.
    dialog = h.wait_until(lambda: dialogs(s, program), h.START_TIMEOUT, "the credentials dialog")[0]
    shot = s.screenshot("credentials-dialog.png")
    geometry = dict(line.split("=", 1) for line in
                    s.xdotool("getwindowgeometry", "--shell", str(dialog)).split())
    x, y, w, hgt = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    background = s.pixel(shot, x + 2, y + hgt - 2)
    # Drawn: labels, entries and buttons stand out from the dialog's background.
    check(s.share_unlike(shot, x, y, w, hgt, background) > 0.05, f"an empty dialog in {shot}")
    type_into(s, dialog, "key:Escape")
    settled, value = answers(app, 1)[0]
    check_eq((settled, value), ("error", "Die Anmeldung wurde abgebrochen."), "the first answer")
    check("davs://localhost" not in mounted(s), "no mount after cancelling")

    # The second call asks again; the credentials typed in map the share.
    dialog = h.wait_until(lambda: dialogs(s, program), h.EVENT_TIMEOUT, "the dialog again")[0]
    type_into(s, dialog, "key:ctrl+a", USER, "key:Tab", PASSWORD, "key:Return")
    r = app.wait_report("the second answer", timeout=h.START_TIMEOUT, call="2")
    check_eq((r.query["settled"], json.loads(r.query["value"])), ("ok", "N:"), "the second answer")
    share = local_path(s, "davs://localhost/dav")
    with open(os.path.join(share, "angemeldet.txt"), "w") as f:
        f.write("ja\n")
    h.wait_until(lambda: os.path.exists(os.path.join(folder, "angemeldet.txt")), h.EVENT_TIMEOUT,
                 "the file in the server's folder")


def keyring_credentials_need_no_dialog(s):
    app, folder = app_with_share(s, credentials=True)
    # An unlocked keyring that holds the share's password, stored as the file manager stores it.
    keyring = s.helper("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                   "--components=secrets"], stdin=subprocess.PIPE)
    keyring.stdin.write(b"keyring password")  # the password of the login keyring it creates
    keyring.stdin.close()
    h.wait_until(lambda: "org.freedesktop.secrets" in s.bus_names(), h.EVENT_TIMEOUT,
                 "the keyring on the bus")
    stored = subprocess.run(
        ["secret-tool", "store", "--label", "WebDAV alice@localhost", "xdg:schema",
         "org.gnome.keyring.NetworkPassword", "user", USER, "server", "localhost", "protocol",
         "http", "port", "443", "object", "rclone", "authtype", "basic"],
        input=PASSWORD, text=True, env=s.env(), capture_output=True, timeout=30)
    check_eq(stored.returncode, 0, f"storing the password ({stored.stderr.strip()})")

    app.page("/", h.page("<p>Laufwerk</p>", script=MOUNT_TIMES_SCRIPT % 1))
    program = s.start()
    check_eq(answers(app, 1), [("ok", "N:")], "the answer of mount_drive")
    check_eq(dialogs(s, program), [], "windows besides the program's")
    check("davs://localhost" in mounted(s), "the share among the mounts")


# --- quarlo-net's failures, run as the shell runs it ----------------------------------------------

def net_program(s):
    return os.path.join(os.path.dirname(s.program), "quarlo-net")


def run_net(s, address, timeout=120):
    """(exit code, standard error, seconds) of one quarlo-net run with a display."""
    t0 = time.monotonic()
    r = subprocess.run([net_program(s), "use", "N:", address, "/persistent:yes"], env=s.env(),
                       stdin=subprocess.PIPE, capture_output=True, timeout=timeout)
    return r.returncode, r.stderr.decode().strip(), time.monotonic() - t0


CERTIFICATE_REFUSED = ("Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht "
                       "zu dieser Adresse; die Verbindung wurde abgelehnt: ")


def certificates_that_do_not_verify_are_refused(s):
    s.desktop_bus()
    self_signed = os.path.join(s.dir, "self")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", self_signed + ".key",
                    "-out", self_signed + ".crt", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True)
    _, untrusted = webdav_server(s, "untrusted", ["--cert", self_signed + ".crt",
                                                  "--key", self_signed + ".key"])
    _, trusted = webdav_server(s, "trusted", ["--cert", s.pki.cert, "--key", s.pki.key], host="")
    cases = [  # (address, why it does not verify)
        (f"https://localhost:{untrusted}/dav", "an unknown issuer"),
        (f"https://127.0.0.3:{trusted}/dav", "a name the certificate does not hold"),
    ]
    # A question on screen would hold quarlo-net until the run's time limit: it answers alone.
    for address, why in cases:
        code, err, _ = run_net(s, address)
        check_eq((code, err), (2, CERTIFICATE_REFUSED + address), f"quarlo-net with {why}")
    check("davs://" not in mounted(s), f"no mount: {mounted(s)!r}")
    # The trusted certificate under its own name maps the share: the refusals were the
    # certificates'.
    code, err, seconds = run_net(s, f"https://localhost:{trusted}/dav")
    check_eq((code, err), (0, ""), "quarlo-net with a certificate that verifies")
    print(f"mounted in {seconds:.2f} s")


def server_down_and_hung_server(s):
    s.desktop_bus()
    # Nothing listens: the mount's own error text.
    down = free_port()
    code, err, _ = run_net(s, f"https://localhost:{down}/dav")
    check_eq((code, err), (2, "Could not connect to localhost: Connection refused"),
             "quarlo-net without a server")

    # A server that takes the connection and never answers: given up after the bound.
    listener = socket.create_server(("127.0.0.1", 0))
    held = []
    threading.Thread(target=lambda: held.extend(iter(listener.accept, None)), daemon=True).start()
    address = f"https://localhost:{listener.getsockname()[1]}/dav"
    code, err, seconds = run_net(s, address)
    print(f"gave up after {seconds:.1f} s")
    check_eq((code, err),
             (2, f"Der Server hat nicht innerhalb von 30 Sekunden geantwortet: {address}"),
             "quarlo-net against a hung server")
    check(29 <= seconds < 60, f"the answer came after {seconds:.1f} s")
    check(held, "the hung server took the connection")


if __name__ == "__main__":
    h.main(mount_drive_runs_quarlo_net, mount_drive_rejects_with_the_error_text,
           deep_link_mount_failure, mount_drive_maps_the_share_through_gvfs,
           credentials_are_asked_in_the_dialog, keyring_credentials_need_no_dialog,
           certificates_that_do_not_verify_are_refused, server_down_and_hung_server)
