#!/usr/bin/env bash
# End to end: the real program in an X display (Xvfb) downloads a folder of
# a few hundred files in nested subfolders from a local pyftpdlib server
# through the tree's context menu ("Download Folder..."); the local copy
# must equal the server's folder file for file. A screenshot of the result
# is kept under BUILD/e2e-artifacts.
# Usage: download_folder.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
program="$build/app/vondrel-ftp"
artifacts="$build/e2e-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
source "$(dirname "$0")/xdisplay.bash"

fail() {
  echo "FAIL: $*" >&2
  echo "--- server log" >&2; tail -n 40 "$work/server.log" >&2 || true
  echo "--- client output" >&2; cat "$work/client.log" >&2 || true
  exit 1
}

log_has() { grep -q -- "$1" "$work/server.log"; }
has_no_information() { ! has_window '^Information$'; }

start_xvfb

# The server's folder: 300 files of different sizes in three levels.
tree="$work/root/tree"
for top in 1 2 3; do
  for sub in a b; do
    mkdir -p "$tree/top$top/$sub"
    for n in $(seq 1 50); do
      head -c $(( (n * 997 + top * 131) % 20000 )) /dev/urandom >"$tree/top$top/$sub/file$n.bin"
    done
  done
done
[ "$(find "$tree" -type f | wc -l)" -eq 300 ] || fail "the server's folder was not made"

/usr/bin/python3 - "$work/root" >"$work/server.log" 2>&1 <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer
config_logging(level=logging.DEBUG)
authorizer = DummyAuthorizer()
authorizer.add_user("demo", "secret", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPServer(("127.0.0.1", 0), FTPHandler).serve_forever(handle_exit=True)
PY
pids+=($!)
wait_for 30 log_has "starting FTP server on 127.0.0.1:" || fail "pyftpdlib did not start"
port=$(grep -o 'starting FTP server on 127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$')

mkdir -p "$work/local"
# The default settings (the folder comes down through the transfer queue),
# whatever an earlier run left in the configuration folder.
rm -f "$XDG_CONFIG_HOME/vondrel-ftp/vondrel-ftp.conf" "$XDG_CONFIG_HOME/vondrel-ftp/queue.json"
start_connected_client "$port" secret

# The tree's only node is "tree": its context menu, then "Download Folder...".
# The menu bar's height is the theme's: the node is looked for below the strip.
found=""
for y in 70 75 80 85 90; do
  xdotool mousemove --window "$window" 30 "$y" click 3
  sleep 0.3
  xdotool key Down Return
  if wait_for 5 has_window '^Choose Folder$'; then found=$y; break; fi
  xdotool key Escape
done
[ -n "$found" ] || fail "Download Folder... did not open from the tree"
dialog=$(find_window '^Choose Folder$')
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 20 "$work/local"
xdotool key Return

wait_for 240 has_window '^Information$' || fail "no \"Download completed\" after the folder"
import -display "$DISPLAY" -window "$window" "$artifacts/download-folder.png" || true
diff -r "$tree" "$work/local/tree" >"$work/diff.txt" || fail "the local copy differs: $(head -n 20 "$work/diff.txt")"
[ "$(find "$work/local/tree" -type f | wc -l)" -eq 300 ] || fail "not 300 files"
# The box comes when the queue has run dry, from no key of the person's:
# it gets the focus before its Return.
xdotool windowfocus --sync "$(find_window '^Information$')"
xdotool key Return
wait_for 10 has_no_information || fail "the \"Download completed\" box did not close"

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+f
xdotool key x
client_ended() { ! kill -0 "$client" 2>/dev/null; }
wait_for 30 client_ended || fail "the program did not end on File, Exit"
wait "$client" || fail "the program ended with status $?"
echo "PASS"
