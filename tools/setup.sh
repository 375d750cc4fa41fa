#!/usr/bin/env bash
# Installs what the build and the tests need beyond a C++ toolchain with CMake and GoogleTest: the
# libraries of zarn-backtest (CLI11, nlohmann-json, pcg-cpp, Eigen), the Windows cross toolchain and Wine,
# mypy for the type stubs, GNU parallel for the sharding example, clang with libFuzzer for the Money fuzzer,
# clang-format for the layout check, Slurm and munge for the one-node cluster test, numpy for the system python3 (bench_backtest's baseline
# of what a user would write instead), then what the browser test needs. Does nothing when
# everything is there already.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/tools/apt-packages.sh"

# Debian package name, then a file that shows it is installed.
packages=(
  "${run_packages[@]}"
  "g++-mingw-w64-x86-64-posix /usr/bin/x86_64-w64-mingw32-g++-posix"
  "wine64 /usr/lib/wine/wine64"
  "mypy /usr/bin/mypy"
  "parallel /usr/bin/parallel"
  "clang-14 /usr/bin/clang++-14"
  "clang-format /usr/bin/clang-format"
  "libclang-rt-14-dev /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
  "slurm-wlm /usr/sbin/slurmctld"
  "munge /usr/sbin/munged"
  "python3-numpy /usr/lib/python3/dist-packages/numpy/__init__.py"
)
install_missing setup "${packages[@]}"

"$root/tools/setup-browser.sh"
