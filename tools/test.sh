#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$root/tools/setup.sh"

for variant in plain sanitized; do
  build="$root/build"
  flags=(-DZARN_WERROR=ON)
  if [ "$variant" = sanitized ]; then
    build="$root/build-sanitized"
    flags+=(-DZARN_SANITIZE=ON -DZARN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  fi
  echo "== $variant build in $build"
  cmake -S "$root" -B "$build" -DZARN_TESTS=ON "${flags[@]}" ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"}
  cmake --build "$build" -j"$jobs"
  echo "== $variant tests"
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
done
