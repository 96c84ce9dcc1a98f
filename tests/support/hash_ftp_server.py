"""pyftpdlib with the checksum commands it lacks, for the engine's tests.

Usage: hash_ftp_server.py ROOT USER PASSWORD ADDRESS [OPTION]...
Serves ROOT as pyftpd_server.py does (prints its port on a line of its own
once it listens, runs until it is terminated), and:
  --hash LIST     FEAT lists "HASH LIST" (as "SHA-1;SHA-256*;MD5;CRC32": "*"
                  marks the current algorithm); "OPTS HASH NAME" chooses one
                  of the list (200), "HASH FILE" answers
                  "213 NAME 0-END HEX FILE" (draft-bryan-ftpext-hash)
  --x LIST        FEAT lists these of XSHA256, XSHA1, XMD5 and XCRC (as
                  "XMD5;XSHA256"), which answer "213 HEX"
  --refuse-opts   "OPTS HASH" is answered 501
  --range KIND    the HASH range ends at the file's size ("exclusive", the
                  default), at its last byte ("inclusive") or before it ("short")
  --malformed     the hex of every checksum is one digit short
  --lie           every checksum is of the file's bytes and one more byte
"""
import hashlib
import logging
import os
import sys
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer

ALGORITHMS = {"SHA-256": "XSHA256", "SHA-1": "XSHA1", "MD5": "XMD5", "CRC32": "XCRC"}


def checksum(algorithm, path, lie):
    with open(path, "rb") as f:
        data = f.read()
    if lie:
        data += b"x"
    if algorithm == "CRC32":
        return "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)
    return hashlib.new({"SHA-256": "sha256", "SHA-1": "sha1", "MD5": "md5"}[algorithm], data).hexdigest()


def make_handler(options):
    hash_list = options.get("--hash")
    offered = [name.rstrip("*") for name in hash_list.split(";")] if hash_list else []
    current = [name.rstrip("*") for name in hash_list.split(";") if name.endswith("*")] if hash_list else []
    plain = options["--x"].split(";") if options.get("--x") else []
    commands = {}
    for command in ["HASH"] + list(ALGORITHMS.values()):
        commands[command] = dict(perm="r", auth=True, arg=True, help="Syntax: %s <SP> file-name." % command)

    class HashHandler(FTPHandler):
        proto_cmds = dict(proto_cmds, **commands)

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self._hash = current[0] if current else (offered[0] if offered else None)
            if hash_list:
                self._extra_feats.append("HASH " + hash_list)
            self._extra_feats.extend(plain)

        def _value(self, algorithm, path):
            value = checksum(algorithm, path, "--lie" in options)
            return value[:-1] if "--malformed" in options else value

        def ftp_OPTS(self, line):
            words = line.split(" ")
            if words[0].upper() != "HASH":
                return super().ftp_OPTS(line)
            if "--refuse-opts" in options or len(words) != 2 or words[1].upper() not in offered:
                self.respond("501 Unknown algorithm.")
                return
            self._hash = words[1].upper()
            self.respond("200 " + self._hash)

        def ftp_HASH(self, path):
            if not hash_list or not self.fs.isfile(self.fs.realpath(path)):
                self.respond("550 Not a file.")
                return
            size = os.path.getsize(path)
            end = {"exclusive": size, "inclusive": max(size - 1, 0), "short": max(size - 2, 0)}[
                options.get("--range", "exclusive")]
            self.respond("213 %s 0-%d %s %s" % (self._hash, end, self._value(self._hash, path),
                                                 self.fs.fs2ftp(path)))

        def _plain(self, command, path):
            algorithm = [name for name, x in ALGORITHMS.items() if x == command][0]
            if command not in plain or not self.fs.isfile(self.fs.realpath(path)):
                self.respond("550 Not a file.")
                return
            self.respond("213 " + self._value(algorithm, path))

        def ftp_XSHA256(self, path):
            self._plain("XSHA256", path)

        def ftp_XSHA1(self, path):
            self._plain("XSHA1", path)

        def ftp_XMD5(self, path):
            self._plain("XMD5", path)

        def ftp_XCRC(self, path):
            self._plain("XCRC", path)

    return HashHandler


def main():
    root, user, password, address = sys.argv[1:5]
    options = {}
    words = sys.argv[5:]
    while words:
        word = words.pop(0)
        options[word] = words.pop(0) if word in ("--hash", "--x", "--range") else True
    logging.basicConfig(level=int(os.environ.get("PYFTPD_LOG", logging.WARNING)))
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = make_handler(options)
    handler.authorizer = authorizer
    server = FTPServer((address, 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
