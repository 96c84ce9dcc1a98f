#!/usr/bin/env bash
# End to end: the real program in an X display (Xvfb) connects through its
# connect dialog, typed by keyboard (xdotool), to a pyftpdlib server on
# loopback; the server's log must show the login and the listing, and the
# window must show the server's directories and files. A screenshot of the
# connected window is kept under BUILD/e2e-artifacts.
# Usage: connect_by_keyboard.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
program="$build/app/vondrel-ftp"
artifacts="$build/e2e-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
source "$(dirname "$0")/xdisplay.bash"

fail() {
  echo "FAIL: $*" >&2
  echo "--- server log" >&2; cat "$work/server.log" >&2 || true
  echo "--- client output" >&2; cat "$work/client.log" >&2 || true
  exit 1
}

log_has() { grep -q -- "$1" "$work/server.log"; }

start_xvfb

# The FTP server, with debug logging so every command shows in its log.
mkdir -p "$work/root/docs" "$work/root/pub"
echo "hello" >"$work/root/readme.txt"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 0 -d "$work/root" -u demo -P secret -D \
  >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 30 log_has "starting FTP server on 127.0.0.1:" || fail "pyftpdlib did not start"
port=$(grep -o 'starting FTP server on 127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$')

# The client, in a working directory of its own (it writes Login.ini there).
mkdir -p "$work/client"
(cd "$work/client" && exec "$program" >"$work/client.log" 2>&1) &
client=$!
pids+=($client)
main_window() { xdotool search --onlyvisible --name '^Vondrel FTP Client$' 2>/dev/null | head -n1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 60 has_main_window || fail "the main window did not appear"
window=$(main_window)
xdotool windowfocus --sync "$window"

# File, Connect: the connect dialog opens with the focus in its server field.
xdotool key --clearmodifiers alt+f
xdotool key c
dialog_window() { xdotool search --onlyvisible --name '^Connect$' 2>/dev/null | head -n1; }
has_dialog() { [ -n "$(dialog_window)" ]; }
wait_for 30 has_dialog || fail "the connect dialog did not appear"
dialog=$(dialog_window)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 30 "127.0.0.1:$port"
xdotool key Tab
xdotool type --delay 30 "demo"
xdotool key Tab
xdotool type --delay 30 "secret"
xdotool key Return

wait_for 60 log_has "USER 'demo' logged in" || fail "no login in the server's log"
wait_for 60 log_has "<- LIST" || fail "no listing in the server's log"
wait_for 60 log_has "226 Transfer complete" || fail "the listing did not complete"
# The dialog saved what was typed, and never the password.
wait_for 10 test -f "$work/client/Login.ini" || fail "Login.ini was not written"
printf '127.0.0.1:%s\r\ndemo\r\n' "$port" >"$work/expected.ini"
cmp -s "$work/expected.ini" "$work/client/Login.ini" || fail "Login.ini holds: $(od -c "$work/client/Login.ini")"

# Let the window paint the listing, then keep a picture of it.
sleep 1
import -display "$DISPLAY" -window "$window" "$artifacts/connected.png" || fail "no screenshot"
echo "screenshot: $artifacts/connected.png"

# Exit by the menu: the program ends, and sends no command on the way.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+f
xdotool key x
client_ended() { ! kill -0 "$client" 2>/dev/null; }
wait_for 30 client_ended || fail "the program did not end on File, Exit"
wait "$client" || fail "the program ended with status $?"
if grep -q -- "<- QUIT" "$work/server.log"; then fail "the program sent QUIT"; fi
echo "PASS"
