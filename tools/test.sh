#!/usr/bin/env bash
# Builds everything and runs every test through CTest. Then builds the
# sanitizer configuration (ASan + UBSan) and runs the unit tests under it.
# Set TARNWICK_SKIP_SANITIZE=1 to skip the second pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# tools/ci_cost.sh reads the wall and CPU time of each phase from this log.
phase() {
  [ -n "${TARNWICK_PHASE_LOG:-}" ] || return 0
  # Fields 16 and 17 of the shell's own stat: user and system time of its
  # waited-for children, in clock ticks (a subshell would see only its own).
  local cpu
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($16 + $17) / hz }' "/proc/$$/stat")
  echo "$1 $(date +%s.%N) $cpu" >> "$TARNWICK_PHASE_LOG"
}
# The gtest cases each pass ran, for the summary at the end.
xml_dir() {
  [ -n "${TARNWICK_CASE_XML:-}" ] || return 0
  rm -rf "$TARNWICK_CASE_XML/$1" && mkdir -p "$TARNWICK_CASE_XML/$1"
  export GTEST_OUTPUT="xml:$TARNWICK_CASE_XML/$1/"
}


phase start
bash tools/setup.sh --tests

export QT_QPA_PLATFORM=offscreen
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Let a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

phase setup
# -Werror in both passes: a change that brings a warning fails here.
# Tests on: a folder the demo configured first has them off.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
phase build
status=0
failed=""
# The sanitizer pass prints after the first one, so the names of failed
# tests are repeated at the very end where a short log tail still shows them.
note_failed() {
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  [ -s "$log" ] && failed+="$2: $(tr '\n' ' ' < "$log")"$'\n'
  return 0
}
# CTest runs each test executable as a few shards of many gtest cases. The
# cases behind a failed shard: every "[  FAILED  ]" case, and the case a shard
# was running when it timed out or died (its last "[ RUN      ]" with no end).
failed_cases() {
  [ -f "$1" ] || return 0
  awk -v pass="$2" '
    function flush() {
      if (test != "" && running != "")
        print "  " pass " " test ": " how " in " running
      test = ""; running = ""
    }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ +Start +[0-9]+: / || /tests passed, / {
      flush()
      if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) {
        test = $0; sub(/^.*Test +#[0-9]+: /, "", test); sub(/ .*/, "", test)
        how = ($0 ~ /\*\*\*Timeout/) ? "timed out" : "stopped"
      }
      next
    }
    test == "" { next }
    match($0, /\[ RUN      \] [^ ]+/) { running = substr($0, RSTART + 13, RLENGTH - 13); next }
    /\[       OK \] / || /\[  SKIPPED \] / { running = ""; next }
    match($0, /\[  FAILED  \] [A-Za-z_][^ ,]*/) {
      name = substr($0, RSTART + 13, RLENGTH - 13)
      if (name == running) running = ""
      if (!seen[test SUBSEP name]++) print "  " pass " " test ": [  FAILED  ] " name
    }
    END { flush() }
  ' "$1"
}
rm -f build/Testing/Temporary/LastTestsFailed.log build/ctest.log build-asan/ctest.log
# A failed shard prints its whole output; the cases' end lines are what the
# summary reads, so nothing of it is cut.
ctest_output="--output-on-failure --test-output-size-failed 50000000"
# A test that fails is run once more, so one that only failed under the
# load of a small machine does not sink the run; it is still named at the end.
xml_dir regular
(cd build && ctest $ctest_output -j "$jobs" --repeat until-pass:2) 2>&1 | tee build/ctest.log \
  || { status=$?; note_failed build regular; }
unset GTEST_OUTPUT
phase tests
# A skipped test (its desktop cannot start here) has not failed.
again=$(grep -aoE 'Test +#[0-9]+: [^ ]+ \.+\*\*\*[A-Za-z]+' build/ctest.log | grep -av '\*\*\*Skipped$' | sed -E 's/^Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u | tr '\n' ' ' || true)

if [ "${TARNWICK_SKIP_SANITIZE:-0}" != "1" ]; then
  # On a small disk the sanitizer build may not fit beside the first one:
  # its tests have run, so drop its object files (the programs stay).
  free_kb=$(df --output=avail -k "$root" | tail -1)
  if [ "$free_kb" -lt $((20 * 1024 * 1024)) ]; then
    echo "test: $((free_kb / 1024)) MB free; removing the first build's object files"
    find build -type f \( -name '*.o' -o -name '*.gch' \) -delete
  fi
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_WERROR=ON >/dev/null
  # Only what the sanitizer pass runs: the unit-test executables.
  cmake --build build-asan -j "$jobs" --target tarnwick_unit_tests
  phase sanitizer_build
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  rm -f build-asan/Testing/Temporary/LastTestsFailed.log
  xml_dir sanitizer
  (cd build-asan && ctest $ctest_output -j "$jobs" -L unit) 2>&1 | tee build-asan/ctest.log \
    || { status=$?; note_failed build-asan sanitizer; }
  unset GTEST_OUTPUT
  phase sanitizer_tests
fi

if [ -n "$again" ]; then
  echo "test: failed once, run again: $again"
fi
if [ "$status" != 0 ]; then
  echo "test: failed (exit $status)"
  printf '%s' "$failed"
  # The failed tests' own lines, for a log that keeps only its end.
  for log in build/ctest.log build-asan/ctest.log; do
    [ -f "$log" ] || continue
    grep -aE 'Failure|Expected|Which is|Value of|Actual|\*\*\*|Timeout|ERROR|Sanitizer' "$log" | grep -avE ' Passed |Start [0-9]+:' | tail -25 || true
  done
fi
if [ -n "$again" ] || [ "$status" != 0 ]; then
  echo "test: the failed cases (a test that passed on its second run included):"
  failed_cases build/ctest.log regular
  [ "${TARNWICK_SKIP_SANITIZE:-0}" = "1" ] || failed_cases build-asan/ctest.log sanitizer
fi

exit $status
