#!/usr/bin/python3
"""The demo FTP server of scripts/run: pyftpdlib serving one folder to the
user "demo" (password "demo") on 127.0.0.1, in plain FTP and, for a client
that sends AUTH TLS, in explicit TLS with the given certificate.

    demo-ftp-server.py FOLDER PORT CERTIFICATE KEY
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    folder, port, certificate, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    authorizer = DummyAuthorizer()
    authorizer.add_user("demo", "demo", folder, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.authorizer = authorizer
    handler.certfile = certificate
    handler.keyfile = key
    # TLS is offered, not demanded: plain FTP keeps working on the same port.
    handler.tls_control_required = False
    handler.tls_data_required = False
    FTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
