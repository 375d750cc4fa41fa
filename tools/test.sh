#!/usr/bin/env bash
# Builds everything and runs every test, stage by stage, each in its own build folder:
#   plain      build/            the modules, native and Python tests
#   sanitized  build-sanitized/  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   py313      build-py313/      the modules and every test on CPython 3.13
#   mingw      build-mingw/      the core and its native tests for Windows, run under Wine
#   fuzz       tools/fuzz.sh     when it is there
# Every stage runs even when one before it failed, and one with nothing to run is skipped. Each prints
# the time it took; the last line says whether all passed. PYTHON and PYTHON313 name the interpreters;
# ZARN_STAGES="plain mingw" runs only the stages named.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
stages=(${ZARN_STAGES:-plain sanitized py313 mingw fuzz})

"$root/tools/setup.sh"

build_and_test() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -DZARN_TESTS=ON -DZARN_WERROR=ON "$@"
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
}

# The newest pyenv 3.13, found as cmake/ZarnPython.cmake finds 3.12.
find_python313() {
  local roots=("${PYENV_ROOT:-}" "${HOME:-}/.pyenv")
  if command -v pyenv >/dev/null; then
    roots+=("$(pyenv root 2>/dev/null || true)")
  fi
  local r found=""
  for r in "${roots[@]}"; do
    [ -n "$r" ] || continue
    found=$(ls -d "$r"/versions/3.13*/bin/python3.13 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$found" ] && break
  done
  echo "$found"
}

stage_plain() {
  build_and_test "$root/build" ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"}
}

stage_sanitized() {
  build_and_test "$root/build-sanitized" -DZARN_SANITIZE=ON -DZARN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"}
}

stage_py313() {
  local python=${PYTHON313:-$(find_python313)}
  if [ -z "$python" ]; then
    echo "no CPython 3.13 found (set PYTHON313=/path/to/python3.13)" >&2
    return 1
  fi
  build_and_test "$root/build-py313" -DZARN_BENCH=OFF -DPython3_EXECUTABLE="$python"
}

stage_mingw() {
  build_and_test "$root/build-mingw" --toolchain "$root/cmake/mingw-w64.cmake" \
    ${PYTHON:+-DPython3_EXECUTABLE="$PYTHON"}
}

stage_fuzz() {
  if [ ! -f "$root/tools/fuzz.sh" ]; then
    echo "tools/fuzz.sh is not there: nothing to fuzz"
    return 77
  fi
  bash "$root/tools/fuzz.sh"
}

elapsed() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

summary=()
failed=()
skipped=()
started=$SECONDS
# Every stage's output is kept too, so the last line can add up what CTest ran in all of them.
stage_log=$(mktemp)
trap 'rm -f "$stage_log"' EXIT
for stage in "${stages[@]}"; do
  echo "== stage $stage"
  begin=$SECONDS
  set +e
  (set -euo pipefail; "stage_$stage") 2>&1 | tee -a "$stage_log"
  status=${PIPESTATUS[0]}
  set -e
  took=$(elapsed $((SECONDS - begin)))
  if [ $status -eq 0 ]; then
    result=passed
  elif [ $status -eq 77 ]; then
    result=skipped
    skipped+=("$stage")
  else
    result=FAILED
    failed+=("$stage")
  fi
  echo "== stage $stage $result in $took"
  summary+=("$(printf '%-10s %-7s %s' "$stage" "$result" "$took")")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
total=$(elapsed $((SECONDS - started)))
# CTest's "N% tests passed, F tests failed out of T" of every stage, summed.
read -r ran broke < <(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2 \1/p' "$stage_log" |
                      awk '{t += $1; f += $2} END {print t + 0, f + 0}')
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED stages: ${failed[*]} (${#failed[@]} of ${#stages[@]}; total $total)"
  echo "tests: $((ran - broke)) passed, $broke failed"
  exit 1
fi
echo "test: passed (${skipped[*]:+skipped: ${skipped[*]}; }total $total)"
echo "tests: $((ran - broke)) passed, $broke failed"
