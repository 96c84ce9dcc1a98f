#!/bin/sh
# Runs a test program (with its arguments) inside a session bus of its own
# with a GNOME Keyring that serves the Secret Service, unlocked, in a home
# folder of its own that the program may search: VONDREL_TEST_KEYRING=1 tells
# the program so. The keyring has a password, so its file under the home
# folder is encrypted, as a person's is.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" VONDREL_TEST_KEYRING=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
dbus-run-session -- sh -c '
  printf %s keyring-test-login | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
