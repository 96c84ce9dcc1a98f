#!/usr/bin/env bash
# cmake --install puts the programs, the desktop entry, the icons, the
# AppStream metadata, the man pages and the bash completion where a desktop
# and a shell find them, and the installed program carries its version record.
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
program=$prefix/bin/vondrel-ftp
entry=$prefix/share/applications/vondrel-ftp.desktop
icon=$prefix/share/icons/hicolor/32x32/apps/vondrel-ftp.png
[ -x "$program" ] || fail "no program at $program"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$icon" ] || fail "no icon at $icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/vondrel-ftp.svg" ] || fail "no scalable icon"
for size in 16 22 24 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/vondrel-ftp.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x$size" ] || fail "no $size by $size icon"
done
if [ -x "$build/tool/vondrel-transfer" ]; then
  [ -x "$prefix/bin/vondrel-transfer" ] || fail "no vondrel-transfer"
  # Its sites commands load their module from where it was installed, not from the build.
  XDG_CONFIG_HOME="$prefix/config" "$prefix/bin/vondrel-transfer" sites list \
    || fail "the installed vondrel-transfer cannot run sites list"
fi
for f in share/man/man1/vondrel-ftp.1.gz share/man/man1/vondrel-transfer.1.gz \
         share/bash-completion/completions/vondrel-transfer share/metainfo/org.example.vondrel.ftpclient.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "no $f"
done

desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Exec=vondrel-ftp' "$entry" || fail "desktop entry does not start vondrel-ftp"
grep -qx 'Icon=vondrel-ftp' "$entry" || fail "desktop entry does not name the icon"

[ "$(identify -format '%wx%h' "$icon")" = 32x32 ] || fail "icon is not 32 by 32"
colours=$(identify -format '%k' "$icon")
[ "$colours" -le 16 ] || fail "icon has $colours colours, more than 16"

# The version record: owner Vondrel, file version 1.0.3.4 (words 0x00010000, 0x00030004).
notes=$(readelf -n "$program")
grep -q 'Vondrel' <<<"$notes" || fail "program carries no version record"
grep -q 'bd 04 ef fe 00 00 01 00 00 00 01 00 04 00 03 00' <<<"$notes" \
  || fail "version record does not read 1.0.3.4"
