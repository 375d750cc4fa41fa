#!/usr/bin/env bash
# The Money fuzzer: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on Money's
# text, rounding and arithmetic, built in build-fuzz/; then the interpreter checks every operation it
# ran. A fixed seed and a bounded number of runs: ZARN_FUZZ_SEED (default 20261216) and
# ZARN_FUZZ_RUNS (default 200000). The Python fuzzers run with the tests (ctest -R '^fuzz\.').
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seed=${ZARN_FUZZ_SEED:-20261216}
runs=${ZARN_FUZZ_RUNS:-200000}
python=${PYTHON:-python3}

cmake -S "$root/tests/fuzz/money" -B "$build" -DCMAKE_CXX_COMPILER="${ZARN_CLANG:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

cases="$build/money_cases.txt"
rm -f "$cases"
mkdir -p "$build/artifacts"
echo "== money fuzzer: $runs runs, seed $seed"
ZARN_MONEY_CASES_OUT="$cases" "$build/money_fuzz" -runs="$runs" -seed="$seed" -max_len=128 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=0 2>"$build/money_fuzz.log" ||
  { tail -n 40 "$build/money_fuzz.log"; exit 1; }
grep -E '^Done [0-9]+ runs' "$build/money_fuzz.log"
"$python" "$root/tests/fuzz/money/check_money.py" "$cases"
