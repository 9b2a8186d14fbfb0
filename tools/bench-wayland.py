#!/usr/bin/env python3
"""What kevalo3d --wayland --fullscreen does on a headless sway.

At each output size, on a sway of its own (run as an unprivileged user when
run as root, as tests/wayland does, whose helpers it uses), it runs the
saver --rounds times for --seconds each, and prints from the frame log that
kevalo3d writes when KEVALO3D_FRAME_LOG names a file: frames and animation
steps per second, steps per frame, the 99th percentile frame interval and
the first frame from the saver's start. Then it stops the saver --stops
times after --settle seconds of drawing (SIGTERM, and the time until the
process is reaped) and prints the median, 99th percentile and largest stop
time.

A benchmark, not a test: the figures depend on the machine, so compare only
figures of one run. It exits 1 when a run showed no frame or no stop was
measured at a size.

Usage: tools/bench-wayland.py [--seconds S] [--rounds N] [--sizes WxH,WxH]
                              [--stops N] [--settle S] [--build DIR]
"""

import argparse
import os
import random
import statistics
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tools'))
from bench_common import Cleanups, percentile, sigterm_ms  # noqa: E402


def run_once(sway, seconds):
    """One run of `seconds`: its figures and stop time."""
    cleanups = Cleanups()
    started_us = time.monotonic_ns() // 1000
    process = sway.start(cleanups, '--wayland', '--fullscreen')
    try:
        time.sleep(seconds)
        if process.poll() is not None:
            sys.exit('bench-wayland: kevalo3d ended with %d: %s'
                     % (process.returncode, sway.error_text()))
        stopped = sigterm_ms(process)
    finally:
        cleanups.run()
    frames = sway.frames()
    if len(frames) < 2:
        sys.exit('bench-wayland: no frames drawn: %s' % sway.error_text())
    span = (frames[-1][0] - frames[0][0]) / 1e6
    intervals = [(b[0] - a[0]) / 1000 for a, b in zip(frames, frames[1:])]
    fps = (len(frames) - 1) / span
    steps = (frames[-1][1] - frames[0][1]) / span
    return {'fps': fps, 'steps': steps, 'steps_per_frame': steps / fps,
            'iv_p99_ms': percentile(intervals, 0.99),
            'first_frame_ms': (frames[0][0] - started_us) / 1000, 'stop_ms': stopped}


FIELDS = [
    ('fps', 'frames/s', '%.2f'),
    ('steps', 'steps/s', '%.2f'),
    ('steps_per_frame', 'steps/frame', '%.3f'),
    ('iv_p99_ms', 'p99 ms', '%.1f'),
    ('first_frame_ms', 'first frame ms', '%.0f'),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=15)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--sizes', default='1920x1080,3840x2160')
    parser.add_argument('--stops', type=int, default=20)
    parser.add_argument('--settle', type=float, default=1.0)
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    args = parser.parse_args()

    kevalo3d = os.path.join(args.build, 'kevalo3d')
    if not os.access(kevalo3d, os.X_OK):
        sys.exit('bench-wayland: %s is missing (build it first)' % kevalo3d)
    os.environ['KEVALO3D'] = kevalo3d
    sys.path.insert(0, os.path.join(TOP, 'tests', 'wayland'))
    from test_wayland_host import Sway  # noqa: E402 - reads $KEVALO3D on import

    table = []
    failed = []
    for size in args.sizes.split(','):
        cleanups = Cleanups()
        try:
            sway = Sway(cleanups, size=size)
            rounds = []
            for number in range(args.rounds):
                figures = run_once(sway, args.seconds)
                rounds.append(figures)
                print('round %d %-9s %s stop_ms=%.1f' % (number + 1, size, ' '.join(
                    '%s=%s' % (key, fmt % figures[key]) for key, _, fmt in FIELDS),
                    figures['stop_ms'] or float('nan')), flush=True)
            stops, missed = [], 0
            for _ in range(args.stops):
                process = sway.start(cleanups, '--wayland', '--fullscreen')
                # A random phase, so the signal lands anywhere in a frame's period.
                time.sleep(args.settle + random.uniform(0, 0.05))
                ms = sigterm_ms(process) if process.poll() is None else None
                if ms is None:
                    missed += 1
                else:
                    stops.append(ms)
            if args.stops > 0 and not stops:
                failed.append('%s: no stop measured (each saver ended by itself or ran on 5 s '
                              'after SIGTERM)' % size)
            table.append((size, rounds, stops or [float('nan')], missed))
        finally:
            cleanups.run()

    print()
    print('kevalo3d --wayland --fullscreen on headless sway: medians of %d rounds of %g s; '
          'stop time (SIGTERM to reaped) over %d stops after %g s of drawing'
          % (args.rounds, args.seconds, args.stops, args.settle))
    print('%-9s ' % 'size' + ' '.join('%14s' % name for _, name, _ in FIELDS)
          + ' %9s %9s %9s %s' % ('stop p50', 'stop p99', 'stop max', 'not measured'))
    for size, rounds, stops, missed in table:
        cells = ['%14s' % (fmt % statistics.median(r[key] for r in rounds)) if rounds else
                 '%14s' % 'nan' for key, _, fmt in FIELDS]
        print('%-9s ' % size + ' '.join(cells) + ' %9.1f %9.1f %9.1f %d' % (
            statistics.median(stops), percentile(stops, 0.99), max(stops), missed))
    if args.rounds <= 0 and args.stops <= 0:
        failed.append('nothing to measure (--rounds and --stops are 0)')
    for line in failed:
        print('bench-wayland: %s' % line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
