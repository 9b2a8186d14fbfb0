#!/usr/bin/env bash
# Builds kevalo3d and runs it: in a window when a display is there, else a
# headless render of a few frames, printing where they were written.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" build
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" --target kevalo3d -j"$(nproc)" >/dev/null
if [[ -n "${DISPLAY:-}" ]]; then
  status=0
  "$top/build/kevalo3d" "$@" || status=$?
  # 1: no usable display after all; anything else is the saver's own answer.
  [[ $status -eq 1 ]] || exit $status
  echo "no usable display: rendering frames instead" >&2
fi
out="$top/build/frames"
"$top/build/kevalo3d" --render --out "$out" --frames 30
echo "frames written to $out"
