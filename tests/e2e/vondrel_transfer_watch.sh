#!/usr/bin/env bash
# vondrel-transfer sync-up --watch against pyftpdlib and a test sshd: after
# the first run, local changes reach the server while the tool runs: a file
# written, one touched, one made, a new folder tree (made at once with its
# files), a folder renamed; a file and a folder deleted locally go from the
# server with --delete and stay without it; a link to a folder outside is
# never followed, and what changes in that folder never reaches the
# server; excluded entries stay local. SIGINT ends the tool, exit 0, each
# step printed as it completed.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/vondrel-transfer
sshd=$build/tests/test_sshd
[ -x "$tool" ] && [ -x "$sshd" ] || { echo "build vondrel-transfer and test_sshd first"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
watcher=
cleanup() {
  [ -n "$watcher" ] && kill -9 "$watcher" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($server): $*" >&2
  echo "--- output:" >&2; cat "$work/out" >&2 2>/dev/null || true
  echo "--- errors:" >&2; cat "$work/err" >&2 2>/dev/null || true
  exit 1
}
server=setup

# What a folder holds: each entry's kind and path and each file's digest, links and *.tmp left out.
snapshot() {
  (cd "$1" 2>/dev/null && find . -mindepth 1 ! -type l ! -name '*.tmp' -printf '%y %p\n' | LC_ALL=C sort &&
    find . -type f ! -name '*.tmp' -exec md5sum {} + | LC_ALL=C sort)
}
# Waits (at most 20 s) until the server's folder $2 holds what the local folder $1 holds.
await_alike() {
  for _ in $(seq 200); do
    [ "$(snapshot "$1")" = "$(snapshot "$2")" ] && return 0
    kill -0 "$watcher" 2>/dev/null || fail "the tool ended while watching"
    sleep 0.1
  done
  fail "$3: the server's folder differs: $(diff <(snapshot "$1") <(snapshot "$2"))"
}

# Watches the local folder $1 into the server folder $2 (on the local disk at $3) with the options after.
check_watch() {
  local local_dir=$1 remote=$2 remote_dir=$3
  shift 3
  local delete=0
  [ "${1:-}" = --delete ] && delete=1
  rm -rf "$local_dir" "$remote_dir" "$work/outside"
  mkdir -p "$local_dir/sub" "$local_dir/keep" "$work/outside"
  echo a >"$local_dir/a.txt"; echo b >"$local_dir/sub/b.txt"; echo k >"$local_dir/keep/k.txt"
  echo t >"$local_dir/touched.txt"; touch -t 202401010000 "$local_dir/touched.txt"
  echo gone >"$local_dir/gone.txt"; mkdir "$local_dir/old"; echo x >"$local_dir/old/x.txt"
  echo outside >"$work/outside/o.txt"

  "$tool" --watch "$@" --exclude '*.tmp' "${connect[@]}" sync-up "$local_dir" "$remote" >"$work/out" 2>"$work/err" &
  watcher=$!
  await_alike "$local_dir" "$remote_dir" "the first run"

  echo "a, longer now" >"$local_dir/a.txt"
  touch "$local_dir/touched.txt"
  echo new >"$local_dir/new.txt"
  mkdir -p "$local_dir/fresh/inner/most"
  echo f >"$local_dir/fresh/inner/most/f.txt"; echo g >"$local_dir/fresh/g.txt"
  mv "$local_dir/sub" "$local_dir/renamed"
  echo later >"$local_dir/renamed/later.txt"
  echo skip >"$local_dir/skip.tmp"
  ln -s "$work/outside" "$local_dir/outlink"
  rm "$local_dir/gone.txt"; rm -r "$local_dir/old"
  # What the server's folder must hold.
  local want=$local_dir
  if [ "$delete" = 1 ]; then
    await_alike "$local_dir" "$remote_dir" "after the changes"
    [ ! -e "$remote_dir/sub" ] || fail "the renamed folder's old name stayed"
  else
    # Nothing goes from the server: what was deleted or renamed locally stays there.
    want=$work/expected
    rm -rf "$want"; cp -r "$local_dir" "$want"
    echo gone >"$want/gone.txt"; mkdir "$want/old"; echo x >"$want/old/x.txt"
    cp -r "$local_dir/renamed" "$want/sub"; rm "$want/sub/later.txt"
    await_alike "$want" "$remote_dir" "after the changes, without --delete"
  fi
  [ "$(stat -c %Y "$remote_dir/touched.txt")" = "$(stat -c %Y "$local_dir/touched.txt")" ] ||
    fail "the touched file's time is not the server's"
  # A change in a folder that a link leads to never reaches the server.
  echo more >"$work/outside/more.txt"
  echo last >"$local_dir/keep/last.txt"
  [ "$want" = "$local_dir" ] || echo last >"$want/keep/last.txt"
  await_alike "$want" "$remote_dir" "the last change"
  [ ! -e "$remote_dir/outlink" ] && [ ! -e "$remote_dir/skip.tmp" ] || fail "a link or an excluded file went up"
  [ ! -e "$remote_dir/outlink/more.txt" ] && ! find "$remote_dir" -name more.txt | grep -q . ||
    fail "a change behind a link went up"

  kill -INT "$watcher"
  local status=0
  for _ in $(seq 100); do kill -0 "$watcher" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$watcher" 2>/dev/null && fail "SIGINT did not end the tool"
  wait "$watcher" || status=$?
  watcher=
  [ "$status" = 0 ] || fail "the tool exits $status after SIGINT"
  for line in "copy a.txt" "update a.txt" "update touched.txt" "copy new.txt" "copy fresh/inner/most/f.txt" \
    "copy renamed/later.txt" "copy keep/last.txt"; do
    grep -qxF "$line" "$work/out" || fail "not printed: $line"
  done
  if [ "$delete" = 1 ]; then
    grep -qxF "delete gone.txt" "$work/out" && grep -qxF "delete old/" "$work/out" || fail "the deletes not printed"
  else
    ! grep -q '^delete ' "$work/out" || fail "a delete without --delete"
  fi
  grep -q 'outlink' "$work/err" || fail "the link is not said"
}

# --- pyftpdlib -------------------------------------------------------------------------
server=pyftpdlib
mkdir "$work/py"
/usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/py" tester secret >"$work/py-port" &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/py-port" ] && break; sleep 0.1; done
[ -s "$work/py-port" ] || fail "pyftpdlib did not start"
export VONDREL_PASSWORD=secret
connect=(127.0.0.1 "$(head -n1 "$work/py-port")" tester)
check_watch "$work/local" /tree "$work/py/tree" --delete --parallel 2
check_watch "$work/local" /tree "$work/py/tree"

# The option's rules.
set +e
"$tool" --watch "${connect[@]}" sync-down /tree "$work/x" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" = 2 ] && grep -q -- '--watch goes with sync-up only' "$work/err" || fail "--watch with sync-down: $status"

# --- The test sshd ---------------------------------------------------------------------
server=sshd
"$sshd" >"$work/sshd" 2>"$work/sshd.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^SSHD_READY=1$' "$work/sshd" 2>/dev/null && break; sleep 0.1; done
grep -q '^SSHD_READY=1$' "$work/sshd" || fail "test_sshd did not start: $(cat "$work/sshd.err")"
. "$work/sshd"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset SSH_AUTH_SOCK VONDREL_PASSWORD
connect=(--identity "$SSHD_KEY" --fingerprint "$SSHD_HOST_KEY_FINGERPRINT" "sftp://$SSHD_USER@$SSHD_ADDRESS:$SSHD_PORT")
check_watch "$work/local" "$SSHD_ROOT/tree" "$SSHD_ROOT/tree" --delete
echo ok
