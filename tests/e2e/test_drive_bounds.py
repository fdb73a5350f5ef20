"""The drive mapping against servers and desktops as they are: the keyring's own prompt, a server
that answers late, a share mounted under a user name, redirects and missing pieces of the desktop,
a bookmark list that is no plain file, and a helper that is not installed beside the shell.

Helpers come from test_drive.py; each test runs the real helper (or the real shell) against a real
WebDAV server: rclone behind the web application's address, or Apache httpd with mod_dav on a
loopback port of its own."""

import fcntl
import os
import shutil
import socket
import stat
import subprocess
import threading
import time

import harness as h
from harness import check, check_eq
import test_drive as d

SHARE = "https://localhost/dav"
TIMED_OUT = f"Der Server hat nicht innerhalb von 30 Sekunden geantwortet: {SHARE}"
BOOKMARK = "davs://localhost/dav Quarlo (N:)\n"
NOT_REMEMBERED = "Die Freigabe ist verbunden, aber nicht als Lesezeichen gemerkt: "


def share_mounts(s):
    """The lines of `gio mount -l` that are mounts of the share's server."""
    return [line for line in d.mounted(s).splitlines()
            if line.startswith("Mount(") and "localhost" in line]


def net_processes():
    """Ids of the quarlo-net processes of this test's namespace (the one started and its
    child)."""
    own = os.readlink("/proc/self/ns/net")
    found = []
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "quarlo-net" and os.readlink(f"/proc/{pid}/ns/net") == own:
                    found.append(int(pid))
        except OSError:
            pass
    return found


def bookmarks_or_none(s):
    path = os.path.join(s.config_home, "gtk-3.0", "bookmarks")
    return d.bookmarks(s) if os.path.isfile(path) else None


def stays(what, pred, seconds):
    """Checks that `pred` holds throughout the next `seconds` (the span is what is tested)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(pred(), what)
        time.sleep(0.2)


# --- 1: the keyring's own prompt ------------------------------------------------------------------

KEYRING_PASSWORD = "keyring password"


def locked_keyring_with_the_password(s):
    """A login keyring that holds the share's password, locked as after an automatic log-in: made
    by one keyring daemon, which then ends; the daemon the desktop runs opens it locked."""
    first = s.helper("keyring-setup", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                       "--components=secrets"], stdin=subprocess.PIPE)
    first.stdin.write(KEYRING_PASSWORD.encode())
    first.stdin.close()
    h.wait_until(lambda: "org.freedesktop.secrets" in s.bus_names(), h.EVENT_TIMEOUT,
                 "the first keyring on the bus")
    stored = subprocess.run(
        ["secret-tool", "store", "--label", "WebDAV alice@localhost", "xdg:schema",
         "org.gnome.keyring.NetworkPassword", "user", d.USER, "server", "localhost", "protocol",
         "http", "port", "443", "object", "rclone", "authtype", "basic"],
        input=d.PASSWORD, text=True, env=s.env(), capture_output=True, timeout=30)
    check_eq(stored.returncode, 0, f"storing the password ({stored.stderr.strip()})")
    first.terminate()
    first.wait(30)
    h.wait_until(lambda: "org.freedesktop.secrets" not in s.bus_names(), h.EVENT_TIMEOUT,
                 "the first keyring gone")
    check(os.path.exists(os.path.join(s.data_home, "keyrings", "login.keyring")),
          "the login keyring on disk")
    s.helper("keyring", ["gnome-keyring-daemon", "--foreground", "--components=secrets"])
    h.wait_until(lambda: "org.freedesktop.secrets" in s.bus_names(), h.EVENT_TIMEOUT,
                 "the keyring on the bus")


def the_keyring_prompt_stops_the_bound(s):
    app, _ = d.app_with_share(s, credentials=True)
    locked_keyring_with_the_password(s)
    app.page("/", h.page("<p>Laufwerk</p>", script=d.MOUNT_TIMES_SCRIPT % 1))
    program = s.start()
    program.window()
    # The keyring asks to be unlocked in a window of its own (the desktop's prompter).
    prompt = h.wait_until(lambda: d.dialogs(s, program), h.START_TIMEOUT, "the keyring's prompt")[0]
    shown = time.monotonic()
    s.screenshot("keyring-prompt.png")
    # Well past the bound, the user still decides: no answer yet, the prompt still there.
    stays("no answer while the keyring's prompt is open",
          lambda: not app.find(lambda r: r.path == "/report" and "settled" in r.query),
          35)
    check(prompt in s.visible_toplevels(), "the prompt still open after 35 s")
    d.type_into(s, prompt, KEYRING_PASSWORD, "key:Return")
    check_eq(d.answers(app, 1), [("ok", "N:")], "the answer once the keyring is unlocked")
    print(f"answered {time.monotonic() - shown:.1f} s after the prompt appeared")
    check_eq(len(share_mounts(s)), 1, f"one mount of the share: {d.mounted(s)!r}")
    h.wait_until(lambda: bookmarks_or_none(s) == BOOKMARK, h.EVENT_TIMEOUT, "the bookmark")


def the_prompt_for_a_new_keyring_stops_the_bound(s):
    app, _ = d.app_with_share(s, credentials=True)
    # A keyring without a login keyring yet: keeping a password asks for one to be made.
    s.helper("keyring", ["gnome-keyring-daemon", "--foreground", "--components=secrets"])
    h.wait_until(lambda: "org.freedesktop.secrets" in s.bus_names(), h.EVENT_TIMEOUT,
                 "the keyring on the bus")
    app.page("/", h.page("<p>Laufwerk</p>", script=d.MOUNT_TIMES_SCRIPT % 1))
    program = s.start()
    program.window()
    dialog = h.wait_until(lambda: d.dialogs(s, program), h.START_TIMEOUT,
                          "the credentials dialog")[0]
    # The credentials, and "remember forever" (the last of the three choices).
    d.type_into(s, dialog, "key:ctrl+a", d.USER, "key:Tab", d.PASSWORD, "key:Tab", "key:Down",
                "key:Down", "key:Return")
    prompt = h.wait_until(lambda: [w for w in d.dialogs(s, program) if w != dialog],
                          h.EVENT_TIMEOUT, "the keyring's prompt for a new keyring")[0]
    shown = time.monotonic()
    s.screenshot("new-keyring-prompt.png")
    stays("no answer while the keyring's prompt is open",
          lambda: not app.find(lambda r: r.path == "/report" and "settled" in r.query), 35)
    d.type_into(s, prompt, KEYRING_PASSWORD, "key:Tab", KEYRING_PASSWORD, "key:Return")
    check_eq(d.answers(app, 1), [("ok", "N:")], "the answer once the keyring is made")
    print(f"answered {time.monotonic() - shown:.1f} s after the prompt appeared")
    check_eq(len(share_mounts(s)), 1, f"one mount of the share: {d.mounted(s)!r}")
    h.wait_until(lambda: bookmarks_or_none(s) == BOOKMARK, h.EVENT_TIMEOUT, "the bookmark")
    stored = subprocess.run(["secret-tool", "lookup", "user", d.USER, "server", "localhost"],
                            env=s.env(), capture_output=True, text=True, timeout=30)
    check_eq(stored.stdout, d.PASSWORD, "the password kept in the new keyring")


# --- 2: a server that answers late -------------------------------------------------------------


class HeldServer:
    """Takes connections for the WebDAV server on `port` and passes them on only once released;
    counts the bytes that came back to the client after the release."""

    def __init__(self, port):
        self.target = port
        self.released = threading.Event()
        self.answered = 0
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _count(self, data):
        with self.lock:
            self.answered += len(data)

    def _serve(self, client):
        self.released.wait()
        upstream = socket.create_connection(("127.0.0.1", self.target))
        threading.Thread(target=h.relay, args=(upstream, client, self._count),
                         daemon=True).start()
        h.relay(client, upstream)


def a_late_server_leaves_no_mount(s):
    s.desktop_bus()
    _, port = d.webdav_server(s, "share")
    held = HeldServer(port)
    app = s.app_server()
    app.forward_dav(held.port)
    app.page("/", h.page("<p>Laufwerk</p>", script=d.MOUNT_TIMES_SCRIPT % 1))
    t0 = time.monotonic()
    s.start()
    check_eq(d.answers(app, 1), [("error", TIMED_OUT)], "the answer of mount_drive")
    print(f"timed out {time.monotonic() - t0:.1f} s after the start")
    # Now the server answers, as a slow one does after 40 s.
    held.released.set()
    h.wait_until(lambda: held.answered > 0, h.EVENT_TIMEOUT, "the server's late answer")
    seen = []
    h.wait_until(lambda: seen.extend(share_mounts(s)) or not net_processes(), h.EVENT_TIMEOUT,
                 "quarlo-net gone")
    print(f"mounts seen while quarlo-net ended: {seen}")
    print(f"the mapping's processes ended {time.monotonic() - t0:.1f} s after the start")
    stays(f"no mount of the share: {d.mounted(s)!r}", lambda: not share_mounts(s), 10)
    check_eq(bookmarks_or_none(s), None, "the bookmarks")


# --- 3: a share mounted under a user name ------------------------------------------------------

def a_share_mounted_with_a_user_name_counts(s):
    app, _ = d.app_with_share(s, credentials=True)
    # The user mounted the share by hand, with a user name in the address.
    r = subprocess.run(["gio", "mount", f"davs://{d.USER}@localhost/dav"], env=s.env(),
                       input=d.PASSWORD + "\n", capture_output=True, text=True, timeout=60)
    check_eq(r.returncode, 0, f"gio mount as {d.USER} ({r.stdout!r} {r.stderr!r})")
    before = share_mounts(s)
    check_eq(len(before), 1, f"the user's mount: {d.mounted(s)!r}")
    app.page("/", h.page("<p>Laufwerk</p>", script=d.MOUNT_TIMES_SCRIPT % 1))
    program = s.start()
    check_eq(d.answers(app, 1), [("ok", "N:")], "the answer of mount_drive")
    check_eq(d.dialogs(s, program), [], "windows besides the program's")
    check_eq(share_mounts(s), before, "the mounts of the share")
    check_eq(bookmarks_or_none(s), BOOKMARK, "the bookmarks")


# --- 4: redirects and missing pieces --------------------------------------------------------------

APACHE_CONF = """
ServerRoot /usr/lib/apache2
PidFile {root}/httpd.pid
Listen 127.0.0.1:{port}
ServerName https://localhost:{port}
UseCanonicalName On
User nobody
Group nogroup
ErrorLog {root}/error.log
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule alias_module modules/mod_alias.so
LoadModule dir_module modules/mod_dir.so
LoadModule dav_module modules/mod_dav.so
LoadModule dav_fs_module modules/mod_dav_fs.so
LoadModule socache_shmcb_module modules/mod_socache_shmcb.so
LoadModule ssl_module modules/mod_ssl.so
SSLEngine on
SSLCertificateFile {cert}
SSLCertificateKeyFile {key}
DocumentRoot {root}/www
DavLockDB {root}/lock/DavLock
<Directory />
  AllowOverride None
</Directory>
<Directory {root}/www>
  Require all granted
</Directory>
<Directory {root}/www/dav>
  Dav On
</Directory>
<Directory {root}/www/files>
  Dav On
  DirectorySlash Off
</Directory>
Redirect permanent /old https://localhost:{port}/files
Redirect permanent /away https://files.example/dav/
"""


def apache_share(s):
    """Apache httpd with mod_dav on https://localhost:<port>/, set up as Debian ships it but
    without its `redirect-carefully` rule for GVfs: /dav is redirected to /dav/ (mod_dir), /old
    to /files (served without that redirect) and /away to another server. Returns (the folder
    of /files, port)."""
    root = os.path.join(s.dir, "apache")
    os.chmod(s.dir, 0o711)  # Apache serves as nobody
    for sub in ("www/dav", "www/files", "lock"):
        os.makedirs(os.path.join(root, sub))
        os.chmod(os.path.join(root, sub), 0o777)
    port = d.free_port()
    conf = os.path.join(root, "httpd.conf")
    with open(conf, "w") as f:
        f.write(APACHE_CONF.format(root=root, port=port, cert=s.pki.cert, key=s.pki.key))
    s.helper("apache", ["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"],
             env=dict(s.env(), APACHE_RUN_DIR=root))
    d.wait_port(port, "Apache httpd")
    return os.path.join(root, "www", "files"), port


def with_bind_mount(source, target, run):
    subprocess.run(["mount", "--bind", source, target], check=True)
    try:
        return run()
    finally:
        subprocess.run(["umount", target], check=True)


def redirects_and_missing_pieces_are_named(s):
    s.german()
    # No session bus: GVfs cannot be reached.
    code, err, _ = d.run_net(s, SHARE)
    print(f"without a session bus: {err!r}")
    cause = ("Es gibt keine Sitzungsverbindung (D-Bus) des Desktops, über die GVfs die Freigabe "
             "einhängt: ")
    check(code == 2 and err.startswith(cause) and len(err) > len(cause),
          f"quarlo-net without a bus: {code} {err!r}")

    s.desktop_bus()
    # GVfs's client module not installed: GIO falls back to local files only.
    module = "/usr/lib/x86_64-linux-gnu/gio/modules/libgvfsdbus.so"
    code, err, _ = with_bind_mount("/dev/null", module, lambda: d.run_net(s, SHARE))
    print(f"without GVfs: {err!r}")
    cause = "GVfs, über das die Freigabe eingehängt wird, ist nicht installiert: "
    check(code == 2 and err.startswith(cause) and len(err) > len(cause),
          f"quarlo-net without GVfs: {code} {err!r}")

    # Redirects of the share's address: named with their target, unless they lead to another
    # path of the same server, which is mapped.
    folder, port = apache_share(s)
    origin = f"https://localhost:{port}"
    for path, target in (("/dav", f"{origin}/dav/"), ("/away", "https://files.example/dav/")):
        code, err, _ = d.run_net(s, origin + path)
        print(f"{path} redirected to {target}: {err!r}")
        cause = f"Der Server leitet die Adresse der Freigabe {origin}{path} nach {target} um: "
        check(code == 2 and err.startswith(cause) and len(err) > len(cause),
              f"quarlo-net redirected from {path}: {code} {err!r}")
    check_eq(d.mounted(s).count(f"localhost:{port}"), 0, "mounts after the failures")
    check_eq(bookmarks_or_none(s), None, "the bookmarks after the failures")
    code, err, seconds = d.run_net(s, origin + "/old")
    print(f"/old redirected to /files, followed: {seconds:.1f} s")
    check_eq((code, err), (0, ""), "quarlo-net redirected from /old to /files")
    check_eq(bookmarks_or_none(s), f"davs://localhost:{port}/files Quarlo (N:)\n",
             "the bookmarks")
    # The mount shows the server's folder.
    with open(os.path.join(folder, "Bericht.txt"), "w") as f:
        f.write("ja\n")
    listed = d.gio(s, "list", f"davs://localhost:{port}/files").stdout.split()
    check("Bericht.txt" in " ".join(listed), f"the server's file in the mount: {listed!r}")

    # GVfs's WebDAV backend not installed: a GVfs daemon that knows no such mount, on a desktop
    # bus of its own (a daemon reads its backends once, at its start).
    empty = os.path.join(s.dir, "empty")
    os.makedirs(empty)
    s.env_overrides["XDG_RUNTIME_DIR"] = os.path.join(s.dir, "runtime2")
    os.makedirs(s.env_overrides["XDG_RUNTIME_DIR"], mode=0o700)

    def without_backend():
        s.desktop_bus()
        return d.run_net(s, SHARE)
    try:
        code, err, _ = with_bind_mount(empty, "/usr/share/gvfs/mounts", without_backend)
    finally:  # the harness unmounts the first runtime folder's FUSE folder only
        subprocess.run(["umount", "-l", os.path.join(s.env_overrides["XDG_RUNTIME_DIR"], "gvfs")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"without the WebDAV backend: {err!r}")
    cause = "Die WebDAV-Unterstützung von GVfs (gvfs-backends) ist nicht installiert: "
    check(code == 2 and err.startswith(cause) and len(err) > len(cause),
          f"quarlo-net without the backend: {code} {err!r}")


# --- 5: the bookmark step is bounded -----------------------------------------------------------

def the_bookmark_step_is_bounded(s):
    s.desktop_bus()
    _, port = d.webdav_server(s, "share")
    app = s.app_server()
    app.forward_dav(port)
    gtk = os.path.join(s.config_home, "gtk-3.0")
    os.makedirs(gtk)
    path = os.path.join(gtk, "bookmarks")

    def run(what):
        code, err, seconds = d.run_net(s, SHARE, timeout=60)
        print(f"{what}: {seconds:.1f} s, {err!r}")
        return code, err, seconds

    # Not a regular file: skipped at once, the share mapped all the same.
    os.mkfifo(path)
    code, err, _ = run("a FIFO")
    check_eq((code, err), (0, NOT_REMEMBERED + "Die Lesezeichen sind keine gewöhnliche Datei: "
                           + path), "quarlo-net with a FIFO as bookmarks")
    check(stat.S_ISFIFO(os.lstat(path).st_mode), "the FIFO left alone")
    os.unlink(path)
    os.symlink("/dev/zero", path)
    code, err, _ = run("a link to /dev/zero")
    check_eq((code, err), (0, NOT_REMEMBERED + "Die Lesezeichen sind keine gewöhnliche Datei: "
                           + path), "quarlo-net with a link to /dev/zero")
    os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(2 * 1024 * 1024)
    code, err, _ = run("a list of 2 MiB")
    check_eq((code, err), (0, NOT_REMEMBERED + "Die Lesezeichen sind größer als 1 MiB: " + path),
             "quarlo-net with a list of 2 MiB")
    os.unlink(path)

    # A lock that another process holds: waited for a bounded time.
    with open(path, "w") as f:
        f.write("file:///tmp Temp\n")
    os.chmod(path, 0o640)
    holder = os.open(gtk, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        code, err, seconds = run("the folder locked")
    finally:
        os.close(holder)
    check_eq((code, err), (0, NOT_REMEMBERED + "Der Ordner der Lesezeichen ist seit 5 Sekunden "
                           "von einem anderen Programm gesperrt: " + gtk), "quarlo-net locked out")
    check(seconds < 30, f"the lock waited for {seconds:.1f} s")

    # Free again: added, and the file keeps its mode.
    code, err, _ = run("the folder free")
    check_eq((code, err), (0, ""), "quarlo-net with the folder free")
    check_eq(d.bookmarks(s), "file:///tmp Temp\n" + BOOKMARK, "the bookmarks")
    check_eq(stat.S_IMODE(os.stat(path).st_mode), 0o640, "the mode of the bookmarks")
    check_eq(sorted(os.listdir(gtk)), ["bookmarks"], "the files beside the bookmarks")

    # An address with a line end is refused, never a second bookmark line.
    r = subprocess.run([d.net_program(s), "use", "N:", SHARE + "\nfile:///etc Quarlo",
                        "/persistent:yes"], env=s.env(), capture_output=True, timeout=60)
    check_eq((r.returncode, r.stderr.decode().strip()),
             (1, "Die Adresse enthält ein Steuerzeichen und wird nicht verwendet."),
             "quarlo-net with a line end in the address")
    check_eq(d.bookmarks(s), "file:///tmp Temp\n" + BOOKMARK, "the bookmarks at the end")
    check_eq(len(share_mounts(s)), 1, "one mount of the share")


# --- 6: the helper is never taken from PATH ----------------------------------------------------

def the_helper_is_never_taken_from_path(s):
    log = d.install_net(s)
    prefix = os.path.dirname(os.path.dirname(s.program))
    installed = os.path.join(prefix, "libexec", "quarlo-desktop", "quarlo-net")
    # Not installed; but a quarlo-net on PATH and one in the working folder, which an empty PATH
    # element would name.
    for folder in (s.bin, s.home):
        shutil.copy(installed, os.path.join(folder, "quarlo-net"))
    os.unlink(installed)
    s.env_overrides["PATH"] = s.bin + "::" + os.environ.get("PATH", "/usr/bin:/bin")
    settled, value = d.mount_from_page(s, "n")
    check_eq((settled, value),
             ("error", "Das Hilfsprogramm quarlo-net ist nicht installiert, gesucht: "
                       f"{prefix}/bin/quarlo-net oder {installed}"), "how mount_drive settled")
    check_eq(d.net_calls(log), [], "the runs of any quarlo-net")


if __name__ == "__main__":
    h.main(the_keyring_prompt_stops_the_bound, the_prompt_for_a_new_keyring_stops_the_bound,
           a_late_server_leaves_no_mount,
           a_share_mounted_with_a_user_name_counts, redirects_and_missing_pieces_are_named,
           the_bookmark_step_is_bounded, the_helper_is_never_taken_from_path)
