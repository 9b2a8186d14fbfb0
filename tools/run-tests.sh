#!/usr/bin/env bash
# Builds everything, the Windows saver included, and runs every test: the
# suites, again under the address and undefined-behaviour sanitizers, the
# fuzz targets for 30 s each; then installs the Debian package it built,
# runs the tests of the installed saver and removes the package again.
# KEVALO_WERROR=ON (as CI sets it) makes every compiler warning an error.
set -euo pipefail
export KEVALO_WERROR=${KEVALO_WERROR:-OFF}
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" test
cmake -S "$top" -B "$top/build-win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
  -DKEVALO_WERROR="$KEVALO_WERROR" >/dev/null
cmake --build "$top/build-win" -j"$(nproc)"
cmake -S "$top" -B "$top/build" -DKEVALO_BUILD_TESTS=ON -DKEVALO_WINDOWS_BUILD_DIR="$top/build-win" \
  -DKEVALO_WERROR="$KEVALO_WERROR" >/dev/null
cmake --build "$top/build" -j"$(nproc)"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" -LE installed
bash "$top/tools/run-sanitizers.sh"
bash "$top/tools/run-fuzz.sh" 30
bash "$top/tools/test-installed-package.sh" "$top/build"
