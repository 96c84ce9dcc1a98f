# Shared by the end-to-end scripts that run the program in an X display:
# background processes stopped on exit, polling with a bound, a private Xvfb,
# finding windows, and a client connected by keyboard. The sourcing script
# sets $work (a temporary folder, removed on exit) and defines fail().

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command every 50 ms until it succeeds, for at most $1 seconds of
# the clock (a slow command, such as a search of the X display, must not
# stretch the bound).
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Starts Xvfb on a display number of its own choosing and exports DISPLAY,
# with Qt's platform set to X11 for it: a platform inherited from the caller
# (offscreen, wayland) would show the program nowhere that the script looks.
# The display counts as started only once a client can connect to it; an
# Xvfb that reported a display nobody can reach is replaced (up to 3 tries).
# -noreset: by default the server resets when its last client leaves, and a
# program connecting during that reset (just after the probe below left) is
# refused with "could not connect to display".
start_xvfb() {
  local try
  for try in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    local xvfb=$!
    pids+=("$xvfb")
    wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n1 "$work/display")"
    export QT_QPA_PLATFORM=xcb
    wait_for 10 xdotool getdisplaygeometry && return 0
    kill "$xvfb" 2>/dev/null || true
  done
  fail "no client could connect to Xvfb on $DISPLAY: $(cat "$work/xvfb.log")"
}

# The first visible window whose title matches the regular expression $1.
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(find_window "$1")" ]; }

# Starts $program in the working directory $work/client with a Login.ini
# naming 127.0.0.1:$1 and the login demo, and connects by keyboard: File,
# Connect, the password $2 (the dialog puts the focus there when it knows the
# server and the login), Enter. Returns once the server's log
# ($work/server.log) shows the first listing complete, with $client set to
# the program's process and $window to its main window.
start_connected_client() {
  mkdir -p "$work/client"
  printf '127.0.0.1:%s\r\ndemo\r\n' "$1" >"$work/client/Login.ini"
  (cd "$work/client" && exec "$program" >"$work/client.log" 2>&1) &
  client=$!
  pids+=("$client")
  wait_for 60 has_window '^Vondrel FTP Client$' || fail "the main window did not appear"
  window=$(find_window '^Vondrel FTP Client$')
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers alt+f
  xdotool key c
  wait_for 30 has_window '^Connect$' || fail "the connect dialog did not appear"
  xdotool windowfocus --sync "$(find_window '^Connect$')"
  xdotool type --delay 30 "$2"
  xdotool key Return
  wait_for 60 grep -q -- "226 Transfer complete" "$work/server.log" || fail "the first listing did not complete"
  sleep 0.5
}
