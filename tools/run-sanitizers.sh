#!/usr/bin/env bash
# Builds the program and its tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit and GL suites (the ordinary
# build is GCC's, so the tree is built by both compilers). Leaks are
# checked in our own code only: tests/sanitizers/lsan.supp names the GL
# driver's libraries, whose allocations live as long as the process.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DKEVALO_BUILD_TESTS=ON \
  -DKEVALO_WERROR="${KEVALO_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)"
# EGL unloads the driver when it terminates, and the driver's leaks would then
# come back from a module without a name that no suppression can match: keep
# it loaded for the whole run.
driver="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
export LD_PRELOAD="$driver"
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
export LSAN_OPTIONS="suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j"$(nproc)" -L 'unit|gl'
