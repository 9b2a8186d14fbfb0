#!/usr/bin/env python3
"""The fewest llvmpipe rasterizer threads that hold kevalo3d's frame rate,
for the table in host/linux/thread_budget.cpp.

Runs `env LP_NUM_THREADS=N kevalo3d --fullscreen --seed 7` on a private
Xvfb at each size and thread count, measured whole process by
tools/bench_measure.py, interleaved round by round, and prints for each the
median frames per second, 99th percentile frame interval and CPU ms per
frame (from the saver's own frame log), then the fewest threads at each size
that hold --fps frames a second with a p99 interval of at most --p99 ms.

A benchmark, not a test: the figures depend on the machine and its load.
It exits 1 when a run showed no frame, after printing what it has.

Usage: tools/bench-threads.py [--seconds S] [--rounds N]
                              [--plan WxH:N,N,...;WxH:N,...] [--build DIR]
"""

import argparse
import os
import statistics
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tools'))
from bench_measure import measure  # noqa: E402

PLAN = '1920x1080:0,1,2;2560x1600:0,1,2;3840x2160:0,1,2,3;5120x2880:2,3,4,6'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=10)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--plan', default=PLAN)
    parser.add_argument('--fps', type=float, default=29.4)
    parser.add_argument('--p99', type=float, default=40)
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    args = parser.parse_args()
    kevalo3d = os.path.join(args.build, 'kevalo3d')
    if not os.access(kevalo3d, os.X_OK):
        sys.exit('bench-threads: %s is missing (build it first: tools/run-tests.sh)' % kevalo3d)
    plan = [(size, [int(n) for n in counts.split(',')])
            for size, counts in (entry.split(':') for entry in args.plan.split(';'))]

    env = dict(os.environ)
    for name in ('XSCREENSAVER_WINDOW', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET'):
        env.pop(name, None)
    results = {}
    failed = []
    for round_number in range(args.rounds):
        for size, counts in plan:
            for threads in counts:
                figures = measure([kevalo3d, '--fullscreen', '--seed', '7'], size, args.seconds,
                                  dict(env, LP_NUM_THREADS=str(threads)), frame_log=True,
                                  build=args.build)
                if figures['frames'] == 0:
                    failed.append('round %d %s threads=%d: no frame (%s; it said: %s)' % (
                        round_number + 1, size, threads, figures['end'],
                        ' / '.join(figures['errors']) or 'nothing'))
                results.setdefault((size, threads), []).append(figures)
                print('round %d %-9s threads=%d fps=%.2f p99=%.1f ms cpu=%.2f ms/frame' % (
                    round_number + 1, size, threads, figures['fps'], figures['iv_p99_ms'],
                    figures['cpu_ms_per_frame']), flush=True)

    print()
    print('medians of %d rounds of %g s' % (args.rounds, args.seconds))
    for size, counts in plan:
        chosen = None
        for threads in counts:
            runs = [f for f in results[(size, threads)] if f['frames']]
            if not runs:
                print('%-9s threads=%d not measured' % (size, threads))
                continue
            fps = statistics.median(f['fps'] for f in runs)
            p99 = statistics.median(f['iv_p99_ms'] for f in runs)
            cpu = statistics.median(f['cpu_ms_per_frame'] for f in runs)
            holds = fps >= args.fps and p99 <= args.p99
            # 0 threads is a count too: llvmpipe then rasterizes on the
            # thread that draws.
            if holds and chosen is None:
                chosen = threads
            print('%-9s threads=%d fps=%.2f p99=%.1f ms cpu=%.2f ms/frame %s' % (
                size, threads, fps, p99, cpu, 'holds' if holds else 'falls short'))
        print('%-9s fewest that hold: %s' % (size, 'none of those' if chosen is None else chosen))
    if not results:
        failed.append('nothing to measure (--rounds is 0 or the plan is empty)')
    for line in failed:
        print('bench-threads: %s' % line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
