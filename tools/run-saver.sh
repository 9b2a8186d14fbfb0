#!/usr/bin/env bash
# Builds kevalo3d and runs it: in a window when a display is there, else a
# headless render of a few frames, ending with one line that says why it
# rendered and how many frames it wrote where.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" build
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" --target kevalo3d -j"$(nproc)" >/dev/null
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  status=0
  "$top/build/kevalo3d" "$@" || status=$?
  # 1: no usable display after all; anything else is the saver's own answer.
  [[ $status -eq 1 ]] || exit $status
  why="the saver could not open a window (its line above says why)"
else
  why="neither DISPLAY nor WAYLAND_DISPLAY is set, so no window"
fi
out="$top/build/frames"
# The render prints each frame's name; the line below sums them up.
names=$("$top/build/kevalo3d" --render --out "$out" --frames 30)
count=$(wc -l <<<"$names")
first=$(head -n 1 <<<"$names")
last=$(tail -n 1 <<<"$names")
echo "$why: rendered $count frames to $out (${first##*/} to ${last##*/})"
