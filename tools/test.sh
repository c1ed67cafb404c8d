#!/usr/bin/env bash
# Builds everything and runs every test through CTest. Then builds the
# sanitizer configuration (ASan + UBSan) and runs the unit tests under it.
# Set TARNWICK_SKIP_SANITIZE=1 to skip the second pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh

export QT_QPA_PLATFORM=offscreen
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Let a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
status=0
(cd build && ctest --output-on-failure -j "$jobs") || status=$?

if [ "${TARNWICK_SKIP_SANITIZE:-0}" != "1" ]; then
  # On a small disk the sanitizer build may not fit beside the first one:
  # its tests have run, so drop its object files (the programs stay).
  free_kb=$(df --output=avail -k "$root" | tail -1)
  if [ "$free_kb" -lt $((20 * 1024 * 1024)) ]; then
    echo "test: $((free_kb / 1024)) MB free; removing the first build's object files"
    find build -type f \( -name '*.o' -o -name '*.gch' \) -delete
  fi
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$jobs" -L unit) || status=$?
fi

exit $status
