#!/usr/bin/env bash
# End to end: the real program in an X display (Xvfb) starts a Save As of a
# large file from a local pyftpdlib server that sends slowly, over a file
# that is already there; Escape cancels it. The server's log must show ABOR,
# the old file must be as it was with nothing left beside it, and a click on
# a tree node must list again on the same session (a new LIST after ABOR, no
# new USER). Screenshots of the running and the cancelled transfer are kept
# under BUILD/e2e-artifacts.
# Usage: cancel_save_as.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
program="$build/app/vondrel-ftp"
artifacts="$build/e2e-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
source "$(dirname "$0")/xdisplay.bash"

fail() {
  echo "FAIL: $*" >&2
  echo "--- server log" >&2; tail -n 60 "$work/server.log" >&2 || true
  echo "--- client output" >&2; cat "$work/client.log" >&2 || true
  exit 1
}

log_has() { grep -q -- "$1" "$work/server.log"; }
# The server's log after its first line that holds $1.
log_after() { sed -n "/$1/,\$p" "$work/server.log" | tail -n +2; }

start_xvfb

# The server: 2 GiB that take no disk (a sparse file), sent at 1 MiB/s, so the
# transfer is surely still running when Escape comes.
mkdir -p "$work/root/docs"
echo "notes" >"$work/root/docs/notes.txt"
truncate -s 2G "$work/root/big.bin"
/usr/bin/python3 - "$work/root" >"$work/server.log" 2>&1 <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer
config_logging(level=logging.DEBUG)
authorizer = DummyAuthorizer()
authorizer.add_user("demo", "secret", sys.argv[1], perm="elradfmwMT")
ThrottledDTPHandler.read_limit = ThrottledDTPHandler.write_limit = 1024 * 1024
FTPHandler.authorizer = authorizer
FTPHandler.dtp_handler = ThrottledDTPHandler
FTPServer(("127.0.0.1", 0), FTPHandler).serve_forever(handle_exit=True)
PY
pids+=($!)
wait_for 30 log_has "starting FTP server on 127.0.0.1:" || fail "pyftpdlib did not start"
port=$(grep -o 'starting FTP server on 127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$')

# The client, in a working directory of its own; the saved login fills the
# connect dialog but for the password.
mkdir -p "$work/client"
target="$work/client/target.bin"
printf 'precious' >"$target"
start_connected_client "$port" secret

# The file list's first line is big.bin: select it with the mouse, then
# Save As from its context menu by keyboard.
# The menu bar's height is the theme's: the line is looked for below the strip.
first_line=""
for y in 70 75 80 85 90; do
  xdotool mousemove --window "$window" 300 "$y" click 1
  sleep 0.2
  xdotool key Menu
  sleep 0.3
  xdotool key Down Down Return
  if wait_for 5 has_window '^Save As$'; then first_line=$y; break; fi
  xdotool key Escape
done
[ -n "$first_line" ] || fail "Save As did not open from the file list"
wait_for 10 log_has "<- SIZE big.bin" || fail "no size question in the server's log"
dialog=$(find_window '^Save As$')
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 20 "$target"
xdotool key Return
# The dialog asks before replacing the file that is there.
sleep 0.5
xdotool key y
# The file there is shorter and the server resumes: the program asks whether
# to resume; Overwrite, the first button, has the focus.
wait_for 10 has_window '^File exists$' || fail "no question about the shorter file"
xdotool windowfocus --sync "$(find_window '^File exists$')"
xdotool key space

wait_for 30 log_has "<- RETR big.bin" || fail "the download did not start"
sleep 3.5
import -display "$DISPLAY" -window "$window" "$artifacts/cancel-running.png" || fail "no screenshot"

xdotool windowfocus --sync "$window"
xdotool key Escape
wait_for 30 log_has "<- ABOR" || fail "Escape sent no ABOR"
wait_for 30 log_has "<- NOOP" || fail "the session was not brought back in step"
sleep 0.5
import -display "$DISPLAY" -window "$window" "$artifacts/cancel-aborted.png" || fail "no screenshot"

# The file that was there stays, and nothing is left beside it.
[ "$(cat "$target")" = "precious" ] || fail "the old file changed: $(head -c 40 "$target" | od -c | head -n 3)"
leftovers=$(cd "$work/client" && ls -A | grep -v -x -e Login.ini -e target.bin || true)
[ -z "$leftovers" ] || fail "left beside the file: $leftovers"
kill -0 "$client" 2>/dev/null || fail "the program ended"

# The same session lists again: click the tree's first node (docs).
xdotool mousemove --window "$window" 30 "$first_line" click 1
wait_for 30 sh -c "sed -n '/<- ABOR/,\$p' '$work/server.log' | grep -q -- '<- LIST'" ||
  fail "no listing after the cancel"
wait_for 30 sh -c "sed -n '/<- ABOR/,\$p' '$work/server.log' | grep -q -- '226 Transfer complete'" ||
  fail "the listing after the cancel did not complete"
if log_after "<- ABOR" | grep -q -- "<- USER"; then fail "the program logged in again"; fi
[ "$(grep -c -- "<- USER" "$work/server.log")" -eq 1 ] || fail "more than one login"

# Exit by the menu.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+f
xdotool key x
client_ended() { ! kill -0 "$client" 2>/dev/null; }
wait_for 30 client_ended || fail "the program did not end on File, Exit"
wait "$client" || fail "the program ended with status $?"
echo "PASS"
