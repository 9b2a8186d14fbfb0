#!/usr/bin/env python3
"""The fewest llvmpipe rasterizer threads that hold kevalo3d's frame rate,
for the table in host/linux/thread_budget.cpp.

Runs `env LP_NUM_THREADS=N kevalo3d --fullscreen --seed 7` through
../shared/perf/measure.sh on a private Xvfb at each size and thread count,
interleaved round by round, and prints for each the median frames per
second, 99th percentile frame interval and CPU ms per frame (from the
saver's own frame log), then the fewest threads at each size that hold
--fps frames a second with a p99 interval of at most --p99 ms.

A benchmark, not a test: the figures depend on the machine and its load.

Usage: tools/bench-threads.py [--seconds S] [--rounds N]
                              [--plan WxH:N,N,...;WxH:N,...] [--build DIR] [--perf DIR]
"""

import argparse
import importlib.util
import os
import statistics
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_spec = importlib.util.spec_from_file_location('bench_x11', os.path.join(TOP, 'tools',
                                                                         'bench-x11.py'))
bench_x11 = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_x11)

PLAN = '1920x1080:0,1,2;2560x1600:0,1,2;3840x2160:0,1,2,3;5120x2880:2,3,4,6'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=10)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--plan', default=PLAN)
    parser.add_argument('--fps', type=float, default=29.4)
    parser.add_argument('--p99', type=float, default=40)
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    parser.add_argument('--perf', default=os.path.join(TOP, '..', 'shared', 'perf'))
    args = parser.parse_args()
    kevalo3d = os.path.join(args.build, 'kevalo3d')
    plan = [(size, [int(n) for n in counts.split(',')])
            for size, counts in (entry.split(':') for entry in args.plan.split(';'))]

    results = {}
    for round_number in range(args.rounds):
        for size, counts in plan:
            for threads in counts:
                with tempfile.NamedTemporaryFile(prefix='kevalo-frames-') as log:
                    env = bench_x11.saver_env(KEVALO3D_FRAME_LOG=log.name)
                    command = ['env', 'LP_NUM_THREADS=%d' % threads, kevalo3d, '--fullscreen',
                               '--seed', '7']
                    figures = bench_x11.measure(args.perf, size, args.seconds, 'threads', command,
                                                env)
                    figures.update(bench_x11.log_rates(log.name, figures['cpu_s']))
                results.setdefault((size, threads), []).append(figures)
                print('round %d %-9s threads=%d fps=%.2f p99=%.1f ms cpu=%.2f ms/frame' % (
                    round_number + 1, size, threads, figures['fps'], figures['iv_p99_ms'],
                    figures['cpu_ms_per_frame']), flush=True)

    print()
    print('medians of %d rounds of %g s' % (args.rounds, args.seconds))
    for size, counts in plan:
        chosen = None
        for threads in counts:
            runs = results[(size, threads)]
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
        print('%-9s fewest that hold: %s' % (size, 'none measured' if chosen is None else chosen))


if __name__ == '__main__':
    sys.exit(main())
