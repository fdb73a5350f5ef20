"""The private network and mount namespaces that each test runs in."""

import os
import shutil
import subprocess
import sys

from .common import SKIP

NS_MARK = "QUARLO_E2E_IN_NAMESPACES"


def enter_namespaces():
    """Re-executes the calling script in new network and mount namespaces, loopback up."""
    if os.environ.get(NS_MARK) != "1":
        if os.geteuid() != 0 or not shutil.which("unshare"):
            print("SKIP: end-to-end tests need root for their private network and mount namespaces")
            sys.exit(SKIP)
        env = dict(os.environ, **{NS_MARK: "1"})
        argv = ["unshare", "--net", "--mount", "--propagation", "private", "--",
                sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        os.execvpe("unshare", argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
