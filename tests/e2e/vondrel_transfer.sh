#!/usr/bin/env bash
# The command-line tool against a real server (pyftpdlib): list, get and put
# in both modes byte for byte, its last line, and its errors.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/vondrel-transfer
[ -x "$tool" ] || { echo "SKIP: no $tool (benchmarks not built)"; exit 0; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/root"
/usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/root" tester secret >"$work/port" &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || fail "pyftpdlib did not start"

head -c 100000 /dev/urandom >"$work/local.bin"
cp "$work/local.bin" "$work/root/remote.bin"
export VONDREL_PASSWORD=secret
for mode in "" --passive; do
  "$tool" $mode 127.0.0.1 "$port" tester get remote.bin "$work/got$mode.bin" 2>"$work/err"
  cmp "$work/local.bin" "$work/got$mode.bin" || fail "get $mode differs"
  grep -Eq '^bytes=100000 seconds=[0-9.]+ MBps=[0-9.]+$' <(tail -n1 "$work/err") || fail "get $mode: last line $(tail -n1 "$work/err")"

  "$tool" $mode 127.0.0.1 "$port" tester put "up$mode.bin" "$work/local.bin" 2>"$work/err"
  cmp "$work/local.bin" "$work/root/up$mode.bin" || fail "put $mode differs"

  "$tool" $mode 127.0.0.1 "$port" tester list "" >"$work/list" 2>"$work/err"
  grep -q ' remote.bin$' "$work/list" || fail "list $mode lacks remote.bin: $(cat "$work/list")"
done

# Errors: the class and the message, exit status 1.
set +e
"$tool" 127.0.0.1 "$port" tester get missing.bin "$work/x" 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a missing file exits $status"
grep -q '^EIdProtocolReplyError: ' "$work/err" || fail "missing file: $(cat "$work/err")"
set +e
VONDREL_PASSWORD=wrong "$tool" 127.0.0.1 "$port" tester list "" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a wrong password exits $status"
grep -q '^EIdProtocolReplyError: Authentication failed.' "$work/err" || fail "wrong password: $(cat "$work/err")"
set +e
"$tool" 127.0.0.1 "$port" tester put remote "$work/no-such-file" 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a missing local file exits $status"
grep -q '^EFOpenError: ' "$work/err" || fail "missing local file: $(cat "$work/err")"
echo "vondrel-transfer: all cases passed"
