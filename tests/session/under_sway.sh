#!/usr/bin/env bash
# Runs a test program under sway's headless compositor (wlroots), the program
# on Wayland (QT_QPA_PLATFORM=wayland). Unlike weston, sway offers the
# surface exporters of xdg-foreign, which a portal dialog's parent needs:
#
#   under_sway.sh PROGRAM [ARGS...]
#
# Exits with the program's status; 77 (skipped) when sway is missing or does
# not open its socket. sway refuses to run as root, so under root it runs as
# nobody, in a runtime folder of nobody's that root's program still reaches.
set -u
command -v sway >/dev/null || { echo "under_sway: sway is not installed (tools/setup.sh --tests installs it)"; exit 77; }
runtime=$(mktemp -d "${TMPDIR:-/tmp}/tw-sway.XXXXXX")
chmod 700 "$runtime"
printf 'xwayland disable\n' >"$runtime/config"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$runtime"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
env -u WAYLAND_DISPLAY -u DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 "${as_user[@]}" sway -c "$runtime/config" \
  >"$runtime/sway.log" 2>&1 &
sway_pid=$!
trap 'kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null; rm -rf "$runtime"' EXIT
socket=
for _ in $(seq 100); do
  socket=$(cd "$runtime" && ls wayland-[0-9]* 2>/dev/null | grep -v '\.lock$' | head -1)
  [ -n "$socket" ] && [ -S "$runtime/$socket" ] && break
  socket=
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$socket" ]; then
  echo "under_sway: sway's headless compositor did not open its socket:"
  tail -5 "$runtime/sway.log"
  exit 77
fi
# The program's runtime folder is its own; the compositor's socket is named
# by its path.
mkdir -m 700 "$runtime/program"
XDG_RUNTIME_DIR=$runtime/program WAYLAND_DISPLAY=$runtime/$socket QT_QPA_PLATFORM=wayland "$@"
