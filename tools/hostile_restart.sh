#!/usr/bin/env bash
# Two starts of the client on this machine, as the demo wires it (backend
# double, helper running the core double, a private session bus with the
# stand-in keychain, the demo's checker playing the user offscreen): the
# first against a backend double that answers as a hostile server (--hostile
# MODE) for a while, the second, with the same home folder and keychain,
# against the normal double on the same port. The second start must reach a
# verified connect; the script prints how long it took and keeps the logs of
# both runs.
#
#   bash tools/hostile_restart.sh MODE [--build-dir DIR] [--hostile-seconds N] [--limit-seconds N]
#
# MODE is one of the double's --hostile modes (nested, huge, huge-field,
# endless, trickle, silent-accept, many-links). Exit 0 when the second start
# connected within the limit (default 60 s), 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build
mode=${1:-}
[ -n "$mode" ] || { echo "usage: hostile_restart.sh MODE [--build-dir DIR] [--hostile-seconds N] [--limit-seconds N]" >&2; exit 2; }
shift
hostile_seconds=45
limit_seconds=60
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$(cd "$2" && pwd); shift ;;
    --hostile-seconds) hostile_seconds=$2; shift ;;
    --limit-seconds) limit_seconds=$2; shift ;;
    *) echo "hostile_restart.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=tools/lib_start.sh
. "$root/tools/lib_start.sh"
for bin in "$build_dir/bundle/TarnwickHelper" "$build_dir/tools/backend_double/tarnwick-backend-double" \
  "$build_dir/tools/core_double/tarnwick-core-double" "$build_dir/tools/session_double/tarnwick-session-double" \
  "$build_dir/demo-check/tarnwick-demo-check"; do
  [ -x "$bin" ] || { echo "hostile_restart: $bin is not built" >&2; exit 2; }
done
tw_init hostile_restart "$build_dir" "$build_dir/demo-check/tarnwick-demo-check"

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  tw_stop_all
  echo "hostile_restart: logs in $tmp/logs"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tw_start_session
# Both backends listen on one port, so the second start finds the same address.
api_port=$(tw_free_port)
tw_start_helper "$check_bin"
tw_app_env "$(dirname "$check_bin")"
app_env+=(QT_QPA_PLATFORM=offscreen)

# 1. The hostile server: the checker plays the user for a while, then quits.
tw_start_backend backend-hostile "$api_port" --hostile "$mode"
pids+=("$backend_pid")
"${run_as[@]}" env "${app_env[@]}" "$check_bin" >"$tmp/logs/check-hostile.log" 2>&1 &
check_pid=$!
pids+=("$check_pid")
sleep "$hostile_seconds"
tw_stop_pid "$check_pid"
tw_stop_pid "$backend_pid"
cp -r "$tmp/home" "$tmp/logs/home-after-hostile" 2>/dev/null || true

# 2. The normal double on the same port, the same home and keychain.
tw_start_backend backend-normal "$api_port"
pids+=("$backend_pid")
started=$(date +%s)
"${run_as[@]}" env "${app_env[@]}" "$check_bin" >"$tmp/logs/check-normal.log" 2>&1 &
check_pid=$!
pids+=("$check_pid")
while kill -0 "$check_pid" 2>/dev/null; do
  if grep -q "connect to nl verified" "$tmp/logs/check-normal.log"; then
    echo "hostile_restart ($mode): connected $(($(date +%s) - started)) s after the second start"
    exit 0
  fi
  if [ $(($(date +%s) - started)) -ge "$limit_seconds" ]; then
    echo "hostile_restart ($mode): no verified connect within $limit_seconds s of the second start" >&2
    exit 1
  fi
  sleep 0.5
done
# The checker ends on its own once it has seen the connect.
if grep -q "connect to nl verified" "$tmp/logs/check-normal.log"; then
  echo "hostile_restart ($mode): connected $(($(date +%s) - started)) s after the second start"
  exit 0
fi
echo "hostile_restart ($mode): the checker ended without a verified connect" >&2
exit 1
