# The start-up of the client's world on this machine, shared by the scripts
# that run it against the local doubles (tools/demo.sh,
# tools/hostile_restart.sh): the private session bus with the stand-in
# keychain, the backend double over HTTPS, the helper running the core
# double, and the environment that points the app at all of them. Sourced,
# never run; the caller sets -euo pipefail and owns the EXIT trap (it calls
# tw_stop_all there).
#
# Variables it sets for the caller: bundle, backend_bin, core_bin,
# session_bin, check_bin, run_as (the command prefix every process runs
# under), owner, tmp (the run's folder: home, work, logs, ca, run), pids
# (what tw_stop_all ends), bus, api_port, backend_pid, tun_port, socket,
# app_env.

# tw_check_reach NAME PATH
# Sets run_as and owner for the user every process runs as (see tw_init)
# and ends the run with 77 when that user cannot reach PATH; the demo asks
# before its build, so a tree out of reach fails at once, not after it.
tw_check_reach() {
  local name=$1 reach=$2
  run_as=()
  owner=$(id -u):$(id -g)
  if [ "$(id -u)" -eq 0 ]; then
    local uid=65534 gid=65534
    if [ -n "${SUDO_USER:-}" ] && id "$SUDO_USER" >/dev/null 2>&1; then
      uid=$(id -u "$SUDO_USER")
      gid=$(id -g "$SUDO_USER")
    fi
    run_as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
    owner=$uid:$gid
    if ! "${run_as[@]}" test -x "$reach"; then
      echo "$name: the programs run as user $uid (root's own processes may not use the helper's development switches)," >&2
      echo "$name: and that user cannot reach $reach; put the tree in a folder other users can read (not under /root)" >&2
      exit 77
    fi
  fi
}

# tw_init NAME BUILD_DIR PROGRAM
# NAME prefixes the messages. As root every process runs as one unprivileged
# user (the one sudo came from, else nobody): the helper refuses its
# development flags to root, and nothing here needs it. That user must reach
# PROGRAM (a tree under /root is out of its reach): the run ends with 77, the
# suite's "skipped", when it cannot.
tw_init() {
  tw_name=$1
  local build_dir=$2 reach=$3
  bundle=$build_dir/bundle
  backend_bin=$build_dir/tools/backend_double/tarnwick-backend-double
  core_bin=$build_dir/tools/core_double/tarnwick-core-double
  session_bin=$build_dir/tools/session_double/tarnwick-session-double
  check_bin=$build_dir/demo-check/tarnwick-demo-check

  tw_check_reach "$tw_name" "$reach"

  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-$tw_name.XXXXXX")
  mkdir -p "$tmp/home" "$tmp/work" "$tmp/logs" "$tmp/ca" "$tmp/run"
  chmod 755 "$tmp"
  chmod 700 "$tmp/run"
  if [ -n "${run_as[*]}" ]; then chown -R "$owner" "$tmp"; fi
  pids=()
  tw_session_fd=
}

# tw_mine FILE...: makes each file (empty) as the user every process runs
# as, before this shell (root's, perhaps) opens it for a process's output or
# writes it: a run as root leaves nothing of root's in the run's folder.
tw_mine() {
  "${run_as[@]}" touch "$@"
}

# tw_wait_line FILE REGEX: waits up to 20 s for a matching line and prints it.
tw_wait_line() {
  local i
  for ((i = 0; i < 200; i++)); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$tw_name: timed out waiting for '$2' in $1" >&2
  return 1
}

# tw_stop_pid PID: asks the process to end, gives it 15 s (the window
# program runs its quit handshake first), then kills it.
tw_stop_pid() {
  local pid=$1 waited=0
  kill "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 150 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# tw_stop_all: closes the session bus's input and ends every process in
# pids, all asked at once and given 15 s together.
tw_stop_all() {
  if [ -n "${tw_session_fd:-}" ]; then
    exec 7>&-
    tw_session_fd=
  fi
  local i pid waited=0
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 150 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

tw_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The private session bus with the stand-in keychain; it ends when its input
# (descriptor 7 of this shell) closes. Sets bus.
# Extra switches of the double go in session_args (--no-secrets where a real
# keyring serves the bus instead).
tw_start_session() {
  "${run_as[@]}" mkfifo "$tmp/run/session.in"
  tw_mine "$tmp/logs/session.out" "$tmp/logs/session.log"
  "${run_as[@]}" "$session_bin" --folder "$tmp/run" --no-notifications ${session_args[@]+"${session_args[@]}"} <"$tmp/run/session.in" \
    >"$tmp/logs/session.out" 2>"$tmp/logs/session.log" &
  pids+=($!)
  exec 7>"$tmp/run/session.in"
  tw_session_fd=7
  bus=$(tw_wait_line "$tmp/logs/session.out" '"address"' | sed -E 's/.*"address":"([^"]*)".*/\1/')
}

# tw_start_backend LOG PORT [ARGS...]: the backend double over HTTPS on PORT
# (0: any), its authority written into the run's ca folder for the app to
# trust. Sets backend_pid and api_port; the caller decides whether it joins
# pids.
tw_start_backend() {
  local name=$1 port=$2
  shift 2
  tw_mine "$tmp/logs/$name.out" "$tmp/logs/$name.log"
  "${run_as[@]}" "$backend_bin" --port "$port" --ca-out "$tmp/ca" "$@" >"$tmp/logs/$name.out" 2>"$tmp/logs/$name.log" &
  backend_pid=$!
  api_port=$(tw_wait_line "$tmp/logs/$name.out" '^listening [0-9]+' | awk '{print $2}')
}

# tw_start_helper CLIENT: the helper running the core double, without DNS
# takeover, serving CLIENT. The core double's "tun" inbound is served as a
# mixed inbound on tun_port, so the app's probes (and a user's curl) go
# through the connected node. The helper admits only CLIENT, by path, when it
# and its folders belong to root; a normal user's build does not: the helper
# then runs as that same user, with no more rights than the client, and
# checks no peer. Sets tun_port and socket.
tw_start_helper() {
  local client=$1 peer_check i
  tun_port=$(tw_free_port)
  tw_mine "$tmp/work/core-double.json" "$tmp/logs/helper.out"
  printf '{"tunStandIn": %s}\n' "$tun_port" >"$tmp/work/core-double.json"
  socket=$tmp/run/helper.sock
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
  [ -S "$socket" ] || { echo "$tw_name: the helper did not open its socket" >&2; exit 1; }
}

# tw_app_env INSTALL_DIR: the environment that points the app at the doubles,
# with INSTALL_DIR as the folder it counts as installed. Sets app_env. The
# run's private folder is the session's runtime folder: the window program's
# one-instance socket lives there, so a program of the same user started by
# another run is never taken for this run's.
tw_app_env() {
  app_env=(
    HOME="$tmp/home"
    XDG_RUNTIME_DIR="$tmp/run"
    DBUS_SESSION_BUS_ADDRESS="$bus"
    TARNWICK_API_HOSTS="127.0.0.1:$api_port"
    TARNWICK_EXTRA_CA="$tmp/ca/ca.pem"
    TARNWICK_PROBE_HOST=127.0.0.1
    TARNWICK_PROBE_IPV4=127.0.0.1
    TARNWICK_PROBE_PORT="$api_port"
    TARNWICK_CAPTIVE_HOST="127.0.0.1:$api_port"
    TARNWICK_MAIN_SITE="https://127.0.0.1:$api_port"
    TARNWICK_INSTALL_DIR="$1"
    TARNWICK_HELPER_UNIT="$bundle/tarnwick-helper.service"
    TARNWICK_HELPER_SOCKET="$socket"
    TARNWICK_TUNNEL_PROXY="127.0.0.1:$tun_port"
    TARNWICK_LOOPBACK_NODES=1
  )
}
