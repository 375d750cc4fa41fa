#!/usr/bin/env bash
# Builds everything and runs every test, stage by stage, each in its own build folder:
#   plain      build/            the modules, native and Python tests
#   sanitized  build-sanitized/  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   py313      build-py313/      the modules and every test on CPython 3.13
#   mingw      build-mingw/      the core and its native tests for Windows, run under Wine
#   fuzz       tools/fuzz.sh     when it is there
#   format     the C++ sources laid out as .clang-format says (clang-format --dry-run --Werror)
# Every stage runs even when one before it failed, and one with nothing to run is skipped. Each prints
# the time it took; the last line says whether all passed. PYTHON and PYTHON313 name the interpreters;
# ZARN_STAGES="plain mingw" runs only the stages named.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
stages=(${ZARN_STAGES:-format plain sanitized py313 mingw fuzz})

"$root/tools/setup.sh"

build_and_test() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -DZARN_TESTS=ON -DZARN_WERROR=ON "$@"
  cmake --build "$build" -j"$jobs"
  # CTest writes its counts to a JUnit file, which the summary adds up; an old one must not count.
  rm -f "$build/ctest-junit.xml"
  echo "$build/ctest-junit.xml" >>"$junit_list"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$build/ctest-junit.xml"
}

# The newest pyenv 3.13, by the search the build uses for 3.12.
find_python313() {
  cmake -DZARN_PYENV_MINOR=3.13 -P "$root/cmake/ZarnPyenv.cmake"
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

# Every C++ source in the repository (generated files are in the build folders, outside it).
stage_format() {
  cd "$root"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

elapsed() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

summary=()
failed=()
skipped=()
started=$SECONDS
# The JUnit files of the stages that ran CTest, so the last line can add up what ran in all of them.
junit_list=$(mktemp)
trap 'rm -f "$junit_list"' EXIT
for stage in "${stages[@]}"; do
  echo "== stage $stage"
  begin=$SECONDS
  set +e
  (set -euo pipefail; "stage_$stage")
  status=$?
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
# The tests and failures CTest counted in every stage (a stage that stopped before CTest wrote its
# file adds nothing), summed.
read -r ran broke < <(python3 - "$junit_list" <<'EOF'
import os, sys, xml.etree.ElementTree as ET
ran = broke = 0
for path in sorted(set(open(sys.argv[1]).read().splitlines())):
    if os.path.exists(path):
        suite = ET.parse(path).getroot()
        ran, broke = ran + int(suite.get("tests", 0)), broke + int(suite.get("failures", 0))
print(ran, broke)
EOF
)
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED stages: ${failed[*]} (${#failed[@]} of ${#stages[@]}; total $total)"
  echo "tests: $((ran - broke)) passed, $broke failed"
  exit 1
fi
echo "test: passed (${skipped[*]:+skipped: ${skipped[*]}; }total $total)"
echo "tests: $((ran - broke)) passed, $broke failed"
