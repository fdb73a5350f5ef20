"""The private network and mount namespaces that each test runs in."""

import os
import shutil
import subprocess
import sys

from .common import SKIP

NS_MARK = "QUARLO_E2E_IN_NAMESPACES"
# The programs a test starts come from the system's packages, and its own tools (Xvfb, ImageMagick,
# the X clients) read no configuration of the machine's user.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
NO_HOME = "/nonexistent"


def enter_namespaces():
    """Re-executes the calling script in new network and mount namespaces, loopback up, without
    the caller's desktop session, search path and HOME."""
    if os.environ.get(NS_MARK) != "1":
        if os.geteuid() != 0 or not shutil.which("unshare", path=SYSTEM_PATH):
            print("SKIP: end-to-end tests need root for their private network and mount namespaces")
            sys.exit(SKIP)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "WAYLAND", "DBUS_")) and k not in (
                   "DISPLAY", "XAUTHORITY")}
        env.update({NS_MARK: "1", "PATH": SYSTEM_PATH, "HOME": NO_HOME})
        argv = ["unshare", "--net", "--mount", "--propagation", "private", "--",
                sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        os.execvpe("unshare", argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
