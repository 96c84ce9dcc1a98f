"""An SFTP server (protocol version 3) for the tests, with one misbehaviour at a time.

Usage: hostile_sftp_server.py MODE ROOT

Speaks SFTP on standard input and output, as an sshd Subsystem command does
("Subsystem sftp /usr/bin/python3 hostile_sftp_server.py MODE ROOT"), and
serves the real files below ROOT, which is also the folder that REALPATH "."
names (paths are the machine's own, as OpenSSH's sftp-server gives them).
Standard library only. MODE picks what it does wrong:

  normal         nothing: a correct server, to check the others against.
  names          every READDIR also lists names a client must not take as
                 they are: control characters (ESC, BEL, a line break), "/"
                 inside a name, "..", ".", "../escape", an absolute name, an
                 empty name, a name of 5000 bytes and bytes that are not
                 UTF-8. STAT, LSTAT and OPEN of a path ending in one of them
                 succeed (a file of "hostile\\n", or a folder for "." and
                 ".."), so a client that does not refuse them goes on to write.
  huge-length    the first reply to a READ or a READDIR has 0x7fffffff in its
                 length field, followed by a few bytes; then the server only
                 reads until the client goes away.
  long-data      the first READ reply carries twice the bytes asked for (the
                 packet's length is consistent: only the count is wrong).
  unknown-id     before its reply to the first READ or READDIR, the server
                 sends a reply whose id was never used; then the right reply.
  stop-mid-file  the first READ is answered with at most half of the file
                 (at least one byte), then the server exits.
  out-of-order   replies to READs and WRITEs that came together (pipelined)
                 go out in reverse order: legitimate, a client must match
                 replies by id.
  short-reads    a READ returns about two fifths of the bytes asked for
                 (at least one): legitimate, a client must ask again.
  status-text    every request but INIT, REALPATH, STAT, LSTAT and FSTAT
                 fails with SSH_FX_PERMISSION_DENIED and a message holding
                 control characters (ESC sequences, CR LF, BEL) and 64 KiB
                 of text.
  no-times       SETSTAT and FSETSTAT that set times fail with
                 SSH_FX_PERMISSION_DENIED "times are not kept here";
                 everything else works.

SYMLINK takes its two paths in OpenSSH's order (target first, then the link).
The server ends at the end of its input.
"""
import errno
import os
import select
import stat
import struct
import sys
import time

SSH_FXP_INIT, SSH_FXP_VERSION = 1, 2
SSH_FXP_OPEN, SSH_FXP_CLOSE, SSH_FXP_READ, SSH_FXP_WRITE = 3, 4, 5, 6
SSH_FXP_LSTAT, SSH_FXP_FSTAT, SSH_FXP_SETSTAT, SSH_FXP_FSETSTAT = 7, 8, 9, 10
SSH_FXP_OPENDIR, SSH_FXP_READDIR, SSH_FXP_REMOVE, SSH_FXP_MKDIR = 11, 12, 13, 14
SSH_FXP_RMDIR, SSH_FXP_REALPATH, SSH_FXP_STAT, SSH_FXP_RENAME = 15, 16, 17, 18
SSH_FXP_READLINK, SSH_FXP_SYMLINK = 19, 20
SSH_FXP_STATUS, SSH_FXP_HANDLE, SSH_FXP_DATA, SSH_FXP_NAME, SSH_FXP_ATTRS = 101, 102, 103, 104, 105
SSH_FXP_EXTENDED = 200

SSH_FX_OK, SSH_FX_EOF, SSH_FX_NO_SUCH_FILE, SSH_FX_PERMISSION_DENIED = 0, 1, 2, 3
SSH_FX_FAILURE, SSH_FX_BAD_MESSAGE, SSH_FX_OP_UNSUPPORTED = 4, 5, 8

ATTR_SIZE, ATTR_UIDGID, ATTR_PERMISSIONS, ATTR_ACMODTIME = 0x1, 0x2, 0x4, 0x8
ATTR_EXTENDED = 0x80000000

FXF_READ, FXF_WRITE, FXF_APPEND, FXF_CREAT, FXF_TRUNC, FXF_EXCL = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20

MODES = ("normal", "names", "huge-length", "long-data", "unknown-id", "stop-mid-file",
         "out-of-order", "short-reads", "status-text", "no-times")

HOSTILE_NAMES = [
    b"evil\x1b[31mred\x1b[0m.txt", b"bell\x07.txt", b"new\nline.txt", b"a/b.txt", b"..", b".",
    b"../escape.txt", b"/etc/hostile.txt", b"", b"x" * 5000, b"bad\xff\xfeutf8.txt",
]
HOSTILE_CONTENT = b"hostile\n"
HOSTILE_STATUS = (b"denied\x1b[2J\x1b[H\r\nroot@server:~# \x07" + b"A" * 65536 + b"\x1b]0;title\x07end")


class Packet:
    """Reads the fields of one request."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short packet")
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def string(self):
        return self.take(self.u32())

    def attrs(self):
        flags = self.u32()
        result = {}
        if flags & ATTR_SIZE:
            result["size"] = self.u64()
        if flags & ATTR_UIDGID:
            result["uid"], result["gid"] = self.u32(), self.u32()
        if flags & ATTR_PERMISSIONS:
            result["permissions"] = self.u32()
        if flags & ATTR_ACMODTIME:
            result["atime"], result["mtime"] = self.u32(), self.u32()
        if flags & ATTR_EXTENDED:
            for _ in range(self.u32()):
                self.string()
                self.string()
        return result


def u32(value):
    return struct.pack(">I", value)


def string(value):
    return u32(len(value)) + value


def encode_attrs(st):
    return (u32(ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME) + struct.pack(">Q", st.st_size) +
            u32(st.st_uid) + u32(st.st_gid) + u32(st.st_mode) + u32(int(st.st_atime) & 0xffffffff) +
            u32(int(st.st_mtime) & 0xffffffff))


def long_name(name, st):
    when = time.strftime("%b %d %H:%M", time.localtime(st.st_mtime))
    head = "%s %4d %-8d %-8d %8d %s " % (stat.filemode(st.st_mode), st.st_nlink, st.st_uid, st.st_gid,
                                         st.st_size, when)
    return head.encode() + name


class FakeStat:
    """The attributes of a name that exists only in the hostile listing."""

    def __init__(self, folder):
        self.st_mode = (stat.S_IFDIR | 0o755) if folder else (stat.S_IFREG | 0o644)
        self.st_size = 4096 if folder else len(HOSTILE_CONTENT)
        self.st_uid = self.st_gid = 0
        self.st_nlink = 1
        self.st_atime = self.st_mtime = 1700000000


def status_code(error):
    return {errno.ENOENT: SSH_FX_NO_SUCH_FILE, errno.ENOTDIR: SSH_FX_NO_SUCH_FILE,
            errno.EACCES: SSH_FX_PERMISSION_DENIED, errno.EPERM: SSH_FX_PERMISSION_DENIED}.get(
                error.errno, SSH_FX_FAILURE)


class Server:
    def __init__(self, mode, root):
        self.mode, self.root = mode, os.fsencode(os.path.abspath(root))
        self.handles, self.next_handle = {}, 0
        self.inbuf = b""
        self.held = []  # replies kept back to be sent in reverse (out-of-order)
        self.tricked = False  # the one-time misbehaviour has been done

    # --- input and output -------------------------------------------------

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(1, view):]

    def send(self, kind, request_id, body=b""):
        payload = bytes([kind]) + u32(request_id) + body
        self.write(u32(len(payload)) + payload)

    def reply(self, kind, request_id, body=b"", hold=False):
        if hold and self.mode == "out-of-order":
            self.held.append((kind, request_id, body))
        else:
            self.send(kind, request_id, body)

    def flush_held(self):
        for kind, request_id, body in reversed(self.held):
            self.send(kind, request_id, body)
        self.held = []

    def status(self, request_id, code, message=b"", hold=False):
        text = message or {SSH_FX_OK: b"Success", SSH_FX_EOF: b"End of file",
                           SSH_FX_NO_SUCH_FILE: b"No such file", SSH_FX_PERMISSION_DENIED: b"Permission denied",
                           SSH_FX_OP_UNSUPPORTED: b"Operation unsupported"}.get(code, b"Failure")
        self.reply(SSH_FXP_STATUS, request_id, u32(code) + string(text) + string(b"en"), hold)

    def read_packet(self, wait):
        """The next whole packet, or None when none came within wait seconds (None for ever)."""
        while len(self.inbuf) < 4 or len(self.inbuf) < 4 + struct.unpack(">I", self.inbuf[:4])[0]:
            if wait is not None and not select.select([0], [], [], wait)[0]:
                return None
            chunk = os.read(0, 262144)
            if not chunk:
                raise EOFError
            self.inbuf += chunk
        length = struct.unpack(">I", self.inbuf[:4])[0]
        data, self.inbuf = self.inbuf[4:4 + length], self.inbuf[4 + length:]
        return data

    def run(self):
        try:
            while True:
                # Replies held back go out once the client has sent all it had in flight.
                data = self.read_packet(0.05 if self.held else None)
                if data is None:
                    self.flush_held()
                    continue
                self.handle(Packet(data))
        except EOFError:
            self.flush_held()

    # --- paths and names ----------------------------------------------------

    def path(self, raw):
        return raw if raw.startswith(b"/") else os.path.join(self.root, raw)

    def hostile(self, raw):
        """The hostile name that raw ends in, or None (only in the names mode)."""
        if self.mode != "names":
            return None
        for name in HOSTILE_NAMES:
            if raw == name or raw.endswith(b"/" + name):
                return name
        return None

    def lstat_of(self, raw, follow):
        name = self.hostile(raw)
        if name is not None:
            return FakeStat(name in (b".", b".."))
        return os.stat(self.path(raw)) if follow else os.lstat(self.path(raw))

    def new_handle(self, value):
        self.next_handle += 1
        key = str(self.next_handle).encode()
        self.handles[key] = value
        return key

    # --- requests -------------------------------------------------------------

    def handle(self, packet):
        kind = packet.u8()
        if kind == SSH_FXP_INIT:
            self.send(SSH_FXP_VERSION, 3)  # the version stands where an id would
            return
        request_id = packet.u32()
        if kind not in (SSH_FXP_READ, SSH_FXP_WRITE):
            self.flush_held()
        if self.mode == "status-text" and kind not in (SSH_FXP_REALPATH, SSH_FXP_STAT, SSH_FXP_LSTAT,
                                                        SSH_FXP_FSTAT):
            self.status(request_id, SSH_FX_PERMISSION_DENIED, HOSTILE_STATUS)
            return
        if kind in (SSH_FXP_READ, SSH_FXP_READDIR) and not self.tricked:
            if self.mode == "huge-length":
                self.tricked = True
                self.write(u32(0x7fffffff) + bytes([SSH_FXP_DATA]) + u32(request_id) + u32(0x7ffffff0) + b"x" * 64)
                while True:  # only read until the client goes away
                    self.read_packet(None)
            if self.mode == "unknown-id":
                self.tricked = True
                self.status(request_id + 0x10000000 & 0xffffffff, SSH_FX_OK)
        method = self.METHODS.get(kind)
        if method is None:
            self.status(request_id, SSH_FX_OP_UNSUPPORTED)
            return
        try:
            method(self, request_id, packet)
        except OSError as error:
            self.status(request_id, status_code(error), os.strerror(error.errno).encode(),
                        hold=kind in (SSH_FXP_READ, SSH_FXP_WRITE))
        except (ValueError, KeyError):
            self.status(request_id, SSH_FX_BAD_MESSAGE if kind != SSH_FXP_CLOSE else SSH_FX_FAILURE)

    def do_realpath(self, request_id, packet):
        raw = packet.string()
        full = os.path.normpath(self.path(raw or b"."))
        self.reply(SSH_FXP_NAME, request_id, u32(1) + string(full) + string(full) + u32(0))

    def do_stat(self, request_id, packet, follow=True):
        st = self.lstat_of(packet.string(), follow)
        self.reply(SSH_FXP_ATTRS, request_id, encode_attrs(st))

    def do_lstat(self, request_id, packet):
        self.do_stat(request_id, packet, follow=False)

    def do_fstat(self, request_id, packet):
        entry = self.handles[packet.string()]
        st = FakeStat(False) if entry[0] == "fake" else os.fstat(entry[1])
        self.reply(SSH_FXP_ATTRS, request_id, encode_attrs(st))

    def do_open(self, request_id, packet):
        raw, pflags = packet.string(), packet.u32()
        attrs = packet.attrs()
        if self.hostile(raw) is not None:
            self.reply(SSH_FXP_HANDLE, request_id, string(self.new_handle(("fake", None))))
            return
        flags = os.O_RDWR if pflags & FXF_READ and pflags & FXF_WRITE else (
            os.O_WRONLY if pflags & FXF_WRITE else os.O_RDONLY)
        flags |= (os.O_CREAT if pflags & FXF_CREAT else 0) | (os.O_TRUNC if pflags & FXF_TRUNC else 0)
        flags |= (os.O_EXCL if pflags & FXF_EXCL else 0) | (os.O_APPEND if pflags & FXF_APPEND else 0)
        fd = os.open(self.path(raw), flags, attrs.get("permissions", 0o666) & 0o7777)
        self.reply(SSH_FXP_HANDLE, request_id, string(self.new_handle(("file", fd))))

    def do_close(self, request_id, packet):
        kind, value = self.handles.pop(packet.string())
        if kind == "file":
            os.close(value)
        self.status(request_id, SSH_FX_OK)

    def read_length(self, asked, offset, size):
        if self.mode == "short-reads":
            return max(1, asked * 2 // 5)
        if self.mode == "long-data" and not self.tricked:
            self.tricked = True
            return asked * 2
        if self.mode == "stop-mid-file":
            return max(1, min(asked, (size - offset) // 2))
        return asked

    def do_read(self, request_id, packet):
        kind, fd = self.handles[packet.string()]
        offset, asked = packet.u64(), packet.u32()
        if kind == "fake":
            data = HOSTILE_CONTENT[offset:offset + asked]
        else:
            size = os.fstat(fd).st_size
            data = os.pread(fd, self.read_length(asked, offset, size), offset)
        if not data:
            self.status(request_id, SSH_FX_EOF, hold=True)
            return
        self.reply(SSH_FXP_DATA, request_id, string(data), hold=True)
        if self.mode == "stop-mid-file":
            os._exit(0)

    def do_write(self, request_id, packet):
        kind, fd = self.handles[packet.string()]
        offset, data = packet.u64(), packet.string()
        if kind == "file":
            os.pwrite(fd, data, offset)
        self.status(request_id, SSH_FX_OK, hold=True)

    def do_opendir(self, request_id, packet):
        raw = packet.string()
        names = sorted(os.listdir(self.path(raw))) if self.hostile(raw) is None else []
        entries = [(name, os.lstat(os.path.join(self.path(raw), name))) for name in [b".", b".."] + names]
        if self.mode == "names":
            entries += [(name, FakeStat(name in (b".", b".."))) for name in HOSTILE_NAMES]
        self.reply(SSH_FXP_HANDLE, request_id, string(self.new_handle(("dir", entries))))

    def do_readdir(self, request_id, packet):
        entries = self.handles[packet.string()][1]
        if not entries:
            self.status(request_id, SSH_FX_EOF)
            return
        batch, entries[:] = entries[:50], entries[50:]
        body = u32(len(batch)) + b"".join(
            string(name) + string(long_name(name, st)) + encode_attrs(st) for name, st in batch)
        self.reply(SSH_FXP_NAME, request_id, body)

    def do_setstat(self, request_id, packet, target=None):
        target = self.path(packet.string()) if target is None else target
        attrs = packet.attrs()
        if "mtime" in attrs and self.mode == "no-times":
            self.status(request_id, SSH_FX_PERMISSION_DENIED, b"times are not kept here")
            return
        if "size" in attrs:
            os.truncate(target, attrs["size"])
        if "permissions" in attrs:
            os.chmod(target, attrs["permissions"] & 0o7777)
        if "mtime" in attrs:
            os.utime(target, (attrs["atime"], attrs["mtime"]))
        self.status(request_id, SSH_FX_OK)

    def do_fsetstat(self, request_id, packet):
        kind, fd = self.handles[packet.string()]
        if kind != "file":
            raise OSError(errno.EBADF, "bad handle")
        self.do_setstat(request_id, packet, target=fd)

    def do_remove(self, request_id, packet):
        os.unlink(self.path(packet.string()))
        self.status(request_id, SSH_FX_OK)

    def do_mkdir(self, request_id, packet):
        raw = packet.string()
        attrs = packet.attrs()
        os.mkdir(self.path(raw), attrs.get("permissions", 0o777) & 0o7777)
        self.status(request_id, SSH_FX_OK)

    def do_rmdir(self, request_id, packet):
        os.rmdir(self.path(packet.string()))
        self.status(request_id, SSH_FX_OK)

    def do_rename(self, request_id, packet):
        old, new = self.path(packet.string()), self.path(packet.string())
        if os.path.lexists(new):  # SFTP version 3 leaves an existing target alone
            self.status(request_id, SSH_FX_FAILURE, b"Target exists")
            return
        os.rename(old, new)
        self.status(request_id, SSH_FX_OK)

    def do_readlink(self, request_id, packet):
        target = os.readlink(self.path(packet.string()))
        self.reply(SSH_FXP_NAME, request_id, u32(1) + string(target) + string(target) + u32(0))

    def do_symlink(self, request_id, packet):
        target, link = packet.string(), packet.string()
        os.symlink(target, self.path(link))
        self.status(request_id, SSH_FX_OK)

    METHODS = {
        SSH_FXP_REALPATH: do_realpath, SSH_FXP_STAT: do_stat, SSH_FXP_LSTAT: do_lstat, SSH_FXP_FSTAT: do_fstat,
        SSH_FXP_OPEN: do_open, SSH_FXP_CLOSE: do_close, SSH_FXP_READ: do_read, SSH_FXP_WRITE: do_write,
        SSH_FXP_OPENDIR: do_opendir, SSH_FXP_READDIR: do_readdir, SSH_FXP_SETSTAT: do_setstat,
        SSH_FXP_FSETSTAT: do_fsetstat, SSH_FXP_REMOVE: do_remove, SSH_FXP_MKDIR: do_mkdir,
        SSH_FXP_RMDIR: do_rmdir, SSH_FXP_RENAME: do_rename, SSH_FXP_READLINK: do_readlink,
        SSH_FXP_SYMLINK: do_symlink,
    }


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MODES:
        sys.stderr.write("usage: hostile_sftp_server.py {%s} ROOT\n" % "|".join(MODES))
        return 2
    Server(sys.argv[1], sys.argv[2]).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
