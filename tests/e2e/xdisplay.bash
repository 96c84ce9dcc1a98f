# Shared by the end-to-end scripts that run the program in an X display:
# background processes stopped on exit, polling with a bound, and a private
# Xvfb. The sourcing script sets $work (a temporary folder, removed on exit)
# and defines fail().

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command every 50 ms until it succeeds, for at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local tries=$((limit * 20))
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# Starts Xvfb on a display number of its own choosing and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}
