#!/usr/bin/env bash
# Builds kevalo3d and runs it: for now a headless render of a few frames,
# printing where they were written.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" build
cmake -S "$top" -B "$top/build" -DKEVALO_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build" --target kevalo3d -j"$(nproc)" >/dev/null
out="$top/build/frames"
"$top/build/kevalo3d" --render --out "$out" --frames 30
echo "frames written to $out"
