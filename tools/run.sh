#!/usr/bin/env bash
# Builds the strategy module and plays one whole live session on the simulated host: a waiting
# phase with six-line dummies, then real bets, on a seeded fair wheel. The chart, the records, the
# report and the log land in simhost-output/. Further arguments go to `python -m simhost` and win
# over these defaults (see `bash tools/run.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZARN_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

configure() {
  cmake -S "$root" -B "$build" ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"} "$@" >"$log" 2>&1
}

# The same build folder as tools/test.sh, configured the same way, so neither undoes the other.
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "run: configuring $build"
  if ! configure; then
    # A machine without the test libraries can still play a session.
    echo "run: configuring with the tests failed; configuring the module alone" >&2
    configure -DZARN_TESTS=OFF -DZARN_BENCH=OFF || { cat "$log" >&2; exit 1; }
  fi
fi
echo "run: building ZARN_Numbers"
cmake --build "$build" --target ZARN_Numbers -j"$jobs" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
cd "$root"
PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}" ZARN_MODULE_DIR="$build/modules" \
  "$python" -m simhost --output "$root/simhost-output" --wait 2 --dummy-every 3 --dummy-type six_ds --seed 3 "$@"
