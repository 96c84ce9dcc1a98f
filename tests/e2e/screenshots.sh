#!/usr/bin/env bash
# Runs the real program under Xvfb against a local pyftpdlib server and keeps
# screenshots of the splash, the connect dialog, the main window connected to
# the server and the About box in BUILD_DIR/artifacts/screenshots, checking on
# each that it shows what it should.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
program=$build/app/vondrel-ftp
shots=$build/artifacts/screenshots
work=$(mktemp -d)
mkdir -p "$shots"
rm -f "$shots"/*.png

source "$(dirname "$0")/xdisplay.bash"
fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb

# The FTP server: pyftpdlib on a free loopback port, logging each command.
mkdir -p "$work/root/docs" "$work/root/pub"
printf 'Welcome to the demo server.\n' >"$work/root/readme.txt"
head -c 100000 /dev/zero >"$work/root/pub/data.bin"
printf 'notes\n' >"$work/root/docs/notes.txt"
/usr/bin/python3 - "$work/root" >"$work/port" 2>"$work/ftp.log" <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
authorizer = DummyAuthorizer()
authorizer.add_user("demo", "demo", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(handle_exit=True)
PY
pids+=($!)
wait_for 20 test -s "$work/port" || fail "FTP server did not start: $(cat "$work/ftp.log")"
port=$(head -n1 "$work/port")

# The saved login fills the connect dialog; it lives in the working directory.
printf '127.0.0.1:%s\r\ndemo\r\n' "$port" >"$work/Login.ini"

# Saves window $1 as $shots/$2.png once two captures in a row are the same.
shoot() {
  local window=$1 name=$2 previous="" current tries=100
  while :; do
    import -window "$window" "$work/shot.png" 2>/dev/null || true
    current=$(md5sum <"$work/shot.png" 2>/dev/null || true)
    [ -n "$current" ] && [ "$current" = "$previous" ] && break
    previous=$current
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "window $name did not settle"
    sleep 0.1
  done
  cp "$work/shot.png" "$shots/$name.png"
}

# The colour of pixel x,y of a screenshot, as "r,g,b".
pixel() {
  convert "$shots/$1.png" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

visible_window() {  # prints the id of the first visible window titled $1 (a regex)
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 | grep .
}

(cd "$work" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

# The splash: the program's first window, frameless, up for one second.
wait_for 20 sh -c 'xdotool search --onlyvisible --pid '"$program_pid"' | grep -q .' \
  || fail "no splash: $(cat "$work/program.log")"
splash=$(xdotool search --onlyvisible --pid "$program_pid" | head -n1)
import -window "$splash" "$shots/splash.png"
[ "$(identify -format '%wx%h' "$shots/splash.png")" = 285x172 ] \
  || fail "splash is $(identify -format '%wx%h' "$shots/splash.png"), not 285x172"
[ "$(pixel splash 2 0)" = "140,120,120" ] || fail "splash top is $(pixel splash 2 0), not the gradient"

# The main window, then the connect dialog through File, Connect.
wait_for 20 visible_window '^Vondrel FTP Client$' || fail "no main window: $(cat "$work/program.log")"
main=$(visible_window '^Vondrel FTP Client$')
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+f
xdotool key c
wait_for 20 visible_window '^Connect$' || fail "no connect dialog"
login=$(visible_window '^Connect$')
shoot "$login" connect-dialog
xdotool windowfocus --sync "$login"
xdotool type --delay 20 demo
xdotool key Return

# Connected: the server has listed its root directory to the client.
wait_for 30 sh -c 'grep -A20 "<- LIST" "$0" | grep -q "^DEBUG.*-> 226"' "$work/ftp.log" || fail "no listing: $(tail -5 "$work/ftp.log")"
shoot "$main" main-connected

# Help, About.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+h
xdotool key a
wait_for 20 visible_window '^About$' || fail "no About box"
about=$(visible_window '^About$')
shoot "$about" about
[ "$(identify -format '%wx%h' "$shots/about.png")" = 279x197 ] || fail "About box is not 279x197"
[ "$(pixel about 2 0)" = "140,120,120" ] || fail "About box top is $(pixel about 2 0)"
[ "$(pixel about 2 196)" = "205,218,218" ] || fail "About box bottom is $(pixel about 2 196)"
xdotool windowfocus --sync "$about"
xdotool key Return
wait_for 20 sh -c '! xdotool search --onlyvisible --name "^About\$" | grep -q .' || fail "About box did not close"

# Exit through File, Exit.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+f
xdotool key x
wait_for 20 sh -c '! kill -0 '"$program_pid" || fail "program did not exit"
grep -q "USER 'demo' logged in" "$work/ftp.log" || fail "no login in the server's log"
echo "screenshots in $shots: $(cd "$shots" && ls)"
