#!/usr/bin/env bash
# The client end to end on this machine, against the local doubles: the
# backend double (HTTPS with a throw-away authority), the helper running the
# core double, a private session bus with a stand-in keychain, and the
# window program. Everything lives in one temporary folder and ends with the
# script. DNS takeover stays off: the demo never touches the system resolver.
#
#   bash tools/demo.sh                        the window; press connect
#   bash tools/demo.sh -- ARGS...             the window started with ARGS
#                                             (for example --retention-offer)
#   bash tools/demo.sh --check [--build-dir DIR]
#                                             the same wiring with the checker
#                                             instead of the window (exit 0
#                                             once a connect to "nl" is verified)
#   bash tools/demo.sh --check --keys [--build-dir DIR]
#                                             the same check with key events
#                                             only (Tab, Return, arrows), then
#                                             Settings and a theme switch
#   bash tools/demo.sh --atspi [--build-dir DIR]
#                                             the window on a virtual display
#                                             with a private accessibility
#                                             bus; tools/atspi_walk.py walks the
#                                             pages and dialogs as a reader and
#                                             keyboard user, signs in with the
#                                             double's account and checks what
#                                             they say and where the focus goes,
#                                             then tools/atspi_dial.py finds the
#                                             dial by its name and presses it
#                                             through its action (exit 77 where
#                                             the bus cannot start)
#   bash tools/demo.sh --atspi-read [--build-dir DIR] -- READ-ARGS...
#                                             the same window and bus;
#                                             tools/atspi_read.py reads (and
#                                             presses) what READ-ARGS say;
#                                             --log-has/--log-lacks TEXT then
#                                             ask the app log for a line
#   bash tools/demo.sh --missing=helper|core  no helper answers on the socket,
#                                             or the install folder has no
#                                             core (TARNWICK_DEMO_MISSING too)
#   bash tools/demo.sh --wayland              the window under Wayland: weston in
#                                             the X display (headless without
#                                             one), QT_QPA_PLATFORM=wayland
#   bash tools/demo.sh --keyring[=locked]     gnome-keyring on the private bus
#                                             instead of the stand-in keychain;
#                                             "locked": its collection stays
#                                             locked (the unlock is refused);
#                                             "locked-session": a session is
#                                             stored in it first
#                                             (TARNWICK_DEMO_KEYRING too)
#   bash tools/demo.sh --notify=dunst         dunst shows the notifications
#
# A failed connect to look at: the core double reads its behaviour script
# (tools/core_double/README.md) from <folder>/work/core-double.json at every
# start, so keys written there beside "tunStandIn" act from the next connect
# on, e.g. {"tunStandIn": N, "refuseStart": {"kind": "notElevated"}}.
#   bash tools/demo.sh --check --quit [--build-dir DIR]
#                                             then the checker chooses the
#                                             window's "Quit Tarnwick" action (Ctrl+Q): exit
#                                             0 when the program ended within
#                                             3 s with the core stopped by the
#                                             helper at the app's request
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build
check=0
quit=0
keys=0
atspi=0
atspi_read=0
read_args=()
log_has=()
log_lacks=()
window_args=()
wayland=0
keyring=${TARNWICK_DEMO_KEYRING:-}
missing=${TARNWICK_DEMO_MISSING:-}
notify=
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --wayland) wayland=1 ;;
    --keyring) keyring=unlocked ;;
    --keyring=locked) keyring=locked ;;
    --keyring=locked-session) keyring=locked-session ;;
    --missing=helper) missing=helper ;;
    --missing=core) missing=core ;;
    --atspi-read) atspi=1; atspi_read=1 ;;
    --log-has) log_has+=("$2"); shift ;;
    --log-lacks) log_lacks+=("$2"); shift ;;
    --notify=dunst) notify=dunst ;;
    --quit) quit=1 ;;
    --keys) keys=1 ;;
    --atspi) atspi=1 ;;
    --build-dir) build_dir=$(cd "$2" 2>/dev/null && pwd || echo "$2"); shift ;;
    --)
      shift
      if [ "$atspi_read" -eq 1 ]; then read_args=("$@"); else window_args=("$@"); fi
      break ;;
    *) echo "usage: demo.sh [--check [--quit | --keys] | --atspi | --atspi-read] [--wayland] [--keyring[=locked|=locked-session]] [--missing=helper|core] [--notify=dunst] [--build-dir DIR] [-- WINDOW-ARGS... | READ-ARGS...]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quit" -eq 1 ] && [ "$check" -eq 0 ]; then
  echo "usage: --quit goes with --check" >&2
  exit 2
fi

# shellcheck source=tools/lib_start.sh
. "$root/tools/lib_start.sh"
# Run as root, everything runs as an unprivileged user: a tree out of that
# user's reach is said before the set-up and the build, not after them.
tw_check_reach demo "$root"
if [ -d "$build_dir" ]; then tw_check_reach demo "$build_dir"; else tw_check_reach demo "$(dirname "$build_dir")"; fi

# The test suite runs the check on a tree it has just built: it skips both.
# The demo needs the build's packages only; the desktop pieces a run on a
# virtual display, under Wayland or with the real keyring or notification
# server uses come with the tests' set.
if [ "${TARNWICK_DEMO_SKIP_SETUP:-0}" != 1 ]; then
  if [ "$atspi" -eq 1 ] || [ "$wayland" -eq 1 ] || [ -n "$keyring" ] || [ -n "$notify" ]; then
    bash "$root/tools/setup.sh" --tests
  else
    bash "$root/tools/setup.sh"
  fi
fi
if [ "${TARNWICK_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  targets=(Tarnwick TarnwickHelper tarnwick-core-double tarnwick-backend-double tarnwick-session-double)
  [ "$check" -eq 1 ] && targets+=(tarnwick-demo-check)
  # A build folder of its own makes no tests (the demo's packages have no
  # test framework); tools/test.sh turns them on in the folder it builds.
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build_dir" -j"${TARNWICK_BUILD_JOBS:-3}" --target "${targets[@]}"
fi

# The program the helper serves, and the folder the app counts as installed:
# the bundle for the window, the checker's own folder for the check.
client=$build_dir/bundle/Tarnwick
[ "$check" -eq 1 ] && client=$build_dir/demo-check/tarnwick-demo-check
tw_init demo "$build_dir" "$client"

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  tw_stop_all
  if [ "$status" -ne 0 ] || [ "${TARNWICK_DEMO_KEEP:-0}" = 1 ]; then
    echo "demo: logs kept in $tmp/logs"
    if [ "$status" -ne 0 ]; then
      for log in "$tmp"/logs/*.log "$tmp"/home/.local/state/Tarnwick/*.log; do
        [ -f "$log" ] || continue
        echo "---- ${log#$tmp/} (last 40 lines)"
        tail -n 40 "$log"
      done
    fi
  else
    rm -rf "$tmp"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# After the checker chose "Quit Tarnwick": the program must have ended
# within 3 s of the choice (not after the window program's own 15 s
# deadline), and the core must have ended at the app's request while its
# connection to the helper was still open (a client that vanished would
# leave the core to the helper's 20 s orphan grace instead).
check_quit() {
  local ended_ms=$1 quit_ms pid run elapsed helper_log=$tmp/logs/helper.log
  quit_ms=$(sed -nE 's/^demo-check: quit at_ms=([0-9]+)$/\1/p' "$tmp/logs/check.log" | tail -n 1)
  if [ -z "$quit_ms" ]; then
    echo "demo quit: the checker never chose Quit Tarnwick" >&2
    return 1
  fi
  elapsed=$((ended_ms - quit_ms))
  echo "demo quit: the program ended ${elapsed} ms after Quit Tarnwick"
  if [ "$elapsed" -gt 3000 ]; then
    echo "demo quit: took longer than 3 s" >&2
    return 1
  fi
  run=$(sed -nE 's/.*core started run=([^ ]+) pid=([0-9]+).*/\1/p' "$helper_log" | tail -n 1)
  pid=$(sed -nE 's/.*core started run=([^ ]+) pid=([0-9]+).*/\2/p' "$helper_log" | tail -n 1)
  if [ -z "$run" ]; then
    echo "demo quit: the helper never started a core" >&2
    return 1
  fi
  # The helper logs the end of the run before it notices the client is gone.
  local exited gone
  exited=$(grep -n "core exited run=$run " "$helper_log" | head -n 1 | cut -d: -f1)
  gone=$(grep -nE "client [0-9]+ gone: " "$helper_log" | tail -n 1 | cut -d: -f1)
  if [ -z "$exited" ] || { [ -n "$gone" ] && [ "$gone" -lt "$exited" ]; }; then
    echo "demo quit: the core was not stopped at the app's request" >&2
    return 1
  fi
  if kill -0 "$pid" 2>/dev/null; then
    echo "demo quit: the core (pid $pid) still runs" >&2
    return 1
  fi
  echo "demo quit: core stopped by the helper, program gone"
  return 0
}

# The real desktop services, where asked for, instead of the stand-ins.
# A reading test skips (77) where a piece is missing or does not start.
piece_missing=1
[ "$atspi_read" -eq 1 ] && piece_missing=77
need() {
  command -v "$1" >/dev/null || { echo "demo: $1 is not installed (bash tools/setup.sh --tests installs it)" >&2; exit "$piece_missing"; }
}
session_args=()
[ -n "$keyring" ] && session_args+=(--no-secrets)
tw_start_session
if [ -n "$keyring" ]; then
  need gnome-keyring-daemon
  need secret-tool
  # A login keyring of its own in the run's home, unlocked with a throw-away
  # password; "locked" locks it again, and with no prompter to ask the user
  # every unlock is refused, as when a user cancels the prompt.
  # Made as the user the keyring runs as: a folder of root's in its home
  # would leave it no place for the keyring.
  "${run_as[@]}" mkdir -p "$tmp/home/.local/share/keyrings"
  tw_mine "$tmp/logs/keyring.log"
  printf 'demo-keyring' | "${run_as[@]}" env HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" DBUS_SESSION_BUS_ADDRESS="$bus" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$tmp/logs/keyring.log" 2>&1 &
  pids+=($!)
  keyring_up=0
  for _ in $(seq 50); do
    if "${run_as[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; then
      keyring_up=1
      break
    fi
    sleep 0.1
  done
  if [ "$keyring_up" -ne 1 ]; then
    echo "demo: gnome-keyring did not take the Secret Service's name (see $tmp/logs/keyring.log)" >&2
    [ "$atspi_read" -eq 1 ] && exit 77
  fi
  if [ "$keyring" = locked-session ]; then
    # A session an earlier run kept, as the app keeps it: one item per key
    # under the app's service.
    for item in "clientToken demo-stored-token" "subUrl https://127.0.0.1/sub/stored"; do
      printf '%s' "${item#* }" | "${run_as[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" HOME="$tmp/home" \
        secret-tool store --label="Tarnwick (${item%% *})" service ru.tarnwick.mac account "${item%% *}" ||
        { echo "demo: could not store a session in the keyring" >&2; exit 1; }
    done
  fi
  if [ "$keyring" = locked ] || [ "$keyring" = locked-session ]; then
    # Locked over the Secret Service itself, as a screen lock does.
    if ! "${run_as[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply \
      --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
      array:objpath:/org/freedesktop/secrets/collection/login >/dev/null; then
      echo "demo: could not lock the keyring" >&2
      [ "$atspi_read" -eq 1 ] && exit 77
    fi
  fi
fi
if [ "$notify" = dunst ]; then
  need dunst
  tw_mine "$tmp/logs/dunst.log"
  "${run_as[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" HOME="$tmp/home" dunst >"$tmp/logs/dunst.log" 2>&1 &
  pids+=($!)
fi
# TARNWICK_DEMO_LEVERS: a JSON file of heartbeat levers to add (notices to look at).
tw_start_backend backend 0 ${TARNWICK_DEMO_LEVERS:+--levers "$TARNWICK_DEMO_LEVERS"}
pids+=("$backend_pid")
install_dir=$(dirname "$client")
if [ "$missing" = core ] && [ "$check" -eq 0 ]; then
  # An install folder without the proxy core: the bundle's files beside
  # each other (linked where the file system allows) less the core, and the
  # window started from there, so it runs from its own install folder.
  install_dir=$tmp/install
  "${run_as[@]}" mkdir -p "$install_dir"
  for item in "$bundle"/*; do
    [ "$(basename "$item")" = tarnwick-core ] && continue
    "${run_as[@]}" cp -al "$item" "$install_dir/" 2>/dev/null || "${run_as[@]}" cp -r "$item" "$install_dir/"
  done
  bundle=$install_dir
  client=$install_dir/Tarnwick
fi
if [ "$missing" = helper ]; then
  # The socket the helper would answer on, with nobody there.
  socket=$tmp/run/helper.sock
  tun_port=$(tw_free_port)
else
  tw_start_helper "$client"
fi
if [ "$missing" != core ] && [ ! -e "$install_dir/tarnwick-core" ]; then
  # The app counts the client's folder as the install folder; an install
  # keeps its proxy core there, so the window's own checks look for it there.
  # Here the helper runs the core double: name it where an install's core would be.
  ln -sfn "$core_bin" "$install_dir/tarnwick-core"
fi
tw_app_env "$install_dir"

if [ "$atspi" -eq 1 ]; then
  # A screen-reader and keyboard user: a virtual X display (the
  # accessibility bridge rides on the X platform; xdotool types the keys),
  # the accessibility bus and its registry on the run's session bus, and the
  # window with its bridge always on.
  needs=(/usr/bin/Xvfb /usr/libexec/at-spi-bus-launcher /usr/bin/python3 /usr/bin/dbus-send)
  [ "$atspi_read" -eq 1 ] || needs+=(/usr/bin/xdotool)
  for need in "${needs[@]}"; do
    [ -x "$need" ] || { echo "demo atspi: skipped, $need is missing (tools/setup.sh --tests installs it)" >&2; exit 77; }
  done
  a11y_env=(HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" DBUS_SESSION_BUS_ADDRESS="$bus")
  tw_mine "$tmp/run/display" "$tmp/logs/xvfb.log" "$tmp/logs/atspi.log" "$tmp/logs/window.log"
  "${run_as[@]}" /usr/bin/Xvfb -displayfd 8 -screen 0 1280x800x24 -nolisten tcp 8>"$tmp/run/display" \
    2>"$tmp/logs/xvfb.log" &
  pids+=($!)
  display=:$(tw_wait_line "$tmp/run/display" '^[0-9]+$') || { echo "demo atspi: skipped, Xvfb did not start" >&2; exit 77; }
  "${run_as[@]}" env "${a11y_env[@]}" DISPLAY="$display" /usr/libexec/at-spi-bus-launcher --launch-immediately \
    >"$tmp/logs/atspi.log" 2>&1 &
  pids+=($!)
  bus_up=0
  for ((i = 0; i < 100; i++)); do
    if "${run_as[@]}" env "${a11y_env[@]}" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress >/dev/null 2>&1; then
      bus_up=1
      break
    fi
    sleep 0.1
  done
  if [ "$bus_up" -ne 1 ]; then
    echo "demo atspi: skipped, the accessibility bus did not start (see $tmp/logs/atspi.log)" >&2
    exit 77
  fi
  "${run_as[@]}" env "${app_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$bundle/Tarnwick" >"$tmp/logs/window.log" 2>&1 &
  pids+=($!)
  atspi_status=0
  if [ "$atspi_read" -eq 1 ]; then
    "${run_as[@]}" env "${a11y_env[@]}" DISPLAY="$display" /usr/bin/python3 "$root/tools/atspi_read.py" \
      ${read_args[@]+"${read_args[@]}"} || atspi_status=$?
    [ "$atspi_status" -eq 0 ] || exit "$atspi_status"
    app_log=$tmp/home/.local/state/Tarnwick/app.log
    for line in ${log_has[@]+"${log_has[@]}"}; do
      # The app writes its log a moment after the line is said.
      for ((i = 0; i < 100; i++)); do grep -qF -- "$line" "$app_log" 2>/dev/null && break; sleep 0.1; done
      grep -qF -- "$line" "$app_log" 2>/dev/null || { echo "demo atspi: the app log lacks: $line" >&2; exit 1; }
      echo "demo atspi: the app log has: $line"
    done
    for line in ${log_lacks[@]+"${log_lacks[@]}"}; do
      [ -f "$app_log" ] || { echo "demo atspi: no app log at $app_log" >&2; exit 1; }
      if grep -qF -- "$line" "$app_log" 2>/dev/null; then
        echo "demo atspi: the app log has what it must not: $line" >&2
        exit 1
      fi
      echo "demo atspi: the app log has no: $line"
    done
    exit 0
  fi
  # First the pages and dialogs as a reader walks them (ending signed in, on
  # home), then the dial, named as the line under it reads for that account,
  # pressed through its action.
  "${run_as[@]}" env "${a11y_env[@]}" DISPLAY="$display" /usr/bin/python3 "$root/tools/atspi_walk.py" 120 ||
    atspi_status=$?
  [ "$atspi_status" -eq 0 ] || exit "$atspi_status"
  "${run_as[@]}" env "${a11y_env[@]}" DISPLAY="$display" /usr/bin/python3 "$root/tools/atspi_dial.py" \
    "Нажмите, чтобы подключиться" "Отключено" 90 || atspi_status=$?
  exit "$atspi_status"
fi

if [ "$check" -eq 1 ]; then
  check_args=()
  [ "$quit" -eq 1 ] && check_args+=(--quit)
  [ "$keys" -eq 1 ] && check_args+=(--keys)
  tw_mine "$tmp/logs/check.log"
  "${run_as[@]}" env "${app_env[@]}" QT_QPA_PLATFORM=offscreen "$check_bin" "${check_args[@]}" >"$tmp/logs/check.log" 2>&1 &
  check_pid=$!
  pids+=("$check_pid")
  check_status=0
  wait "$check_pid" || check_status=$?
  ended_ms=$(date +%s%3N)
  if [ "$check_status" -ne 0 ]; then
    if grep -q "^demo-check: connect to nl verified" "$tmp/logs/check.log"; then
      echo "demo check: the program ended with status $check_status" >&2
    else
      echo "demo check: no verified connect" >&2
    fi
    exit 1
  fi
  echo "demo check: connect to nl verified"
  if [ "$keys" -eq 1 ]; then
    grep -q "^demo-check: theme switched by keyboard" "$tmp/logs/check.log" || { echo "demo check: no theme switch" >&2; exit 1; }
    echo "demo check: theme switched by keyboard"
  fi
  [ "$quit" -eq 1 ] || exit 0
  check_quit "$ended_ms"
  exit $?
fi

window_env=()
if [ "$wayland" -eq 1 ]; then
  need weston
  # weston nested in the X display, or headless where there is none; the
  # window then speaks Wayland only.
  backend=x11-backend.so
  [ -n "${DISPLAY:-}" ] || backend=headless-backend.so
  tw_mine "$tmp/logs/weston.log"
  # On a busy machine the nested backend now and then fails to set up its
  # output and weston ends at once: it is started again, up to three times.
  for attempt in 1 2 3; do
    "${run_as[@]}" env XDG_RUNTIME_DIR="$tmp/run" weston --backend="$backend" --socket=wayland-demo --width=1280 --height=800 \
      >>"$tmp/logs/weston.log" 2>&1 &
    weston_pid=$!
    pids+=("$weston_pid")
    for _ in $(seq 100); do
      [ -S "$tmp/run/wayland-demo" ] && break
      kill -0 "$weston_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -S "$tmp/run/wayland-demo" ] && break
    kill "$weston_pid" 2>/dev/null || true
    echo "demo: weston ended before opening its socket (try $attempt of 3)" >>"$tmp/logs/weston.log"
  done
  [ -S "$tmp/run/wayland-demo" ] || { echo "demo: weston did not start (see $tmp/logs/weston.log)" >&2; exit 1; }
  window_env=(WAYLAND_DISPLAY=wayland-demo QT_QPA_PLATFORM=wayland)
fi
tw_mine "$tmp/logs/window.log"
"${run_as[@]}" env "${app_env[@]}" ${window_env[@]+"${window_env[@]}"} "$bundle/Tarnwick" "${window_args[@]}" >"$tmp/logs/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
cat <<EOT
Tarnwick is running against the local doubles (folder $tmp).
- The window shows the home screen. Press the dial to connect: the new user
  gets a trial from the backend double, then the helper starts the core double.
- Through the connected node:
    curl -x socks5h://127.0.0.1:$tun_port -k https://127.0.0.1:$api_port/app/v1/generate_204 -i
  The answer is "204" with the header "x-via-tunnel: 1": the backend double
  adds it only for requests that reach it from the core double's own exit
  address, so the header proves the request passed through the connected
  node. Without the tunnel (or asked directly) the header is missing.
- Closing the window hides it to the tray (or, with no tray, minimises it;
  opening Tarnwick again brings it back, under Wayland too); the VPN keeps
  running. To end the demo press
  Ctrl+Q in the window ("Quit Tarnwick"), choose the tray menu's exit item,
  or press Ctrl-C here. Everything the demo started is then stopped and the
  folder removed (TARNWICK_DEMO_KEEP=1 keeps it).
EOT
wait "$window_pid" || true
