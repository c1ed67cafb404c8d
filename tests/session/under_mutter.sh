#!/usr/bin/env bash
# Runs a test program under mutter's headless Wayland compositor (GNOME's),
# the program on Wayland (QT_QPA_PLATFORM=wayland), on a session bus of its
# own as mutter wants one:
#
#   under_mutter.sh PROGRAM [ARGS...]
#
# Exits with the program's status; 77 (skipped) when mutter or
# dbus-run-session is missing, or mutter does not open its socket (no
# renderer on this machine, say).
set -u
command -v mutter >/dev/null || { echo "under_mutter: mutter is not installed (tools/setup.sh installs it)"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "under_mutter: dbus-run-session is missing"; exit 77; }
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- bash "$0" --inside "$@"
fi
shift
runtime=$(mktemp -d "${TMPDIR:-/tmp}/tw-mutter.XXXXXX")
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display=wayland-test \
  >"$runtime/mutter.log" 2>&1 &
mutter_pid=$!
trap 'kill "$mutter_pid" 2>/dev/null; wait "$mutter_pid" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/wayland-test" ] && break
  kill -0 "$mutter_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/wayland-test" ]; then
  echo "under_mutter: mutter's headless compositor did not open its socket:"
  tail -5 "$runtime/mutter.log"
  exit 77
fi
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland "$@"
