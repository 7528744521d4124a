#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, in
# throwaway home and XDG directories, so that it never touches the user's own keyring.
# Usage: run_with_keyring.sh COMMAND [ARGS...]
set -eu

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

HOME="$tmp/home"
XDG_CONFIG_HOME="$tmp/config"
XDG_DATA_HOME="$tmp/data"
XDG_CACHE_HOME="$tmp/cache"
XDG_RUNTIME_DIR="$tmp/runtime"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No display, no outer session: nothing may prompt or reach another keyring.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
RAVIKHUB_PRIVATE_KEYRING=1
export RAVIKHUB_PRIVATE_KEYRING

# The whole session is bounded, so a stuck daemon cannot hang the run.
timeout --kill-after=10 180 dbus-run-session -- sh -c '
    printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@"
