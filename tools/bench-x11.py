#!/usr/bin/env python3
"""What kevalo3d costs on a virtual X screen, beside the floor program and
a peer hack of the xscreensaver-gl package.

Runs, interleaved round by round, at each screen size:
  root        kevalo3d --root on a window made like the xscreensaver daemon's
              (full screen, the server's default visual, which has depth and
              stencil buffers), named in $XSCREENSAVER_WINDOW
  fullscreen  kevalo3d --fullscreen (where the swap copies, each frame is
              cleared only where it and the frame before draw)
  whole       kevalo3d --fullscreen clearing every frame whole
              (KEVALO3D_DAMAGE_FRAMES=0): what the box clears save
  peer        the peer hack (default /usr/libexec/xscreensaver/gears) -root
              on the same kind of window
  floor       the cheapest program that draws a scene of this kind
              (tools/bench_floor.cpp, -mode c -tess 320)
  clear       the same program clearing and swapping whole frames and
              drawing nothing (-mode a): what a whole clear and present
              cost, whose share of kevalo3d's whole frame is printed
each on an Xvfb of its own, measured whole process by tools/bench_measure.py,
each round in another order, and prints every figure with the median of its
ratios to the floor of the same round: CPU ms per frame (for kevalo3d
counted from its own frame log, since a present of only the boxes drawn is
no swap; for the peer and the floor from their swaps), CPU % of one core,
frames and animation steps per second, steps per frame, the 99th percentile
frame interval, peak RSS and PSS and the time to the first frame (for root
and peer, from the program's start on the window that is already there, as
under the daemon; the others from their start).

Then, at each size and each delay (0, 1000 and the program's default), it
stops kevalo3d --root and the peer, interleaved, --stops times each on the
daemon-like window, after --settle seconds of drawing: SIGTERM, and the time
until the process is reaped. It prints the median, 99th percentile and
largest stop time of each.

A benchmark, not a test: the figures depend on the machine, so compare only
figures of one run. It needs the test build (tools/run-tests.sh, or a build
configured with -DKEVALO_BUILD_TESTS=ON), which holds the daemon-like
window, the floor and the measure's helpers. It exits 1 when a run showed no
frame or a kind of stop was never measured, after printing what it has.

Usage: tools/bench-x11.py [--seconds S] [--rounds N] [--sizes WxH,WxH]
                          [--stops N] [--settle S] [--peer PATH] [--build DIR]
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests'))
sys.path.insert(0, os.path.join(TOP, 'tools'))
import x_display  # noqa: E402
from bench_common import percentile, sigterm_ms  # noqa: E402
from bench_measure import measure, swap_log_path  # noqa: E402

DELAYS = ('0', '1000', None)  # None: the program's own default

# Keeps the daemon-like window open (its helper lives until its input
# closes), then runs the saver on it, as the daemon does. The daemon's
# window exists long before it starts a saver, so the saver's first frame is
# timed from its own start: the monotonic time just before the exec goes to
# $KEVALO_EXEC_TIME.
ROOT_WRAPPER = r'''
ids=$(mktemp)
tail -f /dev/null | "$KEVALO_TEST_WINDOW" "$KEVALO_SIZE" >"$ids" &
while [ ! -s "$ids" ]; do sleep 0.01; done
window=$(head -n 1 "$ids")
rm -f "$ids"
XSCREENSAVER_WINDOW=$window exec "$KEVALO_STAMP_EXEC" "$KEVALO_EXEC_TIME" "$@"
'''

FIELDS = [
    ('cpu_ms_per_frame', 'CPU ms/frame', '%.2f'),
    ('cpu_pct', 'CPU %', '%.1f'),
    ('fps', 'frames/s', '%.2f'),
    ('steps', 'steps/s', '%.2f'),
    ('steps_per_frame', 'steps/frame', '%.3f'),
    ('iv_p99_ms', 'p99 ms', '%.1f'),
    ('rss_mib', 'peak RSS MiB', '%.1f'),
    ('pss_mib', 'peak PSS MiB', '%.1f'),
    ('first_frame_ms', 'first frame ms', '%.0f'),
]


def steps_per_second(log):
    """Animation steps per second between the first and the last frame of a
    frame log's lines."""
    if len(log) < 2:
        return float('nan')
    return (log[-1][1] - log[0][1]) / ((log[-1][0] - log[0][0]) / 1e6)


def build_helpers(args):
    """The paths of kevalo3d, the test window, the floor and the stamp-exec,
    all of the test build."""
    paths = (os.path.join(args.build, 'kevalo3d'),
             os.path.join(args.build, 'tests', 'kevalo_test_window'),
             os.path.join(args.build, 'tools', 'kevalo_bench_floor'),
             os.path.join(args.build, 'tools', 'kevalo_bench_stamp_exec'))
    for path in paths + (args.peer,):
        if not os.access(path, os.X_OK):
            sys.exit('bench-x11: %s is missing (build with the tests: tools/run-tests.sh; '
                     'the peer comes with the xscreensaver-gl package)' % path)
    if not os.path.exists(swap_log_path(args.build)):
        sys.exit('bench-x11: %s is missing (build with the tests: tools/run-tests.sh)'
                 % swap_log_path(args.build))
    return paths


def saver_env(**extra):
    """The environment of a measured program: no window or compositor of the
    session running the benchmark."""
    env = dict(os.environ, **extra)
    for name in ('XSCREENSAVER_WINDOW', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET'):
        env.pop(name, None)
    return env


def median(values):
    """The median of the figures that were measured, NaN when none was."""
    measured = [value for value in values if value == value]
    return statistics.median(measured) if measured else float('nan')


def measure_rates(args, kevalo3d, test_window, floor, stamp_exec):
    """Runs every program once a round at each size; prints each run and the
    medians. Returns the runs that showed no frame."""
    programs = ('root', 'fullscreen', 'whole', 'peer', 'floor', 'clear')
    results = {}  # (size, program) -> list of figure dicts
    failed = []
    for round_number in range(args.rounds):
        # Each round starts with another program, so that none always runs
        # first or last: the machine's speed drifts over minutes.
        turn = round_number % len(programs)
        for size in args.sizes.split(','):
            for program in programs[turn:] + programs[:turn]:
                with tempfile.NamedTemporaryFile(prefix='kevalo-exec-') as exec_time:
                    env = saver_env(KEVALO_TEST_WINDOW=test_window, KEVALO_SIZE=size,
                                    KEVALO_EXEC_TIME=exec_time.name, KEVALO_STAMP_EXEC=stamp_exec)
                    if program == 'root':
                        command = ['sh', '-c', ROOT_WRAPPER, 'sh', kevalo3d, '--root', '--seed', '7']
                    elif program in ('fullscreen', 'whole'):
                        command = [kevalo3d, '--fullscreen', '--seed', '7']
                        if program == 'whole':
                            env['KEVALO3D_DAMAGE_FRAMES'] = '0'
                    elif program == 'peer':
                        command = ['sh', '-c', ROOT_WRAPPER, 'sh', args.peer, '-root']
                    elif program == 'floor':
                        command = [floor, '-mode', 'c', '-tess', '320']
                    else:
                        command = [floor, '-mode', 'a']
                    ours = program not in ('peer', 'floor', 'clear')
                    figures = measure(command, size, args.seconds, env, frame_log=ours,
                                      stamp=exec_time.name if program in ('root', 'peer') else None,
                                      build=args.build)
                figures['steps'] = steps_per_second(figures['log']) if ours else float('nan')
                figures['steps_per_frame'] = figures['steps'] / figures['fps']
                if figures['frames'] == 0:
                    failed.append('round %d %s %s: no frame (%s; it said: %s)' % (
                        round_number + 1, size, program, figures['end'],
                        ' / '.join(figures['errors']) or 'nothing'))
                results.setdefault((size, program), []).append(figures)
                print('round %d %-9s %-10s %s pss_file_mib=%.1f' % (
                    round_number + 1, size, program, ' '.join(
                        '%s=%s' % (key, fmt % figures[key]) for key, _, fmt in FIELDS),
                    figures['pss_file_mib']), flush=True)

    print()
    print('medians of %d rounds of %g s; (x) is the median of the ratios to the floor of the '
          'same round; peer is %s' % (args.rounds, args.seconds, os.path.basename(args.peer)))
    print('%-9s %-10s ' % ('size', 'program') + ' '.join('%16s' % name for _, name, _ in FIELDS))
    for size in args.sizes.split(','):
        floor_figures = results[(size, 'floor')]
        for program in programs:
            cells = []
            for key, _, fmt in FIELDS:
                runs = results[(size, program)]
                value = median(f[key] for f in runs)
                ratios = [f[key] / b[key] for f, b in zip(runs, floor_figures)
                          if b[key] == b[key] and b[key]]
                ratio = ('(%.2fx)' % median(ratios)
                         if program != 'floor' and ratios and all(r == r for r in ratios) else '')
                cells.append('%16s' % ((fmt % value) + ' ' + ratio).strip())
            print('%-9s %-10s ' % (size, program) + ' '.join(cells))
        # A whole clear and present as a share of a whole frame, and what the
        # box clears save, both against kevalo3d's whole frames.
        cost = lambda p: median(f['cpu_ms_per_frame'] for f in results[(size, p)])
        print('%-9s whole clear+present: %.0f %% of the whole frame; box-cleared frames '
              'cost %.2fx the whole ones' % (
                  size, 100 * cost('clear') / cost('whole'), cost('fullscreen') / cost('whole')))
    return failed


def stop_time(command, env, settle):
    """Starts `command`, lets it draw `settle` seconds, sends SIGTERM and
    returns the milliseconds until the process is reaped (None when it had
    ended by itself, or ran on 5 s after the signal)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    # A random phase, so the signal lands anywhere in a frame's period.
    time.sleep(settle + random.uniform(0, 0.05))
    if process.poll() is not None:
        return None
    return sigterm_ms(process)


def measure_stops(args, kevalo3d, test_window):
    """Stop times of kevalo3d --root and the peer on a daemon-like window,
    interleaved stop by stop, at each size and delay; prints the table.
    Returns the kinds of stop of which none was measured."""
    results = {}  # (size, delay, program) -> list of ms
    failed = {}
    for size in args.sizes.split(','):
        xvfb, display = x_display.start_xvfb(size)
        holder = subprocess.Popen([test_window, size], env=saver_env(DISPLAY=display),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            window = holder.stdout.readline().strip()
            env = saver_env(DISPLAY=display, XSCREENSAVER_WINDOW=window)
            for _ in range(args.stops):
                for delay in DELAYS:
                    for program, path in (('kevalo3d', kevalo3d), ('peer', args.peer)):
                        command = [path, '-root'] + (['-delay', delay] if delay else [])
                        ms = stop_time(command, env, args.settle)
                        key = (size, delay or 'default', program)
                        if ms is None:
                            failed[key] = failed.get(key, 0) + 1
                        else:
                            results.setdefault(key, []).append(ms)
        finally:
            holder.stdin.close()
            holder.wait(10)
            xvfb.terminate()
            xvfb.wait(10)

    print()
    print('stop time, SIGTERM to reaped, on the daemon-like window after %g s of drawing; '
          '%d stops each, interleaved; peer is %s' % (args.settle, args.stops,
                                                      os.path.basename(args.peer)))
    print('%-9s %-8s %-9s %9s %9s %9s %s' % ('size', 'delay', 'program', 'p50 ms', 'p99 ms',
                                            'max ms', 'not measured'))
    for size in args.sizes.split(','):
        for delay in DELAYS:
            for program in ('kevalo3d', 'peer'):
                key = (size, delay or 'default', program)
                values = results.get(key, [float('nan')])
                print('%-9s %-8s %-9s %9.1f %9.1f %9.1f %s' % (
                    size, key[1], program, statistics.median(values), percentile(values, 0.99),
                    max(values), failed.get(key, 0)))
    return ['%s --delay %s %s: no stop measured (each ended by itself or ran on 5 s after '
            'SIGTERM)' % (key[0], key[1], key[2]) for key in sorted(failed) if key not in results]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=15)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--sizes', default='1920x1080,3840x2160')
    parser.add_argument('--stops', type=int, default=20)
    parser.add_argument('--settle', type=float, default=1.0)
    parser.add_argument('--peer', default='/usr/libexec/xscreensaver/gears')
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    kevalo3d, test_window, floor, stamp_exec = build_helpers(args)
    failed = []
    if args.rounds > 0:
        failed += measure_rates(args, kevalo3d, test_window, floor, stamp_exec)
    if args.stops > 0:
        failed += measure_stops(args, kevalo3d, test_window)
    if args.rounds <= 0 and args.stops <= 0:
        failed.append('nothing to measure (--rounds and --stops are 0)')
    for line in failed:
        print('bench-x11: %s' % line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
