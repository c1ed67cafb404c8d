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

bundle=$build_dir/bundle
backend_bin=$build_dir/tools/backend_double/tarnwick-backend-double
core_bin=$build_dir/tools/core_double/tarnwick-core-double
session_bin=$build_dir/tools/session_double/tarnwick-session-double
check_bin=$build_dir/demo-check/tarnwick-demo-check
for bin in "$bundle/TarnwickHelper" "$backend_bin" "$core_bin" "$session_bin" "$check_bin"; do
  [ -x "$bin" ] || { echo "hostile_restart: $bin is not built" >&2; exit 2; }
done

# As root every process runs as one unprivileged user, as in the demo.
run_as=()
owner=$(id -u):$(id -g)
if [ "$(id -u)" -eq 0 ]; then
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  owner=65534:65534
  if ! "${run_as[@]}" test -x "$check_bin"; then
    echo "hostile_restart: user 65534 cannot reach $check_bin" >&2
    exit 77
  fi
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-hostile.XXXXXX")
mkdir -p "$tmp/home" "$tmp/work" "$tmp/logs" "$tmp/ca" "$tmp/run"
chmod 755 "$tmp"
chmod 700 "$tmp/run"
[ -n "${run_as[*]}" ] && chown -R "$owner" "$tmp"

pids=()
session_fd=
backend_pid=
stop_pid() {
  local pid=$1 waited=0
  kill "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 150 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$session_fd" ]; then exec 7>&-; fi
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[$i]}"; done
  echo "hostile_restart: logs in $tmp/logs"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_line() {
  local i
  for ((i = 0; i < 200; i++)); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "hostile_restart: timed out waiting for '$2' in $1" >&2
  return 1
}

mkfifo "$tmp/run/session.in"
[ -n "${run_as[*]}" ] && chown "$owner" "$tmp/run/session.in"
"${run_as[@]}" "$session_bin" --folder "$tmp/run" --no-notifications <"$tmp/run/session.in" >"$tmp/logs/session.out" 2>"$tmp/logs/session.log" &
pids+=($!)
exec 7>"$tmp/run/session.in"
session_fd=7
bus=$(wait_line "$tmp/logs/session.out" '"address"' | sed -E 's/.*"address":"([^"]*)".*/\1/')

api_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
tun_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
printf '{"tunStandIn": %s}\n' "$tun_port" >"$tmp/work/core-double.json"
[ -n "${run_as[*]}" ] && chown "$owner" "$tmp/work/core-double.json"

start_backend() {   # $1: log name, then the double's extra arguments
  local name=$1
  shift
  "${run_as[@]}" "$backend_bin" --port "$api_port" --ca-out "$tmp/ca" "$@" >"$tmp/logs/$name.out" 2>"$tmp/logs/$name.log" &
  backend_pid=$!
  wait_line "$tmp/logs/$name.out" '^listening [0-9]+' >/dev/null
}

socket=$tmp/run/helper.sock
client=$check_bin
if [ "$(id -u)" -eq 0 ]; then
  peer_check=(--client-requirement "program \"$client\"")
else
  peer_check=(--insecure-skip-peer-check)
fi
"${run_as[@]}" "$bundle/TarnwickHelper" --socket "$socket" --workdir "$tmp/work" --log "$tmp/logs/helper.log" \
  --core "$core_bin" --no-dns-takeover --insecure-skip-core-check \
  "${peer_check[@]}" >"$tmp/logs/helper.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "hostile_restart: the helper did not open its socket" >&2; exit 1; }

app_env=(
  HOME="$tmp/home"
  DBUS_SESSION_BUS_ADDRESS="$bus"
  TARNWICK_API_HOSTS="127.0.0.1:$api_port"
  TARNWICK_EXTRA_CA="$tmp/ca/ca.pem"
  TARNWICK_PROBE_HOST=127.0.0.1
  TARNWICK_PROBE_IPV4=127.0.0.1
  TARNWICK_PROBE_PORT="$api_port"
  TARNWICK_CAPTIVE_HOST="127.0.0.1:$api_port"
  TARNWICK_MAIN_SITE="https://127.0.0.1:$api_port"
  TARNWICK_INSTALL_DIR="$(dirname "$check_bin")"
  TARNWICK_HELPER_UNIT="$bundle/tarnwick-helper.service"
  TARNWICK_HELPER_SOCKET="$socket"
  TARNWICK_TUNNEL_PROXY="127.0.0.1:$tun_port"
  TARNWICK_LOOPBACK_NODES=1
  QT_QPA_PLATFORM=offscreen
)

# 1. The hostile server: the checker plays the user for a while, then quits.
start_backend backend-hostile --hostile "$mode"
"${run_as[@]}" env "${app_env[@]}" "$check_bin" >"$tmp/logs/check-hostile.log" 2>&1 &
check_pid=$!
sleep "$hostile_seconds"
stop_pid "$check_pid"
stop_pid "$backend_pid"
cp -r "$tmp/home" "$tmp/logs/home-after-hostile" 2>/dev/null || true

# 2. The normal double on the same port, the same home and keychain.
start_backend backend-normal
pids+=($backend_pid)
started=$(date +%s)
"${run_as[@]}" env "${app_env[@]}" "$check_bin" >"$tmp/logs/check-normal.log" 2>&1 &
check_pid=$!
pids+=($check_pid)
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
