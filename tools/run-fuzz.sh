#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 30) from a scratch copy of its seed corpus, all at once.
# Usage: run-fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DKEVALO_FUZZ=ON -DKEVALO_BUILD_TESTS=OFF \
  -DKEVALO_WERROR="${KEVALO_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(fuzz_saver_command_line fuzz_kevalo3d_command_line fuzz_bitmap_loader fuzz_idle_options
         fuzz_xscreensaver_list)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  mkdir -p "$work/$name"
  cp "$top/tests/fuzz/corpus/$name/"* "$work/$name/"
  (cd "$work" && "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
     "$work/$name" >"$work/$name.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: $(grep -E '^stat::number_of_executed_units' "$work/${targets[$i]#fuzz_}.log" | awk '{print $2}') inputs, no fault"
  else
    echo "${targets[$i]}: FAILED" >&2
    tail -40 "$work/${targets[$i]#fuzz_}.log" >&2
    status=1
  fi
done
exit $status
