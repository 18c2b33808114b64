"""SMTP servers on loopback for the mailer tests.

Starts one server per kind (plain, STARTTLS, implicit TLS, a certificate for another name, LOGIN
only, no login at all) with a certificate authority made for this run, writes their ports and the
authority's file to <dir>/servers.json, and writes every message it accepts to <dir>/msg-N.json,
parsed back with Python's email package. Runs until its standard input closes.

Usage: smtpd.py DIR USER PASSWORD
"""
import base64
import email
import email.policy
import itertools
import json
import os
import socket
import ssl
import subprocess
import sys
import logging
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

out_dir, USER, PASSWORD = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
counter = itertools.count(1)
lock = threading.Lock()


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs():
    d = out_dir
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
        "-subj", "/CN=Lumeo Test Authority")
    for name, san in (("good", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"), ("wrong", "DNS:wrong.example")):
        run("openssl", "req", *ec, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj",
            "/CN=" + ("localhost" if name == "good" else "wrong.example"))
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n")
        run("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
            "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", "-extfile", f"{d}/{name}.ext")


def server_context(name):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(f"{out_dir}/{name}.pem", f"{out_dir}/{name}.key")
    return ctx


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    if ok:
        session.lumeo_mechanism = mechanism
    return AuthResult(success=ok, handled=False)


class Handler:
    def __init__(self, name):
        self.name = name

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse@"):
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in msg.walk():
            if part.is_multipart():
                parts.append({"type": part.get_content_type()})
                continue
            parts.append({
                "type": part.get_content_type(),
                "filename": part.get_filename() or "",
                "cid": part.get("Content-ID", ""),
                "disposition": part.get_content_disposition() or "",
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            })
        record = {
            "server": self.name,
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "mechanism": getattr(session, "lumeo_mechanism", ""),
            "headers": [[k, str(v)] for k, v in msg.items()],
            "subject": str(msg["Subject"] or ""),
            "from": str(msg["From"] or ""),
            "raw": base64.b64encode(raw).decode(),
            "parts": parts,
        }
        with lock:
            n = next(counter)
        path = os.path.join(out_dir, f"msg-{n}.json")
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.rename(path + ".part", path)
        return "250 OK"


def main():
    logging.disable(logging.CRITICAL)  # a client that speaks TLS to a plain port is a test case here
    make_certs()
    kinds = {
        # name: (host, Controller keyword arguments)
        "plain": ("127.0.0.1", dict(authenticator=authenticator, auth_require_tls=False)),
        "plainRemote": ("127.0.0.2", dict(authenticator=authenticator, auth_require_tls=False)),
        "loginOnly": ("127.0.0.1", dict(authenticator=authenticator, auth_require_tls=False,
                                        auth_exclude_mechanism=["PLAIN"])),
        "loginOnlyRemote": ("127.0.0.2", dict(authenticator=authenticator, auth_require_tls=False,
                                              auth_exclude_mechanism=["PLAIN"])),
        "noAuth": ("127.0.0.1", dict()),
        "starttls": ("127.0.0.1", dict(authenticator=authenticator, tls_context=server_context("good"))),
        "wrongCert": ("127.0.0.1", dict(authenticator=authenticator, tls_context=server_context("wrong"))),
        # aiosmtpd does not count TLS from the first byte as TLS for its login rule.
        "ssl": ("127.0.0.1", dict(authenticator=authenticator, auth_require_tls=False,
                                  ssl_context=server_context("good"))),
    }
    controllers, ports = [], {}
    for name, (host, kw) in kinds.items():
        port = free_port(host)
        c = Controller(Handler(name), hostname=host, port=port, server_hostname="localhost", **kw)
        c.start()
        controllers.append(c)
        ports[name] = port
    info = {"ports": ports, "ca": f"{out_dir}/ca.pem"}
    with open(f"{out_dir}/servers.json.part", "w") as f:
        json.dump(info, f)
    os.rename(f"{out_dir}/servers.json.part", f"{out_dir}/servers.json")
    sys.stdin.read()
    for c in controllers:
        c.stop()


if __name__ == "__main__":
    main()
