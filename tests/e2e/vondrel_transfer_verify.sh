#!/usr/bin/env bash
# vondrel-transfer --verify against pyftpdlib with checksums
# (tests/support/hash_ftp_server.py): get, put, mirror and mirror-up, serial
# and with --parallel, pass where the checksums match, fail with both
# checksums where a lying server's differ, and against plain pyftpdlib (no
# checksums) pass with one line that nothing was verified.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/vondrel-transfer
[ -x "$tool" ] || { echo "no $tool: build it first"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export VONDREL_PASSWORD=pw

# Starts a server of SCRIPT on ROOT with the options after; sets port.
start() {
  local script=$1 root=$2
  shift 2
  mkdir -p "$root"
  rm -f "$work/port"
  /usr/bin/python3 "$here/../support/$script" "$root" tester pw 127.0.0.1 "$@" >"$work/port" &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(head -n1 "$work/port")
  [ -n "$port" ] || fail "$script did not start"
}
# Runs the tool against 127.0.0.1:$port; its status in $status, standard error in $work/err.
run() { status=0; "$tool" --passive "$@" >/dev/null 2>"$work/err" || status=$?; }
unverified() { grep -c "nothing was verified" "$work/err" || true; }

mkdir -p "$work/src/sub"
head -c 300000 /dev/urandom >"$work/src/a.bin"
head -c 1000 /dev/urandom >"$work/src/sub/b c.bin"

start hash_ftp_server.py "$work/good" --hash "SHA-1*;SHA-256;MD5"
url=ftp://tester@127.0.0.1:$port
for parallel in "" "--parallel 2"; do
  rm -rf "$work/good/up" "$work/down"
  run --verify $parallel "$url" mirror-up "$work/src" up
  [ "$status" = 0 ] && [ "$(unverified)" = 0 ] || fail "mirror-up --verify $parallel: $status, $(cat "$work/err")"
  run --verify $parallel "$url" mirror up/src "$work/down"
  [ "$status" = 0 ] && [ "$(unverified)" = 0 ] || fail "mirror --verify $parallel: $status, $(cat "$work/err")"
  diff -r "$work/src" "$work/down" || fail "mirror $parallel differs"
done
run --verify "$url" put one.bin "$work/src/a.bin"
[ "$status" = 0 ] && [ "$(unverified)" = 0 ] || fail "put --verify: $status, $(cat "$work/err")"
run --verify "$url" get one.bin "$work/one.bin"
[ "$status" = 0 ] && cmp "$work/src/a.bin" "$work/one.bin" || fail "get --verify: $status, $(cat "$work/err")"

# A server whose checksums are not of its files: every transfer fails, with both checksums.
start hash_ftp_server.py "$work/liar" --hash "SHA-256*" --lie
cp -r "$work/src" "$work/liar/"
url=ftp://tester@127.0.0.1:$port
local_sum=$(sha256sum "$work/src/a.bin" | cut -d' ' -f1)
run --verify "$url" get src/a.bin "$work/lied.bin"
[ "$status" = 1 ] || fail "get from a liar: exit $status"
grep -q "^EIdChecksumMismatch: The checksum does not match: the server's SHA-256 is [0-9a-f]\{64\}, the local file's is $local_sum\.$" \
  "$work/err" || fail "get from a liar: $(cat "$work/err")"
run --verify "$url" put up.bin "$work/src/a.bin"
[ "$status" = 1 ] && grep -q "does not match" "$work/err" || fail "put to a liar: $status, $(cat "$work/err")"
for parallel in "" "--parallel 2"; do
  rm -rf "$work/down"
  run --verify $parallel "$url" mirror src "$work/down"
  [ "$status" = 1 ] || fail "mirror from a liar $parallel: exit $status"
  [ "$(grep -c ": The checksum does not match: the server's SHA-256 is " "$work/err")" = 2 ] ||
    fail "mirror from a liar $parallel: $(cat "$work/err")"
done
# Without --verify nothing is asked.
run "$url" get src/a.bin "$work/lied.bin"
[ "$status" = 0 ] || fail "get without --verify: $(cat "$work/err")"

# No checksums: nothing failed, and said once.
start pyftpd_server.py "$work/plain"
cp -r "$work/src" "$work/plain/"
url=ftp://tester@127.0.0.1:$port
for parallel in "" "--parallel 2"; do
  rm -rf "$work/down"
  run --verify $parallel "$url" mirror src "$work/down"
  [ "$status" = 0 ] && [ "$(unverified)" = 1 ] || fail "mirror --verify $parallel, no checksums: $(cat "$work/err")"
done
run --verify "$url" get src/a.bin "$work/plain.bin"
[ "$status" = 0 ] && [ "$(unverified)" = 1 ] || fail "get --verify, no checksums: $(cat "$work/err")"
echo "vondrel-transfer --verify: ok"
