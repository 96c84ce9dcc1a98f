#!/usr/bin/env python3
"""A tiny FTP server on loopback whose listings are hostile, to measure and
try vondrel-transfer against them:

  hostile_listing_server.py endless [SECONDS]   one listing line that never ends
  hostile_listing_server.py escapes [SECONDS]   listing lines and a refusal that
                                                carry terminal control sequences
  hostile_listing_server.py abort426 [SECONDS]  aborts every RETR and STOR
  hostile_listing_server.py abort450 [SECONDS]  (RETR after a few bytes) with
                                                426 or 450, then 226
  hostile_listing_server.py prepared [SECONDS]  no hostility: a plain listing of
                                                ENTRIES lines (environment,
                                                default 100000), made before the
                                                first client comes and sent at
                                                once, so that listing it
                                                measures the client's own work

It prints its port on the first line of standard output, then each command
it receives (a password masked), serves one client after the other (active
and passive data connections) and stops after SECONDS (default 120). It
refuses AUTH TLS.
"""
import os
import socket
import sys
import time

ESCAPES_LISTING = (b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 plain.txt\r\n"
                   b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 \x1b]0;owned\x07title.txt\r\n"
                   b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 \x1b[2J\x1b[Hclear.txt\r\n"
                   b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 hidden\rfake.txt\r\n"
                   b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 c1\xc2\x9bcsi.txt\r\n"
                   b"-rw-r--r-- 1 ftp ftp 10 Jan 01 00:00 caf\xc3\xa9.txt\r\n")


def prepared_listing():
    entries = int(os.environ.get("ENTRIES", "100000"))
    return b"".join(b"-rw-r--r--    1 0        0               0 Dec 17 13:19 entry-%06d\r\n" % n
                    for n in range(1, entries + 1))


# Sent until the client closes, at most this much (a bound for the case that it never does).
ENDLESS_LIMIT = 4 << 30


def serve(control, mode, listing):
    reader = control.makefile("rb")
    reply = lambda text: control.sendall(text + b"\r\n")
    reply(b"220 Hostile listing server.")
    passive = None
    port_address = None

    def open_data():
        nonlocal passive
        if passive is not None:
            data, _ = passive.accept()
            passive.close()
            passive = None
            return data
        return socket.create_connection(port_address)

    for line in reader:
        verb, _, argument = line.strip().partition(b" ")
        verb = verb.upper()
        shown = b"PASS ****" if verb == b"PASS" else line.strip()
        print(shown.decode("latin-1"), flush=True)
        if verb == b"USER":
            reply(b"331 Password required.")
        elif verb == b"PASS":
            reply(b"230 Logged in.")
        elif verb == b"TYPE":
            reply(b"200 Type set.")
        elif verb == b"SYST":
            reply(b"215 UNIX Type: L8")
        elif verb == b"PWD":
            reply(b'257 "/" is the current directory.')
        elif verb == b"PORT":
            numbers = [int(n) for n in argument.split(b",")]
            port_address = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
            passive = None
            reply(b"200 PORT command successful.")
        elif verb == b"PASV":
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            port = passive.getsockname()[1]
            reply(b"227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port // 256, port % 256))
        elif verb in (b"LIST", b"NLST"):
            if mode == "escapes" and argument:
                reply(b"550 No such directory: \x1b[31mred\x1b[0m \x07bell.")
                continue
            reply(b"150 Here it comes.")
            data = open_data()
            try:
                if mode == "endless":
                    block = b"x" * 65536
                    sent = 0
                    while sent < ENDLESS_LIMIT:
                        data.sendall(block)
                        sent += len(block)
                else:
                    data.sendall(listing)
            except OSError:
                pass
            data.close()
            reply(b"426 Connection closed; transfer aborted." if mode == "endless" else b"226 Done.")
        elif verb in (b"RETR", b"STOR") and mode.startswith("abort"):
            reply(b"150 Here it comes.")
            data = open_data()
            try:
                if verb == b"RETR":
                    data.sendall(b"the first few bytes")
                else:
                    while data.recv(65536):
                        pass
            except OSError:
                pass
            data.close()
            reply(b"%s Transfer aborted by the server." % mode[len("abort"):].encode())
            reply(b"226 Abort complete.")
        elif verb == b"AUTH":
            reply(b"502 No TLS here.")
        elif verb == b"NOOP":
            reply(b"200 OK.")
        elif verb == b"QUIT":
            reply(b"221 Bye.")
            break
        else:
            reply(b"502 Not implemented.")
    control.close()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "endless"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    listener.settimeout(0.2)
    listing = prepared_listing() if mode == "prepared" else ESCAPES_LISTING
    print(listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            control, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        serve(control, mode, listing)


if __name__ == "__main__":
    main()
