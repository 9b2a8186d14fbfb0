#!/usr/bin/env python3
"""What kevalo3d --wayland --fullscreen does on a headless sway, and what
it costs beside the X11 saver.

First, at each size, --cost-rounds rounds that each run, in turn and each
round in another order, on a server of their own started for the run:
  x11            kevalo3d --fullscreen on an Xvfb of the size
  wayland        kevalo3d --wayland --fullscreen on a headless sway with
                 one output of the size
  wayland-whole  the same with every frame cleared and shown whole through
                 EGL's own window surface (KEVALO3D_DAMAGE_FRAMES=0): what
                 the Wayland host's box presents save
Each is let draw --cost-settle seconds, then measured for --cost-seconds: the
CPU time of the saver's processes and of the server together (the X
server or the compositor also works for every frame), as % of one core
and as ms a frame presented; frames per second; and the memory they hold
together: the sum of each process's peak resident set (shared pages, the
frames both sides map, counted in each process, as the kernel counts
them) and the largest sum of proportional set sizes seen (shared pages
split between the processes that map them; sampled, so a little under the
true peak). It prints the medians and, for each Wayland row, the median
of its ratios to the x11 row of the same round. Run it under
`taskset -c` on cores of its own: every process it starts keeps that
affinity.

Then, at each output size, on a sway of its own (run as an unprivileged user when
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

Usage: tools/bench-wayland.py [--cost-rounds N] [--cost-seconds S] [--cost-settle S]
                              [--seconds S] [--rounds N] [--sizes WxH,WxH]
                              [--stops N] [--settle S] [--build DIR]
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
sys.path.insert(0, os.path.join(TOP, 'tools'))
from bench_common import Cleanups, percentile, sigterm_ms  # noqa: E402


def descendants(pid):
    """`pid` and every live process below it."""
    children = {}
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as text:
                    parent = int(text.read().rsplit(')', 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(name))
    found, queue = [], [pid]
    while queue:
        each = queue.pop()
        found.append(each)
        queue.extend(children.get(each, []))
    return found


def process_figures(pid):
    """(CPU seconds, peak RSS KiB, PSS KiB) of a live process, or None."""
    try:
        with open('/proc/%d/stat' % pid) as text:
            fields = text.read().rsplit(')', 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
        with open('/proc/%d/status' % pid) as text:
            peak = next(int(line.split()[1]) for line in text if line.startswith('VmHWM:'))
        with open('/proc/%d/smaps_rollup' % pid) as text:
            pss = next(int(line.split()[1]) for line in text if line.startswith('Pss:'))
        return cpu, peak, pss
    except (OSError, StopIteration, ValueError):
        return None


def measure_processes(server_pid, saver_pid, frames, settle, seconds):
    """CPU, peak memory and frame rate of the server and the saver's
    processes over `seconds` after `settle`; `frames` reads the saver's
    frame log as (microseconds, ...) tuples."""
    time.sleep(settle)
    pids = lambda: [server_pid] + descendants(saver_pid)
    start = {pid: figures for pid in pids() for figures in [process_figures(pid)] if figures}
    first = len(frames())
    last_seen = dict(start)
    pss_peak = 0
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        time.sleep(min(0.25, max(0.0, seconds - (time.monotonic() - began))))
        now = {pid: figures for pid in pids() for figures in [process_figures(pid)] if figures}
        last_seen.update(now)
        pss_peak = max(pss_peak, sum(f[2] for f in now.values()))
    wall = time.monotonic() - began
    shown = frames()[first:]
    cpu = sum(figures[0] - (start[pid][0] if pid in start else 0)
              for pid, figures in last_seen.items())
    fps = ((len(shown) - 1) / ((shown[-1][0] - shown[0][0]) / 1e6)
           if len(shown) > 1 else float('nan'))
    return {'cpu_pct': 100 * cpu / wall, 'cpu_ms_per_frame': 1000 * cpu / max(len(shown), 1),
            'fps': fps, 'rss_mib': sum(f[1] for f in last_seen.values()) / 1024,
            'pss_mib': pss_peak / 1024}


def cost_on_x11(size, settle, seconds, kevalo3d):
    sys.path.insert(0, os.path.join(TOP, 'tests'))
    import x_display  # noqa: E402
    xvfb, display = x_display.start_xvfb(size)
    log = tempfile.NamedTemporaryFile(prefix='kevalo-frames-')
    env = dict(os.environ, DISPLAY=display, KEVALO3D_FRAME_LOG=log.name)
    for name in ('XSCREENSAVER_WINDOW', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET',
                 'KEVALO3D_DAMAGE_FRAMES'):
        env.pop(name, None)
    saver = subprocess.Popen([kevalo3d, '--fullscreen', '--seed', '7'], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        def frames():
            with open(log.name) as text:
                return [tuple(int(v) for v in line.split()) for line in text if line.strip()]
        figures = measure_processes(xvfb.pid, saver.pid, frames, settle, seconds)
        if saver.poll() is not None:
            sys.exit('bench-wayland: kevalo3d on Xvfb ended with %d: %s'
                     % (saver.returncode, saver.stderr.read().decode()))
        return figures
    finally:
        for process in (saver, xvfb):
            if process.poll() is None:
                process.terminate()
                process.wait(10)
        log.close()


def cost_on_sway(sway_class, size, settle, seconds, whole):
    cleanups = Cleanups()
    try:
        sway = sway_class(cleanups, size=size)
        env = dict(sway.env, KEVALO3D_DAMAGE_FRAMES='0') if whole else None
        saver = sway.start(cleanups, '--wayland', '--fullscreen', env=env)
        figures = measure_processes(sway.process.pid, saver.pid, sway.frames, settle, seconds)
        if saver.poll() is not None:
            sys.exit('bench-wayland: kevalo3d on sway ended with %d: %s'
                     % (saver.returncode, sway.error_text()))
        sigterm_ms(saver)
        return figures
    finally:
        cleanups.run()


COST_FIELDS = [
    ('cpu_pct', 'CPU %', '%.1f'),
    ('cpu_ms_per_frame', 'CPU ms/frame', '%.2f'),
    ('fps', 'frames/s', '%.2f'),
    ('rss_mib', 'peak RSS MiB', '%.1f'),
    ('pss_mib', 'peak PSS MiB', '%.1f'),
]
HOSTS = ('x11', 'wayland', 'wayland-whole')


def measure_costs(args, kevalo3d, sway_class):
    results = {}  # (size, host) -> list of figure dicts, one a round
    for round_number in range(args.cost_rounds):
        turn = round_number % len(HOSTS)
        for size in args.sizes.split(','):
            for host in HOSTS[turn:] + HOSTS[:turn]:
                if host == 'x11':
                    figures = cost_on_x11(size, args.cost_settle, args.cost_seconds, kevalo3d)
                else:
                    figures = cost_on_sway(sway_class, size, args.cost_settle, args.cost_seconds,
                                           host == 'wayland-whole')
                results.setdefault((size, host), []).append(figures)
                print('round %d %-9s %-13s %s' % (round_number + 1, size, host, ' '.join(
                    '%s=%s' % (key, fmt % figures[key]) for key, _, fmt in COST_FIELDS)),
                    flush=True)
    print()
    print('saver and server together: medians of %d rounds of %g s after %g s of drawing; '
          '(x) is the median of the ratios to x11 in the same round; %d usable cores'
          % (args.cost_rounds, args.cost_seconds, args.cost_settle, len(os.sched_getaffinity(0))))
    print('%-9s %-13s ' % ('size', 'host') + ' '.join('%18s' % name for _, name, _ in COST_FIELDS))
    for size in args.sizes.split(','):
        base = results[(size, 'x11')]
        for host in HOSTS:
            runs = results[(size, host)]
            cells = []
            for key, _, fmt in COST_FIELDS:
                value = fmt % statistics.median(f[key] for f in runs)
                if host != 'x11':
                    value += ' (%.2fx)' % statistics.median(f[key] / b[key]
                                                           for f, b in zip(runs, base))
                cells.append('%18s' % value)
            print('%-9s %-13s ' % (size, host) + ' '.join(cells))
    print()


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
    parser.add_argument('--cost-rounds', type=int, default=4)
    parser.add_argument('--cost-seconds', type=float, default=10)
    parser.add_argument('--cost-settle', type=float, default=3)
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

    if args.cost_rounds > 0:
        measure_costs(args, kevalo3d, Sway)
    if args.rounds <= 0 and args.stops <= 0:
        return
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
