#!/usr/bin/env python3
"""What kevalo3d costs on a virtual X screen, beside the floor program.

Runs, interleaved round by round, at each screen size:
  root        kevalo3d --root on a window made like the xscreensaver daemon's
              (full screen, the server's default visual, which has depth and
              stencil buffers), named in $XSCREENSAVER_WINDOW
  fullscreen  kevalo3d --fullscreen
  floor       the cheapest program that draws a scene of this kind
              (../shared/perf/floor.c -mode c -tess 320)
each on an Xvfb of its own, measured by ../shared/perf/measure.sh, and prints
every figure with kevalo3d's ratio to the floor of the same round: CPU ms per
frame, CPU % of one core, frames and animation steps per second, the 99th
percentile frame interval, peak RSS and the time to the first frame (for
root, from the saver's start on the window that is already there, as under
the daemon; the others from their start).

A benchmark, not a test: the figures depend on the machine, so compare only
figures of one run.

Usage: tools/bench-x11.py [--seconds S] [--rounds N] [--sizes WxH,WxH]
                          [--build DIR] [--perf DIR]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Keeps the daemon-like window open (its helper lives until its input
# closes), then runs the saver on it, as the daemon does. The daemon's
# window exists long before it starts a saver, so the saver's first frame is
# timed from its own start: the monotonic time just before the exec goes to
# $KEVALO_EXEC_TIME.
ROOT_WRAPPER = r'''
ids=$(mktemp)
tail -f /dev/null | "$KEVALO_TEST_WINDOW" "$KEVALO_SIZE" >"$ids" &
while [ ! -s "$ids" ]; do sleep 0.01; done
XSCREENSAVER_WINDOW=$(head -n 1 "$ids") exec "$KEVALO_STAMP_EXEC" "$KEVALO_EXEC_TIME" "$@"
'''

# Writes the monotonic time in microseconds to the file it is given, then
# becomes the command that follows.
STAMP_EXEC = r'''
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 1;
  fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
  fclose(out);
  execvp(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
'''

FIELDS = [
    ('cpu_ms_per_frame', 'CPU ms/frame', '%.2f'),
    ('cpu_pct', 'CPU %', '%.1f'),
    ('fps', 'frames/s', '%.2f'),
    ('steps', 'steps/s', '%.2f'),
    ('iv_p99_ms', 'p99 ms', '%.1f'),
    ('rss_mib', 'peak RSS MiB', '%.1f'),
    ('first_frame_ms', 'first frame ms', '%.0f'),
]


def steps_per_second(log_path):
    """Animation steps per second between the first and the last frame."""
    frames = [line.split() for line in open(log_path) if line.strip()]
    if len(frames) < 2:
        return float('nan')
    seconds = (int(frames[-1][0]) - int(frames[0][0])) / 1e6
    return (int(frames[-1][1]) - int(frames[0][1])) / seconds


def first_frame_after_exec(log_path, exec_time_path):
    """Milliseconds from the exec the wrapper timed to the first swap."""
    frames = [line.split() for line in open(log_path) if line.strip()]
    started = open(exec_time_path).read().strip()
    if not frames or not started:
        return float('nan')
    return (int(frames[0][0]) - int(started)) / 1000


def measure(perf, size, seconds, label, command, env):
    line = subprocess.run(['bash', os.path.join(perf, 'measure.sh'), '-s', size, '-t', str(seconds),
                           '-l', label, '--'] + command, env=env, stdout=subprocess.PIPE,
                          text=True).stdout.strip().splitlines()
    figures = dict(re.findall(r'(\w+)=(\S+)', line[-1] if line else ''))
    result = {}
    for key in ('cpu_ms_per_frame', 'cpu_pct', 'fps', 'iv_p99_ms', 'first_frame_ms'):
        try:
            result[key] = float(figures.get(key, 'nan'))
        except ValueError:
            result[key] = float('nan')
    result['rss_mib'] = float(figures.get('rss_kb', 'nan')) / 1024
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=15)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--sizes', default='1920x1080,3840x2160')
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    parser.add_argument('--perf', default=os.path.join(TOP, '..', 'shared', 'perf'))
    args = parser.parse_args()

    kevalo3d = os.path.join(args.build, 'kevalo3d')
    test_window = os.path.join(args.build, 'tests', 'kevalo_test_window')
    floor = os.path.join(tempfile.gettempdir(), 'kevalo-bench-floor')
    subprocess.run(['gcc', '-O2', '-o', floor, os.path.join(args.perf, 'floor.c'), '-lX11', '-lGL',
                    '-lGLU', '-lEGL', '-lm'], check=True)
    stamp_exec = os.path.join(tempfile.gettempdir(), 'kevalo-bench-stamp-exec')
    subprocess.run(['gcc', '-O2', '-x', 'c', '-o', stamp_exec, '-'], input=STAMP_EXEC, text=True,
                   check=True)
    for path in (kevalo3d, test_window):
        if not os.access(path, os.X_OK):
            sys.exit('bench-x11: %s is missing (build with the tests: tools/run-tests.sh)' % path)

    results = {}  # (size, program) -> list of figure dicts
    for round_number in range(args.rounds):
        for size in args.sizes.split(','):
            for program in ('root', 'fullscreen', 'floor'):
                with tempfile.NamedTemporaryFile(prefix='kevalo-frames-') as log, \
                        tempfile.NamedTemporaryFile(prefix='kevalo-exec-') as exec_time:
                    env = dict(os.environ, KEVALO3D_FRAME_LOG=log.name,
                               KEVALO_TEST_WINDOW=test_window, KEVALO_SIZE=size,
                               KEVALO_EXEC_TIME=exec_time.name, KEVALO_STAMP_EXEC=stamp_exec)
                    env.pop('XSCREENSAVER_WINDOW', None)
                    if program == 'root':
                        command = ['sh', '-c', ROOT_WRAPPER, 'sh', kevalo3d, '--root', '--seed', '7']
                    elif program == 'fullscreen':
                        command = [kevalo3d, '--fullscreen', '--seed', '7']
                    else:
                        command = [floor, '-mode', 'c', '-tess', '320']
                    figures = measure(args.perf, size, args.seconds, program, command, env)
                    figures['steps'] = (steps_per_second(log.name) if program != 'floor'
                                        else float('nan'))
                    if program == 'root':
                        figures['first_frame_ms'] = first_frame_after_exec(log.name,
                                                                           exec_time.name)
                results.setdefault((size, program), []).append(figures)
                print('round %d %-9s %-10s %s' % (round_number + 1, size, program, ' '.join(
                    '%s=%s' % (key, fmt % figures[key]) for key, _, fmt in FIELDS)), flush=True)

    print()
    print('medians of %d rounds of %g s; (x) is the ratio to the floor' % (args.rounds, args.seconds))
    print('%-9s %-10s ' % ('size', 'program') + ' '.join('%20s' % name for _, name, _ in FIELDS))
    for size in args.sizes.split(','):
        floor_figures = results[(size, 'floor')]
        for program in ('root', 'fullscreen', 'floor'):
            cells = []
            for key, _, fmt in FIELDS:
                value = statistics.median(f[key] for f in results[(size, program)])
                base = statistics.median(f[key] for f in floor_figures)
                ratio = ('(%.2fx)' % (value / base)) if program != 'floor' and base == base and base else ''
                cells.append('%20s' % ((fmt % value) + ' ' + ratio).strip())
            print('%-9s %-10s ' % (size, program) + ' '.join(cells))


if __name__ == '__main__':
    main()
