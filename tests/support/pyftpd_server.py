"""A real FTP server for the engine's integration tests.

Usage: pyftpd_server.py ROOT USER PASSWORD [ADDRESS [CERTFILE KEYFILE]]
Serves ROOT to USER on a free port of ADDRESS (default 127.0.0.1; ::1 for IPv6), prints that port on a line of its
own once it listens, and runs until it is terminated. With CERTFILE and
KEYFILE it serves FTP over TLS (AUTH TLS, PROT P) with that certificate.
With PYFTPD_RATE set in the environment, data connections move at most that
many bytes a second each way (a slow link). With PYFTPD_GREETINGS set, only
that many control connections are greeted: later ones are taken and left
silent (a server that stops answering new connections). With
PYFTPD_LATE_GREETING set to "N SECONDS", the Nth control connection is
greeted that many seconds late. With PYFTPD_PERM set, the user has those
of pyftpdlib's permissions (default: all of "elradfmwMT").
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def greeting_when(base, greetings, late):
    """base, greeting only the first `greetings` connections (0: all), and
    the connection late[0] (counted from 1) late[1] seconds late."""
    class GreetingHandler(base):
        connections = 0

        def handle(self):
            GreetingHandler.connections += 1
            if greetings and GreetingHandler.connections > greetings:
                return
            if GreetingHandler.connections == late[0]:
                self.ioloop.call_later(late[1], self.greet)
            else:
                super().handle()

        def greet(self):
            if not self._closed:
                super().handle()

    return GreetingHandler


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
    greetings = int(os.environ.get("PYFTPD_GREETINGS", "0"))
    late = os.environ.get("PYFTPD_LATE_GREETING", "0 0").split()
    late = (int(late[0]), float(late[1]))
    if greetings > 0 or late[0] > 0:
        handler = greeting_when(handler, greetings, late)
    server = FTPServer((address, 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
