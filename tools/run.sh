#!/usr/bin/env bash
# Builds the strategy module and zarn-backtest, installing what they need when something is missing,
# and plays one whole live session on the simulated host: a waiting phase with six-line dummies, then
# real bets, on a seeded fair wheel. The chart, the records, the report and the log land in
# simhost-output/. Further arguments go to `python -m simhost` and win over these defaults (see
# `bash tools/run.sh --help`); with --results the replayed file's own settings stand in for them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZARN_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
. "$root/tools/apt-packages.sh"

if ! install_missing run "${run_packages[@]}"; then
  echo "run: going on without them; what needs them is skipped" >&2
fi

configure() {
  cmake -S "$root" -B "$build" ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"} "$@" >"$log" 2>&1
}

has_target() {
  local targets
  targets=$(cmake --build "$build" --target help 2>/dev/null) || return 1
  grep -q -- "$1" <<<"$targets"
}

# The same build folder as tools/test.sh, configured the same way, so neither undoes the other.
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "run: configuring $build"
  if ! configure; then
    # A machine without the test libraries can still play a session.
    echo "run: configuring with the tests failed; configuring the module alone" >&2
    configure -DZARN_TESTS=OFF -DZARN_BENCH=OFF || { cat "$log" >&2; exit 1; }
  fi
elif ! has_target zarn-backtest; then
  # Configured before its libraries were there: look for them again.
  configure || { cat "$log" >&2; exit 1; }
fi
targets=(ZARN_Numbers)
if has_target zarn-backtest; then
  targets+=(zarn-backtest)
else
  echo "run: zarn-backtest is skipped (it needs CLI11, nlohmann-json, pcg-cpp and Eigen; tools/setup.sh installs them)" >&2
fi
echo "run: building ${targets[*]}"
cmake --build "$build" --target "${targets[@]}" -j"$jobs" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

defaults=(--wait 2 --dummy-every 3 --dummy-type six_ds --seed 3)
for arg in "$@"; do
  case "$arg" in --results | --results=*) defaults=() ;; esac
done
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
cd "$root"
PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}" ZARN_MODULE_DIR="$build/modules" \
  "$python" -m simhost --output "$root/simhost-output" "${defaults[@]}" "$@"
