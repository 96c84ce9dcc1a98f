#!/usr/bin/env bash
# The test sshd for scripts (tests/test_sshd) with OpenSSH's sftp: a download
# and an upload byte for byte, a password log-in where one is possible, and
# nothing left behind when it is stopped.
set -euo pipefail
build=$(cd "$1" && pwd)
sshd=$build/tests/test_sshd
[ -x "$sshd" ] || { echo "no $sshd: build it first"; exit 1; }

work=$(mktemp -d)
sshd_pid=""
stop_sshd() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  sshd_pid=""
}
cleanup() { stop_sshd; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts test_sshd with the given options and reads what it prints; 77 when it says it cannot.
start_sshd() {
  rm -f "$work/sshd"
  "$sshd" "$@" >"$work/sshd" 2>"$work/sshd.err" &
  sshd_pid=$!
  for _ in $(seq 300); do
    grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break
    kill -0 "$sshd_pid" 2>/dev/null || { wait "$sshd_pid" && status=0 || status=$?; sshd_pid=""; return "$status"; }
    sleep 0.1
  done
  grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
  . "$work/sshd"
  echo "$SSHD_KNOWN_HOSTS_LINE" >"$work/known_hosts"
}

sftp_batch() {
  sftp -F /dev/null -P "$SSHD_PORT" -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o StrictHostKeyChecking=yes "$@" -b - "$SSHD_USER@$SSHD_ADDRESS"
}

start_sshd
head -c 1000000 /dev/urandom >"$work/local.bin"
cp "$work/local.bin" "$SSHD_ROOT/remote.bin"
printf 'get remote.bin %s/got.bin\nput %s/local.bin up.bin\n' "$work" "$work" |
  sftp_batch -o BatchMode=yes -o IdentitiesOnly=yes -i "$SSHD_KEY" >"$work/out" 2>&1 || fail "sftp: $(cat "$work/out")"
cmp "$work/local.bin" "$work/got.bin" || fail "the download differs"
cmp "$work/local.bin" "$SSHD_ROOT/up.bin" || fail "the upload differs"
grep -q "Accepted publickey for $SSHD_USER" "$SSHD_LOG" || fail "no accepted key in the log"
folder=$(dirname "$SSHD_ROOT")
stop_sshd
[ ! -e "$folder" ] || fail "$folder is left behind"

status=0
start_sshd --password 'pass word' || status=$?
if [ "$status" = 77 ]; then
  echo "password log-in not tried: $(cat "$work/sshd.err")"
elif [ "$status" = 0 ]; then
  printf '#!/bin/sh\necho "pass word"\n' >"$work/askpass"
  chmod 700 "$work/askpass"
  # (sftp -b allows no password: ssh itself logs in.)
  SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=:0 \
    ssh -F /dev/null -p "$SSHD_PORT" -o UserKnownHostsFile="$work/known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o StrictHostKeyChecking=yes -o PreferredAuthentications=password -o PubkeyAuthentication=no \
    "$SSHD_USER@$SSHD_ADDRESS" true </dev/null >"$work/out" 2>&1 || fail "ssh with a password: $(cat "$work/out")"
  grep -q "Accepted password for $SSHD_USER" "$SSHD_LOG" || fail "no accepted password in the log"
  stop_sshd
else
  fail "test_sshd --password: $(cat "$work/sshd.err")"
fi
echo "test_sshd: all cases passed"
