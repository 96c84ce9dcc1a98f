#!/usr/bin/env bash
# The command-line tool against a real server (pyftpdlib): list, get and put
# in every mode byte for byte (over IPv4, and over IPv6 where ::1 exists),
# its last line, and its errors.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/vondrel-transfer
[ -x "$tool" ] || { echo "no $tool: build it first"; exit 1; }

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
for mode in "" --active --passive; do
  "$tool" $mode 127.0.0.1 "$port" tester get remote.bin "$work/got$mode.bin" 2>"$work/err"
  cmp "$work/local.bin" "$work/got$mode.bin" || fail "get $mode differs"
  grep -Eq '^bytes=100000 seconds=[0-9.]+ MBps=[0-9.]+$' <(tail -n1 "$work/err") || fail "get $mode: last line $(tail -n1 "$work/err")"

  "$tool" $mode 127.0.0.1 "$port" tester put "up$mode.bin" "$work/local.bin" 2>"$work/err"
  cmp "$work/local.bin" "$work/root/up$mode.bin" || fail "put $mode differs"

  "$tool" $mode 127.0.0.1 "$port" tester list "" >"$work/list" 2>"$work/err"
  grep -q ' remote.bin$' "$work/list" || fail "list $mode lacks remote.bin: $(cat "$work/list")"
done
# A listing that standard output cannot take fails with the reason.
set +e
"$tool" 127.0.0.1 "$port" tester list "" >/dev/full 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a listing into a full device exits $status"
grep -qF 'Cannot write the listing: No space left on device' "$work/err" || fail "full: $(cat "$work/err")"

# mirror: a folder with subfolders, byte for byte, in every mode; an entry
# whose name is not a plain file name is reported (exit 1), the rest arrives.
mkdir -p "$work/root/tree/sub/deeper" "$work/root/tree/empty"
head -c 70000 /dev/urandom >"$work/root/tree/a.bin"
head -c 1 /dev/urandom >"$work/root/tree/sub/b.bin"
: >"$work/root/tree/sub/deeper/zero.bin"
for mode in "" --active --passive; do
  "$tool" $mode 127.0.0.1 "$port" tester mirror tree "$work/mirror$mode" 2>"$work/err" || fail "mirror $mode: $(cat "$work/err")"
  diff -r "$work/root/tree" "$work/mirror$mode" || fail "mirror $mode differs"
  grep -Eq '^bytes=70001 seconds=[0-9.]+ MBps=[0-9.]+$' <(tail -n1 "$work/err") || fail "mirror $mode: $(cat "$work/err")"
done
"$tool" 127.0.0.1 "$port" tester mirror tree "$work/mirror" 2>"$work/err" || fail "mirror again: $(cat "$work/err")"
diff -r "$work/root/tree" "$work/mirror" || fail "mirror over an earlier mirror differs"
echo x >"$work/root/tree/sub/back\\slash"
set +e
"$tool" 127.0.0.1 "$port" tester mirror tree "$work/mirror-odd" 2>"$work/err"; status=$?
set -e
rm "$work/root/tree/sub/back\\slash"
[ "$status" -eq 1 ] || fail "an odd name in a mirror exits $status"
grep -qxF 'sub/back\slash: Not a plain file name; skipped.' "$work/err" || fail "mirror odd name: $(cat "$work/err")"
diff -r "$work/root/tree" "$work/mirror-odd" || fail "mirror with an odd name differs"

# Modification times: mirror keeps them (MLSD), --no-times leaves them; mirror-up sends them (MFMT).
touch -d '2021-06-15 10:20:30 UTC' "$work/root/tree/a.bin"
"$tool" 127.0.0.1 "$port" tester mirror tree "$work/timed" 2>"$work/err" || fail "mirror with times: $(cat "$work/err")"
[ "$(stat -c %Y "$work/timed/a.bin")" = 1623752430 ] || fail "mirror did not keep the time: $(stat -c %y "$work/timed/a.bin")"
"$tool" --no-times 127.0.0.1 "$port" tester mirror tree "$work/untimed" 2>"$work/err" || fail "mirror --no-times: $(cat "$work/err")"
[ "$(stat -c %Y "$work/untimed/a.bin")" != 1623752430 ] || fail "mirror --no-times kept the time"
mkdir -p "$work/up/inner"
echo one >"$work/up/one.txt"; echo two >"$work/up/inner/two.txt"
touch -d '2019-02-03 04:05:06 UTC' "$work/up/inner/two.txt"
mkdir "$work/root/target"
"$tool" 127.0.0.1 "$port" tester mirror-up "$work/up" target 2>"$work/err" || fail "mirror-up: $(cat "$work/err")"
diff -r "$work/up" "$work/root/target/up" || fail "mirror-up differs"
[ "$(stat -c %Y "$work/root/target/up/inner/two.txt")" = 1549166706 ] || fail "mirror-up did not keep the time"

# --parallel: the same folders through the transfer queue on connections of their own, times kept.
"$tool" --parallel 3 127.0.0.1 "$port" tester mirror tree "$work/parallel" 2>"$work/err" || fail "mirror --parallel: $(cat "$work/err")"
diff -r "$work/root/tree" "$work/parallel" || fail "mirror --parallel differs"
[ "$(stat -c %Y "$work/parallel/a.bin")" = 1623752430 ] || fail "mirror --parallel did not keep the time"
grep -Eq '^bytes=70001 seconds=[0-9.]+ MBps=[0-9.]+$' <(tail -n1 "$work/err") || fail "mirror --parallel: $(cat "$work/err")"
# --parallel writes each file as the serial mirror does: a link in a file's place (to a file
# outside the folder, or dangling) is replaced by the file, and nothing outside changes.
mkdir -p "$work/linked/sub" "$work/outside"
echo outside >"$work/outside/kept"
ln -s "$work/outside/kept" "$work/linked/a.bin"
ln -s "$work/outside/made" "$work/linked/sub/b.bin"
"$tool" --parallel 2 127.0.0.1 "$port" tester mirror tree "$work/linked" 2>"$work/err" ||
  fail "mirror --parallel onto links: $(cat "$work/err")"
[ "$(cat "$work/outside/kept")" = outside ] || fail "mirror --parallel wrote through a link to a file outside"
[ ! -e "$work/outside/made" ] || fail "mirror --parallel made a dangling link's target"
[ ! -L "$work/linked/a.bin" ] && [ ! -L "$work/linked/sub/b.bin" ] || fail "mirror --parallel left a link in place"
diff -r "$work/root/tree" "$work/linked" || fail "mirror --parallel onto links differs"
mkdir "$work/root/target-parallel"
"$tool" --parallel 3 127.0.0.1 "$port" tester mirror-up "$work/up" target-parallel 2>"$work/err" ||
  fail "mirror-up --parallel: $(cat "$work/err")"
diff -r "$work/up" "$work/root/target-parallel/up" || fail "mirror-up --parallel differs"
[ "$(stat -c %Y "$work/root/target-parallel/up/inner/two.txt")" = 1549166706 ] || fail "mirror-up --parallel did not keep the time"

# rename, chmod (one file, then a tree with --dir-mode), delete-folder.
"$tool" 127.0.0.1 "$port" tester rename target/up target/renamed 2>"$work/err" || fail "rename: $(cat "$work/err")"
[ -d "$work/root/target/renamed/inner" ] && [ ! -e "$work/root/target/up" ] || fail "rename did not rename"
"$tool" 127.0.0.1 "$port" tester chmod 600 target/renamed/one.txt 2>"$work/err" || fail "chmod: $(cat "$work/err")"
[ "$(stat -c %a "$work/root/target/renamed/one.txt")" = 600 ] || fail "chmod: $(stat -c %a "$work/root/target/renamed/one.txt")"
"$tool" --recursive --dir-mode 750 127.0.0.1 "$port" tester chmod 640 target/renamed 2>"$work/err" ||
  fail "chmod --recursive: $(cat "$work/err")"
[ "$(stat -c %a "$work/root/target/renamed/inner/two.txt")" = 640 ] || fail "chmod --recursive left a file"
[ "$(stat -c %a "$work/root/target/renamed/inner")" = 750 ] || fail "chmod --recursive left a folder"
[ "$(stat -c %a "$work/root/target/renamed")" = 750 ] || fail "chmod --recursive left the top folder"
"$tool" 127.0.0.1 "$port" tester delete-folder target/renamed 2>"$work/err" || fail "delete-folder: $(cat "$work/err")"
[ ! -e "$work/root/target/renamed" ] && [ -d "$work/root/target" ] || fail "delete-folder did not delete exactly the folder"
set +e
"$tool" 127.0.0.1 "$port" tester delete-folder missing 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "delete-folder of a missing folder exits $status"
grep -q '^missing: ' "$work/err" || fail "delete-folder missing: $(cat "$work/err")"

# The server's links are never walked through: pyftpdlib's MLSD shows them
# as their targets (type=dir, type=file), only its LIST shows the "l".
mkdir -p "$work/root/keep/inner" "$work/root/victim/sub"
echo k >"$work/root/keep/k.txt"; echo i >"$work/root/keep/inner/i.txt"; echo f >"$work/root/keep.txt"
echo v >"$work/root/victim/v.txt"; echo w >"$work/root/victim/sub/w.txt"
chmod 644 "$work/root/keep/k.txt" "$work/root/keep/inner/i.txt" "$work/root/keep.txt"
ln -s ../keep "$work/root/victim/dlink"; ln -s ../../keep.txt "$work/root/victim/sub/flink"
set +e
"$tool" --recursive 127.0.0.1 "$port" tester chmod 600 victim 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "chmod --recursive over links exits $status: $(cat "$work/err")"
grep -qxF 'dlink: A link; links are not followed.' "$work/err" || fail "chmod over links: $(cat "$work/err")"
[ "$(stat -c %a "$work/root/victim/v.txt")" = 600 ] || fail "chmod --recursive over links left a file"
for kept in keep/k.txt keep/inner/i.txt keep.txt; do
  [ "$(stat -c %a "$work/root/$kept")" = 644 ] || fail "chmod --recursive changed $kept through a link"
done
# A link named as the folder itself is refused whole.
refused_link() {
  set +e
  "$tool" "$@" 2>"$work/err"; status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$* exits $status: $(cat "$work/err")"
  grep -qF 'A link; links are not followed; nothing was done.' "$work/err" || fail "$*: $(cat "$work/err")"
}
refused_link 127.0.0.1 "$port" tester delete-folder victim/dlink
refused_link --recursive 127.0.0.1 "$port" tester chmod 600 /victim/dlink/
[ -L "$work/root/victim/dlink" ] && [ -f "$work/root/keep/k.txt" ] && [ -f "$work/root/keep/inner/i.txt" ] &&
  [ "$(stat -c %a "$work/root/keep/k.txt")" = 644 ] || fail "a walk of a link reached its target"
"$tool" 127.0.0.1 "$port" tester delete-folder victim 2>"$work/err" || fail "delete-folder over links: $(cat "$work/err")"
[ ! -e "$work/root/victim" ] || fail "delete-folder over links left the folder"
[ -f "$work/root/keep/k.txt" ] && [ -f "$work/root/keep/inner/i.txt" ] && [ -f "$work/root/keep.txt" ] ||
  fail "delete-folder deleted through a link"

# A folder whose name holds a double quote is worked on under its own name.
mkdir -p "$work/root/x" "$work/root/x\"y" "$work/quoted/\"q"
echo outside >"$work/root/x/f.txt"; echo inside >"$work/root/x\"y/f.txt"; chmod 644 "$work/root/x/f.txt"
echo up >"$work/quoted/\"q/f.txt"
"$tool" --recursive 127.0.0.1 "$port" tester chmod 600 'x"y' 2>"$work/err" || fail "chmod quoted: $(cat "$work/err")"
[ "$(stat -c %a "$work/root/x\"y/f.txt")" = 600 ] && [ "$(stat -c %a "$work/root/x/f.txt")" = 644 ] ||
  fail "chmod --recursive of a quoted name changed the wrong folder"
"$tool" --parallel 2 127.0.0.1 "$port" tester mirror-up "$work/quoted/\"q" x 2>"$work/err" ||
  fail "mirror-up quoted: $(cat "$work/err")"
[ "$(cat "$work/root/x/\"q/f.txt")" = up ] && [ "$(cat "$work/root/x/f.txt")" = outside ] ||
  fail "mirror-up --parallel of a quoted name wrote into the wrong folder"

# mirror-up into a folder that is missing makes it with its parents; one that
# cannot be made (a file is in its way) is reported with the server's reply.
for parallel in "" "--parallel 2"; do
  "$tool" $parallel 127.0.0.1 "$port" tester mirror-up "$work/up" "/made${parallel:+-p}/new/deeper" 2>"$work/err" ||
    fail "mirror-up $parallel into a missing folder: $(cat "$work/err")"
  diff -r "$work/up" "$work/root/made${parallel:+-p}/new/deeper/up" || fail "mirror-up $parallel into a missing folder differs"
done
set +e
"$tool" 127.0.0.1 "$port" tester mirror-up "$work/up" keep.txt/sub 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "mirror-up into a folder that cannot be made exits $status"
grep -qxF 'keep.txt: Cannot make the folder: File exists. Nothing was uploaded.' "$work/err" ||
  fail "mirror-up into a folder that cannot be made: $(cat "$work/err")"

# IPv6: a second server on ::1 serving the same directory (EPRT and EPSV).
if /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  /usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/root" tester secret ::1 >"$work/port6" &
  server6_pid=$!
  for _ in $(seq 300); do [ -s "$work/port6" ] && break; sleep 0.1; done
  port6=$(head -n1 "$work/port6")
  [ -n "$port6" ] || fail "pyftpdlib did not start on ::1"
  for mode in "" --passive; do
    "$tool" $mode ::1 "$port6" tester get remote.bin "$work/got6$mode.bin" 2>"$work/err"
    cmp "$work/local.bin" "$work/got6$mode.bin" || fail "get ::1 $mode differs"
    "$tool" $mode ::1 "$port6" tester put "up6$mode.bin" "$work/local.bin" 2>"$work/err"
    cmp "$work/local.bin" "$work/root/up6$mode.bin" || fail "put ::1 $mode differs"
    "$tool" $mode ::1 "$port6" tester list "" >"$work/list" 2>"$work/err"
    grep -q ' remote.bin$' "$work/list" || fail "list ::1 $mode lacks remote.bin: $(cat "$work/list")"
  done
  kill "$server6_pid" 2>/dev/null || true; wait "$server6_pid" 2>/dev/null || true
else
  echo "SKIP: no IPv6 loopback address (::1) here; the IPv6 cases did not run"
fi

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

# A hostile server: its text reaches the terminal escaped, and a listing line
# that never ends fails clearly instead of filling the memory.
start_hostile() {
  # Appending: the tool's standard error may join the server's transcript in the same file.
  /usr/bin/python3 "$here/../../bench/hostile_listing_server.py" "$1" 120 >>"$work/hport" &
  server_pid=$!
  for _ in $(seq 300); do [ -s "$work/hport" ] && break; sleep 0.1; done
  hport=$(head -n1 "$work/hport")
  [ -n "$hport" ] || fail "the hostile server did not start"
}
stop_hostile() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; server_pid=""; rm -f "$work/hport"; }
kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; server_pid=""
start_hostile escapes
"$tool" 127.0.0.1 "$hport" tester list "" >"$work/list" 2>"$work/err"
if grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/list" "$work/err"; then fail "raw control characters: $(cat -A "$work/list")"; fi
grep -qF 'title.txt' "$work/list" || fail "escapes: $(cat "$work/list")"
grep -qF '\x1b]0;owned\x07title.txt' "$work/list" || fail "escapes: $(cat -A "$work/list")"
grep -qF 'c1\xc2\x9bcsi.txt' "$work/list" || fail "C1 escapes: $(cat -A "$work/list")"
grep -qF 'café.txt' "$work/list" || fail "UTF-8 passes: $(cat -A "$work/list")"
set +e
"$tool" 127.0.0.1 "$hport" tester list "sub" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a refused listing exits $status"
grep -qF 'EIdProtocolReplyError: No such directory: \x1b[31mred\x1b[0m \x07bell.' "$work/err" || fail "refusal: $(cat -A "$work/err")"
if grep -q $'\x1b' "$work/err"; then fail "raw escape in the error: $(cat -A "$work/err")"; fi
stop_hostile
start_hostile endless
set +e
"$tool" 127.0.0.1 "$hport" tester list "" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "an endless listing line exits $status"
grep -qF 'EIdListingLineTooLong: The listing holds a line longer than 65536 bytes.' "$work/err" || fail "endless: $(cat "$work/err")"
stop_hostile

# A server that aborts a transfer itself (426 or 450, then 226): get fails and
# reports no success, the file that was there stays byte for byte and nothing
# is left beside it (or no file at all appears); put fails too.
for code in 426 450; do
  start_hostile "abort$code"
  for target in existing none; do
    dir="$work/abort$code-$target"
    mkdir "$dir"
    expected=""
    if [ "$target" = existing ]; then cp "$work/local.bin" "$dir/remote.bin"; expected=remote.bin; fi
    set +e
    "$tool" 127.0.0.1 "$hport" tester get remote.bin "$dir/remote.bin" 2>"$work/err"; status=$?
    set -e
    case="get, $code, target $target"
    [ "$status" -ne 0 ] || fail "$case: exit 0"
    grep -qxF "EIdServerAborted: The server aborted the transfer: Transfer aborted by the server." "$work/err" ||
      fail "$case: $(cat "$work/err")"
    if grep -q '^bytes=' "$work/err"; then fail "$case reports success: $(cat "$work/err")"; fi
    [ "$(ls -A "$dir")" = "$expected" ] || fail "$case leaves: $(ls -A "$dir")"
    if [ "$target" = existing ]; then cmp "$work/local.bin" "$dir/remote.bin" || fail "$case changed the file"; fi
  done
  set +e
  "$tool" 127.0.0.1 "$hport" tester put remote.bin "$work/local.bin" 2>"$work/err"; status=$?
  set -e
  [ "$status" -ne 0 ] || fail "put, $code: exit 0"
  grep -qxF "EIdServerAborted: The server aborted the transfer: Transfer aborted by the server." "$work/err" ||
    fail "put, $code: $(cat "$work/err")"
  if grep -q '^bytes=' "$work/err"; then fail "put, $code reports success: $(cat "$work/err")"; fi
  stop_hostile
done

# --tls auto with a server that refuses AUTH TLS: a warning, then the session
# goes on in plain FTP. The server's transcript and the tool's standard error
# share one file, each line written when it happened: the warning stands
# after AUTH TLS and before USER, so it came before the user name went out.
start_hostile escapes
"$tool" --tls auto 127.0.0.1 "$hport" tester list "" >"$work/list" 2>>"$work/hport" ||
  fail "tls auto, refused: $(cat "$work/hport")"
grep -qF 'plain.txt' "$work/list" || fail "tls auto, refused: $(cat "$work/list")"
line_of() { grep -n -m1 -xF "$1" "$work/hport" | cut -d: -f1; }
auth=$(line_of 'AUTH TLS')
warned=$(line_of 'warning: the server refused AUTH TLS; the session is not encrypted')
user=$(line_of 'USER tester')
[ -n "$auth" ] && [ -n "$warned" ] && [ -n "$user" ] && [ "$auth" -lt "$warned" ] && [ "$warned" -lt "$user" ] ||
  fail "tls auto, refused: the warning is not between AUTH TLS and USER: $(cat "$work/hport")"
stop_hostile
# Without --tls nothing asks for TLS, and nothing warns.
start_hostile escapes
"$tool" 127.0.0.1 "$hport" tester list "" >"$work/list" 2>>"$work/hport" || fail "plain: $(cat "$work/hport")"
if grep -qE '^AUTH|^warning' "$work/hport"; then fail "plain session: $(cat "$work/hport")"; fi
stop_hostile

# FTP over TLS (pyftpdlib's TLS handler) with a certificate made here: get and
# put in both modes; a certificate that does not verify is refused, a pinned
# fingerprint is trusted and a changed one refused.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.crt" -days 2 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>/dev/null
/usr/bin/python3 "$here/../support/pyftpd_server.py" "$work/root" tester secret 127.0.0.1 "$work/tls.crt" "$work/tls.key" \
  >"$work/tport" &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/tport" ] && break; sleep 0.1; done
tport=$(head -n1 "$work/tport")
[ -n "$tport" ] || fail "pyftpdlib with TLS did not start"
tls=(--tls explicit --ca-file "$work/tls.crt")
for mode in "" --passive; do
  "$tool" $mode "${tls[@]}" 127.0.0.1 "$tport" tester get remote.bin "$work/tgot$mode.bin" 2>"$work/err" ||
    fail "TLS get $mode: $(cat "$work/err")"
  cmp "$work/local.bin" "$work/tgot$mode.bin" || fail "TLS get $mode differs"
  "$tool" $mode "${tls[@]}" 127.0.0.1 "$tport" tester put "tup$mode.bin" "$work/local.bin" 2>"$work/err" ||
    fail "TLS put $mode: $(cat "$work/err")"
  cmp "$work/local.bin" "$work/root/tup$mode.bin" || fail "TLS put $mode differs"
done
set +e
"$tool" --tls explicit 127.0.0.1 "$tport" tester list "" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "an untrusted certificate exits $status"
grep -q "^EIdTLSCertificateRejected: The server's certificate is not trusted: " "$work/err" ||
  fail "untrusted: $(cat "$work/err")"
fingerprint=$(openssl x509 -in "$work/tls.crt" -noout -fingerprint -sha256 | sed 's/^.*=//')
"$tool" --tls explicit --fingerprint "$fingerprint" 127.0.0.1 "$tport" tester list "" >"$work/list" 2>"$work/err" ||
  fail "pinned fingerprint: $(cat "$work/err")"
grep -q ' remote.bin$' "$work/list" || fail "TLS list lacks remote.bin: $(cat "$work/list")"
if [ "${fingerprint:0:2}" = 00 ]; then changed="11${fingerprint:2}"; else changed="00${fingerprint:2}"; fi
set +e
"$tool" --tls explicit --ca-file "$work/tls.crt" --fingerprint "$changed" 127.0.0.1 "$tport" tester \
  list "" >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 1 ] || fail "a changed certificate exits $status"
grep -q "^EIdTLSCertificateRejected: The server's certificate is not the one expected; its fingerprint is $fingerprint" \
  "$work/err" || fail "changed: $(cat "$work/err")"
echo "vondrel-transfer: all cases passed"
