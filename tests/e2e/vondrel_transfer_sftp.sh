#!/usr/bin/env bash
# vondrel-transfer over SFTP against a test sshd: every verb byte for byte
# with names that hold spaces and UTF-8, a remote folder holding a link to a
# folder outside it (delete-folder and chmod --recursive leave the outside
# alone), --parallel, and host keys: unknown or changed exits 1 with the
# key's fingerprint and no log-in request reaches the server; --fingerprint
# and the known hosts (OpenSSH's and the program's own) trust it.
set -euo pipefail
build=$(cd "$1" && pwd)
sshd=$build/tests/test_sshd
tool=$build/tool/vondrel-transfer
[ -x "$sshd" ] && [ -x "$tool" ] || { echo "build test_sshd and vondrel-transfer first"; exit 1; }

work=$(mktemp -d)
sshd_pid=""
cleanup() {
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sshd" >"$work/sshd" 2>"$work/sshd.err" &
sshd_pid=$!
for _ in $(seq 300); do
  grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break
  sleep 0.1
done
grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
. "$work/sshd"

# A home of the test's own: its known hosts, no keys, no agent.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/.ssh"
unset SSH_AUTH_SOCK VONDREL_PASSWORD
url="sftp://$SSHD_USER@$SSHD_ADDRESS:$SSHD_PORT"
run() { "$tool" --identity "$SSHD_KEY" "$@"; }

# Unknown host key: exit 1, its fingerprint said, no log-in request sent.
set +e
run "$url" list >"$work/out" 2>"$work/err"
status=$?
set -e
[ "$status" = 1 ] || fail "an unknown host key gave exit $status"
grep -q "$SSHD_HOST_KEY_FINGERPRINT" "$work/err" || fail "the fingerprint is not on standard error: $(cat "$work/err")"
! grep -q "userauth-request" "$SSHD_LOG" || fail "a log-in request was sent before the key was trusted"

# --fingerprint trusts exactly that key; the known hosts trust it too.
run --fingerprint "$SSHD_HOST_KEY_FINGERPRINT" "$url" list >/dev/null 2>&1 || fail "--fingerprint did not trust the key"
# The program's own known hosts, in the window's configuration folder.
own=$XDG_CONFIG_HOME/vondrel-ftp/known_hosts
mkdir -p "${own%/*}"
(umask 077 && echo "$SSHD_KNOWN_HOSTS_LINE" >"$own")
run "$url" list >/dev/null 2>"$work/err" || fail "the program's own known hosts did not trust the key: $(cat "$work/err")"
rm "$own"
echo "$SSHD_KNOWN_HOSTS_LINE" >"$HOME/.ssh/known_hosts"

root=$SSHD_ROOT
name=$'caf\xc3\xa9 with space.bin'
head -c 1500000 /dev/urandom >"$work/$name"
run "$url" put "$root/$name" "$work/$name" 2>/dev/null || fail "put"
cmp "$work/$name" "$root/$name" || fail "the upload differs"
run "$url" get "$root/$name" "$work/got.bin" 2>/dev/null || fail "get"
cmp "$work/$name" "$work/got.bin" || fail "the download differs"
# SFTP computes no checksums: --verify says so once and fails nothing.
run --verify "$url" get "$root/$name" "$work/got.bin" 2>"$work/err" || fail "get --verify: $(cat "$work/err")"
[ "$(grep -c "nothing was verified" "$work/err")" = 1 ] || fail "get --verify: $(cat "$work/err")"
run "$url" list "$root" 2>/dev/null | grep -q "caf.* with space.bin" || fail "list does not show the file"
run "$url" rename "$root/$name" "$root/renamed.bin" 2>/dev/null || fail "rename"
[ -f "$root/renamed.bin" ] || fail "rename did not rename"
run "$url" chmod 600 "$root/renamed.bin" 2>/dev/null || fail "chmod"
[ "$(stat -c %a "$root/renamed.bin")" = 600 ] || fail "chmod did not change the mode"

# A tree with a link to a folder outside it.
mkdir -p "$root/tree/sub" "$work/outside"
echo alpha >"$root/tree/a.txt"
echo beta >"$root/tree/sub/b c.txt"
echo keep >"$work/outside/keep.txt"
chmod 644 "$work/outside/keep.txt"
ln -s "$work/outside" "$root/tree/sub/dlink"
for parallel in "" "--parallel 3"; do
  rm -rf "$work/down"
  set +e
  # shellcheck disable=SC2086
  run $parallel "$url" mirror "$root/tree" "$work/down" 2>"$work/err"
  status=$?
  set -e
  [ "$status" = 1 ] || fail "mirror $parallel gave exit $status (the link is reported)"
  grep -q "dlink: A link; links are not followed." "$work/err" || fail "mirror did not report the link: $(cat "$work/err")"
  cmp "$root/tree/sub/b c.txt" "$work/down/sub/b c.txt" || fail "mirror $parallel"
  [ ! -e "$work/down/sub/dlink" ] || fail "mirror followed the link"
done
run --parallel 2 "$url" mirror-up "$work/down" "$root/up/new" 2>/dev/null || fail "mirror-up"
cmp "$work/down/sub/b c.txt" "$root/up/new/down/sub/b c.txt" || fail "mirror-up differs"

set +e
run --recursive "$url" chmod 600 "$root/tree" 2>/dev/null
run "$url" delete-folder "$root/tree" 2>/dev/null
set -e
[ "$(stat -c %a "$work/outside/keep.txt")" = 644 ] || fail "chmod --recursive changed a file outside the folder"
[ -f "$work/outside/keep.txt" ] || fail "delete-folder deleted a file outside the folder"

# A changed host key: refused, no log-in request.
sed -i 's/ssh-ed25519 [A-Za-z0-9+\/=]*/ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBn7Jt7x9TzF5pXx1KfGCXwI7LPLyJXbIpvVRYtq2q7Q/' "$HOME/.ssh/known_hosts"
before=$(grep -c "userauth-request" "$SSHD_LOG" || true)
set +e
run "$url" list >/dev/null 2>"$work/err"
status=$?
set -e
[ "$status" = 1 ] || fail "a changed host key gave exit $status"
grep -q "CHANGED" "$work/err" || fail "a changed key is not said: $(cat "$work/err")"
[ "$(grep -c "userauth-request" "$SSHD_LOG" || true)" = "$before" ] || fail "a log-in request went to a changed key"
echo "ok"
