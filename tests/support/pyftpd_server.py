"""A real FTP server for the engine's integration tests.

Usage: pyftpd_server.py ROOT USER PASSWORD [ADDRESS [CERTFILE KEYFILE]]
Serves ROOT to USER on a free port of ADDRESS (default 127.0.0.1; ::1 for IPv6), prints that port on a line of its
own once it listens, and runs until it is terminated. With CERTFILE and
KEYFILE it serves FTP over TLS (AUTH TLS, PROT P) with that certificate.
With PYFTPD_RATE set in the environment, data connections move at most that
many bytes a second each way (a slow link). With PYFTPD_PERM set, the user
has those of pyftpdlib's permissions (default: all of "elradfmwMT").
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1:4]
    address = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    logging.basicConfig(level=int(os.environ.get("PYFTPD_LOG", logging.WARNING)))
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm=os.environ.get("PYFTPD_PERM", "elradfmwMT"))
    handler = FTPHandler
    if len(sys.argv) > 6:
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = sys.argv[5]
        handler.keyfile = sys.argv[6]
    handler.authorizer = authorizer
    rate = int(os.environ.get("PYFTPD_RATE", "0"))
    if rate > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler
        ThrottledDTPHandler.read_limit = ThrottledDTPHandler.write_limit = rate
        handler.dtp_handler = ThrottledDTPHandler
    server = FTPServer((address, 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
