#!/usr/bin/env python3
"""Writes the seed files of fuzz_version: small ELF files (64- and 32-bit,
little-endian) whose note sections hold the program's version record, as
VersionRecord.h lays it out, beside other notes and none.

Usage: make_version_elf.py OUTPUT_DIR
"""
import struct
import sys
from pathlib import Path

SHT_NOTE, SHT_STRTAB = 7, 3
SIGNATURE, LAYOUT = 0xFEEF04BD, 0x00010000


def note(name: bytes, kind: int, desc: bytes) -> bytes:
    def pad(b: bytes) -> bytes:
        return b + b"\0" * (-len(b) % 4)
    return struct.pack("<III", len(name), len(desc), kind) + pad(name) + pad(desc)


def version_note(major, minor, release, build) -> bytes:
    ms, ls = (major << 16) | minor, (release << 16) | build
    return note(b"Vondrel\0", 1, struct.pack("<6I", SIGNATURE, LAYOUT, ms, ls, ms, ls))


def elf(notes: bytes, wide: bool) -> bytes:
    """An ELF file of one note section (and the section-name table)."""
    names = b"\0.note.vondrel.version\0.shstrtab\0"
    ehsize, shsize = (64, 64) if wide else (52, 40)
    notes_at = ehsize
    names_at = notes_at + len(notes)
    sh_at = names_at + len(names)
    sh_at += -sh_at % 8
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1, 1]) + b"\0" * 9
    if wide:
        header = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0, 0, sh_at, 0,
                                     ehsize, 0, 0, shsize, 3, 2)
        section = lambda name, kind, at, size: struct.pack(
            "<IIQQQQIIQQ", name, kind, 0, 0, at, size, 0, 0, 4, 0)
    else:
        header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, 0, 0, sh_at, 0,
                                     ehsize, 0, 0, shsize, 3, 2)
        section = lambda name, kind, at, size: struct.pack(
            "<IIIIIIIIII", name, kind, 0, 0, at, size, 0, 0, 4, 0)
    body = header + notes + names
    body += b"\0" * (sh_at - len(body))
    return (body + b"\0" * shsize + section(1, SHT_NOTE, notes_at, len(notes))
            + section(23, SHT_STRTAB, names_at, len(names)))


def main() -> None:
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    build_id = note(b"GNU\0", 3, bytes(range(20)))
    files = {
        "elf64-version-1.0.3.4": elf(version_note(1, 0, 3, 4), True),
        "elf32-version-2.10.0.7": elf(version_note(2, 10, 0, 7), False),
        "elf64-build-id-then-version": elf(build_id + version_note(65535, 1, 2, 3), True),
        "elf64-build-id-only": elf(build_id, True),
    }
    files["elf64-truncated"] = files["elf64-version-1.0.3.4"][:100]
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
