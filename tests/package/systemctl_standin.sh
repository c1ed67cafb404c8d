#!/bin/sh
# systemctl for the installed-package tests, where no systemd runs: every
# call but the questions (is-enabled, is-active) is logged one line each to
# systemctl.log beside this file, its options ("--system", "--quiet", "--")
# left out, and the calls that start and stop a unit are played for the units under
# /usr/lib/systemd/system: the unit's ExecStart runs as root, restarted
# whenever it exits (Restart=always), with its state and log folders made as
# systemd makes them and its capability bounding set and no-new-privileges; stop sends SIGTERM and waits for the end, as systemctl does.
here=$(dirname "$(readlink -f "$0")")
words=
for word; do
  case $word in -*) ;; *) words="${words:+$words }$word" ;; esac
done
# shellcheck disable=SC2086
set -- $words
verb=${1:-}
unit=${2:-}
unitfile=/usr/lib/systemd/system/$unit
case $verb in is-enabled|is-active) ;; *) echo "$*" >> "$here/systemctl.log" ;; esac

stop_unit() {
  [ -f "$here/$unit.supervisor" ] || return 0
  touch "$here/$unit.stopping"
  pid=$(cat "$here/$unit.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    timeout 30 tail --pid="$pid" -s 0.05 -f /dev/null
  fi
  supervisor=$(cat "$here/$unit.supervisor")
  timeout 30 tail --pid="$supervisor" -s 0.05 -f /dev/null
  rm -f "$here/$unit.supervisor" "$here/$unit.stopping"
}

start_unit() {
  [ -f "$unitfile" ] || { echo "Unit $unit not found." >&2; exit 5; }
  [ -f "$here/$unit.supervisor" ] && return 0
  command=$(sed -n 's/^ExecStart=//p' "$unitfile")
  # The unit's limits on privileges, as systemd applies them: the
  # capability bounding set and no new privileges (its mount sandbox is
  # systemd's own and not played here).
  caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unitfile")
  if [ -n "$caps" ]; then
    bounding=-all
    for cap in $caps; do bounding="$bounding,+$(echo "${cap#CAP_}" | tr 'A-Z' 'a-z')"; done
    command="setpriv --bounding-set $bounding --inh-caps -all $command"
  fi
  if [ "$(sed -n 's/^NoNewPrivileges=//p' "$unitfile")" = yes ]; then
    command="setpriv --no-new-privs $command"
  fi
  state=$(sed -n 's/^StateDirectory=//p' "$unitfile")
  logs=$(sed -n 's/^LogsDirectory=//p' "$unitfile")
  [ -n "$state" ] && install -d -m "$(sed -n 's/^StateDirectoryMode=//p' "$unitfile")" "/var/lib/$state"
  [ -n "$logs" ] && install -d -m "$(sed -n 's/^LogsDirectoryMode=//p' "$unitfile")" "/var/log/$logs"
  rm -f "$here/$unit.stopping"
  setsid sh -c '
    here=$1 unit=$2 command=$3 starts=0
    while [ ! -e "$here/$unit.stopping" ] && [ "$starts" -lt 10 ]; do
      $command >> "$here/$unit.out" 2>&1 &
      echo $! > "$here/$unit.pid"
      echo "start $!" >> "$here/$unit.starts"
      wait $!
      starts=$((starts + 1))
    done
    rm -f "$here/$unit.pid"' supervisor "$here" "$unit" "$command" < /dev/null > /dev/null 2>&1 &
  echo $! > "$here/$unit.supervisor"
}

# Enabling as systemd does: the unit's link in the wants folder of each
# target its WantedBy names (deb-systemd-helper asks for a preset on a
# running systemd); disabling removes those links.
enable_unit() {
  for target in $(sed -n 's/^WantedBy=//p' "$unitfile"); do
    mkdir -p "/etc/systemd/system/$target.wants"
    ln -sf "$unitfile" "/etc/systemd/system/$target.wants/$unit"
  done
}

case $verb in
  preset|enable) [ -f "$unitfile" ] && enable_unit ;;
  disable) rm -f /etc/systemd/system/*.wants/"$unit" ;;
  start) start_unit ;;
  stop) stop_unit ;;
  restart) stop_unit; start_unit ;;
  is-active) [ -f "$here/$unit.pid" ] && echo active || { echo inactive; exit 3; } ;;
  # Enabled as deb-systemd-helper enables a unit: its link in the target's wants folder.
  is-enabled) if ls /etc/systemd/system/*.wants/"$unit" >/dev/null 2>&1; then echo enabled; else echo disabled; exit 1; fi ;;
  *) ;;
esac
exit 0
