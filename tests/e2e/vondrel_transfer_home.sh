#!/usr/bin/env bash
# "~" without HOME: with HOME unset (and XDG_CONFIG_HOME unset), the tool
# takes "~" as the account's home folder for everything: the program's own
# known_hosts and sites.json in ~/.config/vondrel-ftp, and ~/.ssh. The
# account's home folder is made a temporary one in a user and mount namespace
# of the test's own (a password database bound over /etc/passwd), which
# works as root and as a normal user; where namespaces cannot be made the
# test is skipped (77).
set -euo pipefail
build=$(cd "$1" && pwd)
sshd=$build/tests/test_sshd
tool=$build/tool/vondrel-transfer
[ -x "$sshd" ] && [ -x "$tool" ] || { echo "build test_sshd and vondrel-transfer first"; exit 1; }
unshare --user --map-root-user --mount true 2>/dev/null || { echo "no user namespaces here: skipped"; exit 77; }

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
for _ in $(seq 300); do grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break; sleep 0.1; done
grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
. "$work/sshd"
unset SSH_AUTH_SOCK VONDREL_PASSWORD

# The account's home folder in the namespace, where the account is uid 0.
account=$work/account
mkdir -p "$account/.config/vondrel-ftp"
printf 'root:x:0:0:root:%s:/bin/sh\n' "$account" >"$work/passwd"
XDG_CONFIG_HOME=$account/.config "$tool" sites add athome "sftp://$SSHD_ADDRESS:$SSHD_PORT" --user "$SSHD_USER" \
  --identity "$SSHD_KEY" || fail "sites add"
(umask 077 && echo "$SSHD_KNOWN_HOSTS_LINE" >"$account/.config/vondrel-ftp/known_hosts")
echo hello >"$SSHD_ROOT/home.txt"
# Runs the tool with HOME and XDG_CONFIG_HOME unset (or HOME empty), the account's home folder being $account.
in_account() {
  unshare --user --map-root-user --mount sh -c 'mount --bind "$1" /etc/passwd && shift && exec "$@"' sh \
    "$work/passwd" "$@"
}
for home in unset empty; do
  if [ "$home" = unset ]; then run=(env -u HOME -u XDG_CONFIG_HOME "$tool"); else run=(env -u XDG_CONFIG_HOME HOME= "$tool"); fi
  # The sites file of the account's configuration folder.
  in_account "${run[@]}" sites list >"$work/list" 2>"$work/err" || fail "HOME $home: sites list: $(cat "$work/err")"
  grep -q "^athome	" "$work/list" || fail "HOME $home: the account's sites.json was not read: $(cat "$work/list")"
  # Its own known_hosts trusts the host key.
  in_account "${run[@]}" --site athome list "$SSHD_ROOT" >"$work/out" 2>"$work/err" ||
    fail "HOME $home: the account's own known_hosts was not read: $(cat "$work/err")"
  grep -q ' home.txt$' "$work/out" || fail "HOME $home: the listing: $(cat "$work/out")"
done
# And OpenSSH's ~/.ssh/known_hosts of the account's home folder.
rm "$account/.config/vondrel-ftp/known_hosts"
mkdir -m 700 "$account/.ssh"
echo "$SSHD_KNOWN_HOSTS_LINE" >"$account/.ssh/known_hosts"
in_account env -u HOME -u XDG_CONFIG_HOME "$tool" --site athome list "$SSHD_ROOT" >/dev/null 2>"$work/err" ||
  fail "the account's ~/.ssh/known_hosts was not read: $(cat "$work/err")"
echo "vondrel-transfer without HOME: ok"
