"""Builds the Debian package with cpack into a temporary folder and checks what it holds: the
program, its web-process module, the desktop entry for the "quarlo" scheme, the icons and the
AppStream metadata at their freedesktop places, run-time dependencies from dpkg-shlibdeps,
maintainer scripts that refresh the desktop database and the icon cache, the manual page, an
installation with dpkg (in overlays of a private mount namespace) that registers the scheme, and
no error or warning of lintian."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


# Run in a private mount namespace whose /usr, /etc and /var are overlays of the machine's: the
# package is installed with dpkg as on a real machine, its postinst registers the scheme for every
# user, and its removal takes the registration away again. The machine itself is not touched.
INSTALL_SCRIPT = r"""
set -e
for d in /usr /etc /var; do
  mkdir -p "$WORK/upper$d" "$WORK/work$d"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$WORK/upper$d,workdir=$WORK/work$d" "$d"
done
dpkg -i "$DEB" >"$WORK/dpkg-install.log" 2>&1
echo "handler=$(xdg-mime query default x-scheme-handler/quarlo)"
grep -h '^x-scheme-handler/quarlo=' /usr/share/applications/mimeinfo.cache || true
test -x /usr/bin/quarlo-desktop && echo "program=installed"
dpkg -r "$PACKAGE" >"$WORK/dpkg-remove.log" 2>&1
echo "after-removal=$(grep -c '^x-scheme-handler/quarlo=' /usr/share/applications/mimeinfo.cache)"
"""


def install_and_remove(deb, ident, work, check):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("note: installing the package needs root and unshare; not tried")
        return
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "WORK": work, "DEB": deb,
           "PACKAGE": os.path.basename(deb).split("_")[0]}
    r = run("unshare", "--mount", "--propagation", "private", "sh", "-c", INSTALL_SCRIPT,
            env=env)
    out = r.stdout.splitlines()
    log = ""
    for name in ("dpkg-install.log", "dpkg-remove.log"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            log += open(path).read()
    check(r.returncode == 0, f"install and removal failed ({r.returncode}): {r.stderr}\n{log}")
    entry = f"{ident}.desktop"
    check(out == [f"handler={entry}", f"x-scheme-handler/quarlo={entry};", "program=installed",
                  "after-removal=0"], f"installed and removed with dpkg: {out}\n{log}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    # The tools come from the system's packages and read no configuration of the machine's user.
    for key in [k for k in os.environ if k.startswith(("XDG_", "DBUS_"))]:
        del os.environ[key]
    os.environ.update(PATH="/usr/sbin:/usr/bin:/sbin:/bin", HOME="/nonexistent")
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate",
                 "appstreamcli"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is missing (scripts/deps.sh installs it)")
            sys.exit(77)

    work = tempfile.mkdtemp(prefix="quarlo-package-")
    failures = []

    def check(cond, message):
        if not cond:
            failures.append(message)

    try:
        config = os.path.join(args.build_dir, "CPackConfig.cmake")
        r = run("cpack", "-G", "DEB", "-B", work, "--config", config)
        if r.returncode != 0:
            print(f"cpack failed:\n{r.stdout}{r.stderr}")
            sys.exit(1)
        debs = [f for f in os.listdir(work) if f.endswith(".deb")]
        if len(debs) != 1:
            print(f"expected one package in {work}, found {debs}")
            sys.exit(1)
        deb = os.path.join(work, debs[0])

        # Contents: each file at its place, nothing else but folders.
        listing = run("dpkg-deb", "--contents", deb, check=True).stdout.splitlines()
        files = {}
        for line in listing:
            fields = line.split(None, 5)
            if not fields[0].startswith("d"):
                files[fields[5].removeprefix(".")] = fields[0]
        ident, pkg = args.identifier, args.package
        expected = {
            "/usr/bin/quarlo-desktop": "-rwxr-xr-x",
            "/usr/lib/quarlo-desktop/quarlo-desktop-gtk.so": "-rw-r--r--",
            "/usr/lib/quarlo-desktop/web-extensions/libquarlo-web-extension.so": "-rw-r--r--",
            f"/usr/share/applications/{ident}.desktop": "-rw-r--r--",
            f"/usr/share/metainfo/{ident}.metainfo.xml": "-rw-r--r--",
            f"/usr/share/doc/{pkg}/copyright": "-rw-r--r--",
            f"/usr/share/doc/{pkg}/changelog.gz": "-rw-r--r--",
            "/usr/share/man/man1/quarlo-desktop.1.gz": "-rw-r--r--",
        }
        for size in ("32x32", "128x128", "128x128@2", "256x256"):
            expected[f"/usr/share/icons/hicolor/{size}/apps/{ident}.png"] = "-rw-r--r--"
        # Helper programs of the shell (the drive's, when the build has one) may sit beside it.
        extra = {path: mode for path, mode in files.items()
                 if path not in expected
                 and path.startswith(("/usr/bin/", "/usr/libexec/", "/usr/lib/quarlo-desktop/"))
                 and not path.startswith("/usr/lib/quarlo-desktop/web-extensions/")}
        check({p: m for p, m in files.items() if p not in extra} == expected,
              f"package contents:\n  expected {sorted(expected.items())}\n"
              f"  got      {sorted(files.items())}")
        check(all(m == "-rwxr-xr-x" for m in extra.values()), f"extra programs {extra}")

        # Control data: the run-time libraries that dpkg-shlibdeps found.
        control = run("dpkg-deb", "--field", deb, check=True).stdout
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", control, re.M))
        check(fields.get("Package") == pkg, f"Package: {fields.get('Package')}")
        check(fields.get("Recommends") == "xdg-utils, gvfs-backends, gvfs-fuse",
              f"Recommends: {fields.get('Recommends')}")
        depends = [d.split()[0] for d in fields.get("Depends", "").split(", ") if d]
        for lib in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0",
                    "libsoup-3.0-0", "libbrotli1"):
            check(lib in depends, f"{lib} among the dependencies {depends}")
        check(all(re.search(r"\(>= [^)]+\)", d) for d in fields.get("Depends", "").split(", ")),
              f"every dependency carries a version: {fields.get('Depends')}")

        # Maintainer scripts: they refresh the desktop database and the icon cache, guarded.
        control_dir = os.path.join(work, "control")
        run("dpkg-deb", "--control", deb, control_dir, check=True)
        for script in ("postinst", "postrm"):
            path = os.path.join(control_dir, script)
            check(os.path.exists(path) and os.access(path, os.X_OK), f"{script} is executable")
            if not os.path.exists(path):
                continue
            text = open(path).read()
            for call in ("update-desktop-database -q /usr/share/applications",
                         "gtk-update-icon-cache -q -t -f /usr/share/icons/hicolor"):
                check(call in text, f"{script} runs {call}")
            check(text.count("command -v") == 2, f"{script} runs each tool only when present")
            check(run("sh", "-n", path).returncode == 0, f"{script} is valid sh")

        # The installed files pass their validators.
        tree = os.path.join(work, "tree")
        run("dpkg-deb", "--extract", deb, tree, check=True)
        entry = os.path.join(tree, f"usr/share/applications/{ident}.desktop")
        # Not even a hint (such as two main categories, which would list the program twice).
        r = run("desktop-file-validate", entry)
        check(r.returncode == 0 and not r.stdout.strip(),
              f"desktop-file-validate: {r.stdout}{r.stderr}")
        text = open(entry, encoding="utf-8").read()
        for line in ("Name=Quarlo", "Exec=quarlo-desktop %u", f"Icon={ident}",
                     "Categories=Office;", "Keywords=Quarlo;Web-App;Netzlaufwerk;WebDAV;",
                     "MimeType=x-scheme-handler/quarlo;", "Terminal=false",
                     f"StartupWMClass={ident}"):
            check(line in text.splitlines(), f"the desktop entry holds {line!r}:\n{text}")
        r = run("appstreamcli", "validate", "--no-net",
                os.path.join(tree, f"usr/share/metainfo/{ident}.metainfo.xml"))
        check(r.returncode == 0, f"appstreamcli validate: {r.stdout}{r.stderr}")
        with gzip.open(os.path.join(tree, f"usr/share/doc/{pkg}/changelog.gz"), "rt") as f:
            check(f.readline().startswith(f"{pkg} ({fields.get('Version')})"),
                  "the changelog names the package's version")

        install_and_remove(deb, ident, work, check)

        # lintian, pedantic: no error and no warning; of its hints none about hardening. The web
        # module alone makes no libc call that the compiler could check (its copies and lengths
        # all have run-time sizes), so lintian cannot tell that it was built fortified.
        r = run("lintian", "--pedantic", "--display-info", "--tag-display-limit", "0", deb)
        print(r.stdout, end="")
        tags = r.stdout.splitlines()
        check(r.returncode in (0, 1) and "internal error" not in r.stderr,
              f"lintian ran: {r.returncode} {r.stderr}")
        check(not [t for t in tags if t.startswith(("E:", "W:"))], "lintian errors and warnings")
        unfortified = f"hardening-no-fortify-functions [usr/lib/{pkg}/quarlo-desktop-gtk.so]"
        hardening = [t for t in tags if "hardening-" in t and not t.endswith(unfortified)]
        check(not hardening, f"lintian's hints on hardening: {hardening}")
    finally:
        if failures or args.keep:
            print(f"package folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
