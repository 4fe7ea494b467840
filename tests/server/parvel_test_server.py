#!/usr/bin/env python3
"""The Parvel test server: one process that speaks the Parvel server's protocols on
127.0.0.1 for the client's tests.

It always listens on one plain-HTTP port and, for each variant named with --tls,
on one TLS port more; all ports share one state. The first line on stdout is a JSON
object: {"port": N, "tls": {variant: port}, "ca": path, "certs": {variant: path},
"dns": UDP port of the DNS responder}.
The server ends when its standard input reaches end of file (the test that started
it has gone) or on SIGTERM.

Protocol modules live beside this file: every module with an `install(state)`
function is installed, "auth" and "webdav" first, then the others in name order.
"""

import argparse
import importlib
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import core  # noqa: E402
import tlscerts  # noqa: E402

FIRST = ["auth", "webdav"]


def install_modules(state):
    names = sorted(f[:-3] for f in os.listdir(HERE)
                   if f.endswith(".py") and f != os.path.basename(__file__))
    ordered = FIRST + [n for n in names if n not in FIRST]
    for name in ordered:
        module = importlib.import_module(name)
        if hasattr(module, "install"):
            module.install(state)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tls", default="",
                        help="comma-separated TLS variants: " + ", ".join(tlscerts.VARIANTS))
    parser.add_argument("--cert-dir", default="",
                        help="folder for the test CA and certificates (default: a temporary one)")
    parser.add_argument("--no-stdin", action="store_true",
                        help="do not end at end of standard input")
    args = parser.parse_args()

    variants = [v for v in args.tls.split(",") if v]
    for v in variants:
        if v not in tlscerts.VARIANTS:
            parser.error("unknown TLS variant " + v)

    own_dir = None
    cert_dir = args.cert_dir
    if variants and not cert_dir:
        cert_dir = own_dir = tempfile.mkdtemp(prefix="parvel-certs-")

    state = core.State()
    state.tls_servers = {}   # variant -> its server, for POST /_control/tls
    state.tls_contexts = {}  # variant -> the TLS context presenting its certificate
    install_modules(state)

    servers = [core.Server(state)]
    info = {"port": servers[0].port, "tls": {}, "ca": "", "certs": {},
            "dns": getattr(state, "dns_port", 0)}
    if variants:
        made = tlscerts.make(cert_dir, variants)
        info["ca"] = made["ca"]
        for variant in variants:
            cert, key = made["certs"][variant]
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server = core.Server(state, variant, context)
            servers.append(server)
            state.tls_servers[variant] = server
            state.tls_contexts[variant] = context
            info["tls"][variant] = server.port
            info["certs"][variant] = cert

    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    print(json.dumps(info), flush=True)

    if not args.no_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            done.set()
        threading.Thread(target=watch, daemon=True).start()
    while not done.wait(1.0):
        pass
    if own_dir:
        shutil.rmtree(own_dir, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
