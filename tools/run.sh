#!/usr/bin/env bash
# Builds the module and runs the main job. Until the simulated host is in place this imports the
# module with the recording stand-in host modules and lists its entry points.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cmake -S "$root" -B "$root/build" -DZARN_TESTS=OFF -DZARN_BENCH=OFF ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"} >/dev/null
cmake --build "$root/build" --target ZARN_Numbers -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$root/build/CMakeCache.txt")
PYTHONPATH="$root/build/modules:$root/tests/python/fakes" "$python" - <<'PY'
import ZARN_Numbers
print("ZARN_Numbers loaded from", ZARN_Numbers.__file__)
for name, value in vars(ZARN_Numbers).items():
    if callable(value) and getattr(value, "__module__", None) == "ZARN_Numbers":
        print("  entry point:", name)
PY
