#!/bin/sh
# Runs a test program (with its arguments) where no keyring can answer: no
# session bus, and no X display through which one could be started.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
unset DISPLAY VONDREL_TEST_KEYRING
"$@"
