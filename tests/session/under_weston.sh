#!/usr/bin/env bash
# Runs a test program under weston's headless compositor, the program on
# Wayland (QT_QPA_PLATFORM=wayland):
#
#   under_weston.sh PROGRAM [ARGS...]
#
# Exits with the program's status; 77 (skipped) when weston is missing or
# does not open its socket.
set -u
command -v weston >/dev/null || { echo "under_weston: weston is not installed (tools/setup.sh installs it)"; exit 77; }
runtime=$(mktemp -d "${TMPDIR:-/tmp}/tw-weston.XXXXXX")
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-test --width=1280 --height=800 --idle-time=0 \
  >"$runtime/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime/wayland-test" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/wayland-test" ]; then
  echo "under_weston: weston's headless backend did not open its socket:"
  tail -5 "$runtime/weston.log"
  exit 77
fi
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland "$@"
