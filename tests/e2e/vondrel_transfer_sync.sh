#!/usr/bin/env bash
# vondrel-transfer sync-down and sync-up against pyftpdlib, vsftpd (when
# running as root, which it needs) and a test sshd, in both directions: a
# tree with one case of each kind (new, changed size, newer, older, same,
# only on the target, excluded, a link on either side, a name with a quote
# and UTF-8, an empty folder, a subfolder) gives exactly the plan the rules
# say; --dry-run changes nothing; a real run prints the same lines, leaves
# the two trees alike, and a second --dry-run plans nothing; without
# --delete nothing is deleted; a missing target folder is made, a missing
# source folder fails with nothing made; on vsftpd a step that fails exits 1
# and a second run completes the plan.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/vondrel-transfer
sshd=$build/tests/test_sshd
[ -x "$tool" ] && [ -x "$sshd" ] || { echo "build vondrel-transfer and test_sshd first"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($server): $*" >&2; exit 1; }
server=setup

# --- The case tree ---------------------------------------------------------------------
old=202401010000  # the times of files that both sides hold
quoted=$'it\'s caf\xc3\xa9.txt'

# Fills the folders $1 (the source) and $2 (the target) with one case of each kind.
make_cases() {
  local src=$1 tgt=$2
  mkdir -p "$src/sub" "$src/empty" "$src/build" "$tgt/old" "$tgt/sub"
  echo new >"$src/new.txt"
  echo "$quoted" >"$src/$quoted"
  echo deep >"$src/sub/deep.txt"
  printf 'ten bytes\n' >"$src/size.txt"; printf 'five\n' >"$tgt/size.txt"
  touch -t "$old" "$src/size.txt" "$tgt/size.txt"
  echo newer-src >"$src/newer.txt"; echo newer-tgt >"$tgt/newer.txt"
  touch -t 202403100000 "$src/newer.txt"; touch -t "$old" "$tgt/newer.txt"
  # A target newer than its source, the same size: left alone and said.
  echo older >"$src/older.txt"; echo older >"$tgt/older.txt"
  touch -t "$old" "$src/older.txt"; touch -t 202406010000 "$tgt/older.txt"
  echo same >"$src/same.txt"; cp -p "$src/same.txt" "$tgt/same.txt"
  echo gone >"$tgt/gone.txt"
  echo x >"$tgt/old/x.txt"
  echo skip >"$src/skip.tmp"
  echo built >"$src/build/out.o"
  # Links on both sides: reported, never followed, never deleted.
  ln -s same.txt "$src/link"
  ln -s same.txt "$tgt/rlink"
  touch -h -t "$old" "$src/link" "$tgt/rlink"
}
excludes=(--exclude '*.tmp' --exclude 'build/')
# The plan of the case tree with --delete, sorted.
expected_plan() {
  printf '%s\n' "copy new.txt" "copy $quoted" "copy sub/deep.txt" "update size.txt" "update newer.txt" \
    "delete gone.txt" "delete old/x.txt" "delete old/" | LC_ALL=C sort
}

# What a folder holds: each entry's kind and path, and each file's digest, links and excluded entries left out.
snapshot() {
  (cd "$1" && find . -mindepth 1 ! -type l ! -name '*.tmp' ! -path './build' ! -path './build/*' -printf '%y %p\n' |
    LC_ALL=C sort && find . -type f ! -name '*.tmp' ! -path './build/*' -exec md5sum {} + | LC_ALL=C sort)
}
# The same with the modification times: what a dry run must leave as it was.
stamps() { (cd "$1" && find . -mindepth 1 -printf '%y %p %s %T@ %l\n' | LC_ALL=C sort); }

# Runs the tool; sets status, and its standard output and error in $work/out and $work/err.
sync_run() {
  set +e
  "$tool" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}

# sync-$1 (up or down) of the case tree between the local folder $2 and the
# remote folder $3 (the server's path), which $4 is on the local disk.
check_direction() {
  local direction=$1 local_dir=$2 remote=$3 remote_dir=$4 src tgt args
  rm -rf "$local_dir" "$local_dir-made" "$remote_dir"
  if [ "$direction" = up ]; then src=$local_dir tgt=$remote_dir; args=(sync-up "$local_dir" "$remote"); else
    src=$remote_dir tgt=$local_dir; args=(sync-down "$remote" "$local_dir"); fi
  make_cases "$src" "$tgt"
  own_remote "$remote_dir"

  # --dry-run: exactly the plan, nothing changed on either side.
  stamps "$src" >"$work/src-before"; stamps "$tgt" >"$work/tgt-before"
  sync_run --dry-run --delete "${excludes[@]}" "${connect[@]}" "${args[@]}"
  [ "$status" = 0 ] || fail "sync-$direction --dry-run exits $status: $(cat "$work/err")"
  LC_ALL=C sort "$work/out" | diff - <(expected_plan) || fail "sync-$direction --dry-run plan: $(cat "$work/out")"
  check_order "$work/out"
  # Where the server keeps no times, an upload leaves a newer copy: then a newer target is no remark.
  if [ "$server/$direction" = vsftpd/up ]; then
    grep -q 'cannot set modification times' "$work/err" || fail "sync-up: no word of the times: $(cat "$work/err")"
  else
    grep -q '^older\.txt: ' "$work/err" || fail "sync-$direction: the newer target is not said: $(cat "$work/err")"
  fi
  grep -q '^r\?link: ' "$work/err" || fail "sync-$direction: the link is not said: $(cat "$work/err")"
  stamps "$src" | diff "$work/src-before" - || fail "sync-$direction --dry-run changed the source"
  stamps "$tgt" | diff "$work/tgt-before" - || fail "sync-$direction --dry-run changed the target"

  # Without --delete: no delete planned.
  sync_run --dry-run "${excludes[@]}" "${connect[@]}" "${args[@]}"
  ! grep -q '^delete ' "$work/out" || fail "sync-$direction without --delete plans: $(cat "$work/out")"

  # The real run prints the same steps as they complete; then the trees are alike. None of
  # these servers computes checksums: --verify changes nothing then.
  sync_run --delete --parallel 3 --verify "${excludes[@]}" "${connect[@]}" "${args[@]}"
  [ "$status" = 0 ] || fail "sync-$direction exits $status: $(cat "$work/err")"
  LC_ALL=C sort "$work/out" | diff - <(expected_plan) || fail "sync-$direction printed: $(cat "$work/out")"
  check_order "$work/out"
  diff <(snapshot "$src") <(snapshot "$tgt") >/dev/null ||
    fail "sync-$direction: the trees differ: $(diff <(snapshot "$src") <(snapshot "$tgt"))"
  [ -d "$tgt/empty" ] || fail "sync-$direction did not make the empty folder"
  [ -L "$tgt/rlink" ] && [ ! -e "$tgt/link" ] && [ ! -e "$tgt/skip.tmp" ] && [ ! -e "$tgt/build" ] ||
    fail "sync-$direction touched a link or an excluded entry"
  [ "$(cat "$tgt/older.txt")" = older ] || fail "sync-$direction changed the newer target"

  # A second plan finds nothing to do, by time and by size; by checksum where the server has none, the same.
  for by in time size checksum; do
    sync_run --dry-run --delete --by "$by" "${excludes[@]}" "${connect[@]}" "${args[@]}"
    [ "$status" = 0 ] && [ ! -s "$work/out" ] || fail "sync-$direction --by $by plans again: $(cat "$work/out" "$work/err")"
  done
  [ "$(grep -c 'computes no checksums' "$work/err")" = 1 ] || fail "sync-$direction --by checksum: $(cat "$work/err")"

  # A missing target folder is made, with the folders above it.
  if [ "$direction" = up ]; then
    sync_run "${connect[@]}" sync-up "$local_dir" "$remote/made/here"; tgt=$remote_dir/made/here
  else
    sync_run "${connect[@]}" sync-down "$remote" "$local_dir-made/here"; tgt=$local_dir-made/here
  fi
  [ "$status" = 0 ] || fail "sync-$direction into a missing folder exits $status: $(cat "$work/err")"
  diff <(snapshot "$src") <(snapshot "$tgt") >/dev/null ||
    fail "sync-$direction into a missing folder: $(diff <(snapshot "$src") <(snapshot "$tgt"))"
}

# Copies and updates come before deletes, and a folder's files before the folder.
check_order() {
  local first_delete last_copy
  first_delete=$(grep -n '^delete ' "$1" | head -n1 | cut -d: -f1)
  last_copy=$(grep -nv '^delete ' "$1" | tail -n1 | cut -d: -f1)
  [ "$last_copy" -lt "$first_delete" ] || fail "a delete before a copy: $(cat "$1")"
  [ "$(grep -n '^delete old/x.txt$' "$1" | cut -d: -f1)" -lt "$(grep -n '^delete old/$' "$1" | cut -d: -f1)" ] ||
    fail "a folder deleted before its file: $(cat "$1")"
}

# --- pyftpdlib -------------------------------------------------------------------------
server=pyftpdlib
own_remote() { :; }
mkdir "$work/py"
/usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/py" tester secret >"$work/py-port" &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/py-port" ] && break; sleep 0.1; done
[ -s "$work/py-port" ] || fail "pyftpdlib did not start"
export VONDREL_PASSWORD=secret
connect=(127.0.0.1 "$(head -n1 "$work/py-port")" tester)
check_direction up "$work/local" /tree "$work/py/tree"
check_direction down "$work/local" /tree "$work/py/tree"
# A missing source folder: exit 1 with the reason, and nothing made on either side.
sync_run "${connect[@]}" sync-down /no-such "$work/never"
[ "$status" = 1 ] && [ ! -e "$work/never" ] || fail "sync-down of a missing folder: $status $(cat "$work/err")"
grep -q 'no-such' "$work/err" || fail "sync-down of a missing folder does not say so: $(cat "$work/err")"
sync_run "${connect[@]}" sync-up "$work/no-such" /never
[ "$status" = 1 ] && [ ! -e "$work/py/never" ] || fail "sync-up of a missing folder: $status $(cat "$work/err")"

# --- The test sshd ---------------------------------------------------------------------
server=sshd
"$sshd" >"$work/sshd" 2>"$work/sshd.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break; sleep 0.1; done
grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
. "$work/sshd"
(
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
  unset SSH_AUTH_SOCK VONDREL_PASSWORD
  connect=(--identity "$SSHD_KEY" --fingerprint "$SSHD_HOST_KEY_FINGERPRINT" "sftp://$SSHD_USER@$SSHD_ADDRESS:$SSHD_PORT")
  check_direction up "$work/local" "$SSHD_ROOT/tree" "$SSHD_ROOT/tree"
  check_direction down "$work/local" "$SSHD_ROOT/tree" "$SSHD_ROOT/tree"
)

# --- vsftpd ----------------------------------------------------------------------------
server=vsftpd
if [ "$(id -u)" != 0 ] || [ ! -x /usr/sbin/vsftpd ] || ! id ftp >/dev/null 2>&1; then
  echo "vsftpd needs root and an ftp user: its part is left out"
  echo ok
  exit 0
fi
# The anonymous user writes in folders that are its own; the root is not writable.
serve=$work/vsftpd
mkdir -p "$serve" /var/run/vsftpd/empty
own_remote() { chown -R ftp "$1"; }
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
anon_root=$serve
no_anon_password=YES
connect_from_port_20=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
dirmessage_enable=NO
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=vsftpd
ftp_username=ftp
seccomp_sandbox=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" &
pids+=($!)
for _ in $(seq 100); do
  if { exec 3<>/dev/tcp/127.0.0.1/"$port"; } 2>/dev/null; then
    read -r -t 5 greeting <&3 || true; exec 3<&-
    [[ ${greeting:-} == 220* ]] && break
  fi
  sleep 0.1
done
[[ ${greeting:-} == 220* ]] || fail "vsftpd did not start"
export VONDREL_PASSWORD=""
connect=(--passive 127.0.0.1 "$port" anonymous)
check_direction up "$work/local" /tree "$serve/tree"
check_direction down "$work/local" /tree "$serve/tree"

# A step that fails (a folder the anonymous user may not write) exits 1 with
# the path on standard error; the others are done, and a second run completes the plan.
rm -rf "$work/local" "$serve/tree"
mkdir -p "$work/local/locked" "$serve/tree/locked"
echo a >"$work/local/a.txt"; echo b >"$work/local/locked/b.txt"; echo c >"$work/local/c.txt"
chown ftp "$serve/tree"
sync_run "${connect[@]}" sync-up "$work/local" /tree
[ "$status" = 1 ] || fail "a failed upload exits $status"
grep -q '^locked/b\.txt: ' "$work/err" || fail "the failure is not said: $(cat "$work/err")"
LC_ALL=C sort "$work/out" | diff - <(printf '%s\n' "copy a.txt" "copy c.txt") || fail "after a failure: $(cat "$work/out")"
chown ftp "$serve/tree/locked"
sync_run --dry-run "${connect[@]}" sync-up "$work/local" /tree
[ "$(cat "$work/out")" = "copy locked/b.txt" ] || fail "the second plan: $(cat "$work/out")"
sync_run "${connect[@]}" sync-up "$work/local" /tree
[ "$status" = 0 ] && [ "$(cat "$work/out")" = "copy locked/b.txt" ] || fail "the second run: $(cat "$work/out" "$work/err")"
diff -r "$work/local" "$serve/tree" || fail "after the second run the trees differ"
echo ok
