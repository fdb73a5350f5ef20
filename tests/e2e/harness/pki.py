"""The test CA, trusted inside the test's mount namespace only."""

import os
import ssl
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Pki:
    """A test CA and a certificate for localhost and the loopback addresses, made afresh."""

    NAMES = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1"

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        p = lambda name: os.path.join(directory, name)  # noqa: E731
        self.ca_cert, self.cert, self.key = p("ca.crt"), p("server.crt"), p("server.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", self.ca_cert,
                      "-days", "2", "-subj", "/CN=Quarlo end-to-end test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", *ec, "-keyout", self.key, "-out", p("server.csr"),
                      "-subj", "/CN=localhost")
        with open(p("server.ext"), "w") as f:
            f.write(f"subjectAltName={self.NAMES}\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", p("server.csr"), "-CA", self.ca_cert,
                      "-CAkey", p("ca.key"), "-CAcreateserial", "-days", "2",
                      "-extfile", p("server.ext"), "-out", self.cert)
        self.bundle = p("bundle.crt")
        with open(self.bundle, "wb") as out:
            if os.path.exists(SYSTEM_BUNDLE):
                with open(SYSTEM_BUNDLE, "rb") as f:
                    out.write(f.read())
            with open(self.ca_cert, "rb") as f:
                out.write(b"\n" + f.read())

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def trust(self):
        """Puts the bundle with the test CA in the system bundle's place, in this namespace only."""
        if not os.path.exists(SYSTEM_BUNDLE):
            os.makedirs(os.path.dirname(SYSTEM_BUNDLE), exist_ok=True)
            open(SYSTEM_BUNDLE, "a").close()
        subprocess.run(["mount", "--bind", self.bundle, SYSTEM_BUNDLE], check=True)

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        return ctx
