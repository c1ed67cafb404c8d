#!/usr/bin/env bash
# Measures what a cold CI run costs: clones HEAD into a temporary folder, runs
# .ci/run there with the compiler cache out of the way and prints the CPU
# minutes (user + system of every child) and the wall minutes of each phase.
#
#   bash tools/ci_cost.sh [--fill-cache] [--keep]
#
# --fill-cache: every file is still compiled (nothing is read from the cache),
#   but the results are stored, so a later build of the same tree is warm.
#   Storing costs a little, so figures run this way are slightly high.
# --keep: leave the clone (and its builds) in place.
#
# A measuring tool, not a test: CI does not run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fill=0
keep=0
for arg in "$@"; do
  case "$arg" in
    --fill-cache) fill=1 ;;
    --keep) keep=1 ;;
    *) echo "ci_cost: unknown argument $arg" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d /tmp/tarnwick-ci-cost.XXXXXX)
# The demo check runs the demo as another user, who must be able to read the clone.
chmod 755 "$work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

git clone -q --no-hardlinks "$root" "$work/src"
echo "ci_cost: $(git -C "$work/src" log -1 --format='%h %s') in $work/src"

if [ "$fill" = 1 ]; then
  export CCACHE_RECACHE=1
else
  export CCACHE_DISABLE=1
fi
export TARNWICK_PHASE_LOG="$work/phases.log"
export TARNWICK_CASE_XML="$work/cases"

set +e
(cd "$work/src" && bash .ci/run) > "$work/ci.log" 2>&1
rc=$?
set -e
tail -5 "$work/ci.log"

# The cases each pass ran and passed: gtest's reports where CTest runs many
# cases in one process, else CTest's own count (one case per test).
count_passed() {
  python3 - "$work/cases/$1" "$work/src/$2/ctest.log" <<'PY'
import glob, re, sys, xml.etree.ElementTree as ET
cases = 0
for f in glob.glob(sys.argv[1] + "/**/*.xml", recursive=True):
    try:
        root = ET.parse(f).getroot()
    except ET.ParseError:
        continue
    for tc in root.iter("testcase"):
        if tc.get("result", "completed") == "completed" and tc.find("failure") is None:
            cases += 1
ctest = 0
try:
    log = open(sys.argv[2], errors="replace").read()
    # Scripts CTest runs itself (the demo check) count as one case each.
    plain = len(re.findall(r"Test +#\d+: demo_check \.+ +Passed", log))
    m = re.findall(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", log)
    if m:
        ctest = int(m[-1][2]) - int(m[-1][1])
    cases += plain
except OSError:
    pass
print(max(cases, ctest))
PY
}
regular=$(count_passed regular build)
sanitizer=$(count_passed sanitizer build-asan)

awk -v rc="$rc" -v reg="$regular" -v san="$sanitizer" '
  NR == 1 { t0 = $2; c0 = $3; pt = $2; pc = $3; next }
  {
    printf "ci_cost: %-16s cpu_min=%7.1f wall_min=%6.1f\n", $1, ($3 - pc) / 60, ($2 - pt) / 60
    pt = $2; pc = $3
  }
  END {
    printf "ci_cost: cases run and passed: regular %d, sanitizer %d; .ci/run exit %d\n", reg, san, rc
    printf "ci_cost: cpu_min=%.1f wall_min=%.1f tests=%d\n", (pc - c0) / 60, (pt - t0) / 60, reg + san
  }' "$TARNWICK_PHASE_LOG"
