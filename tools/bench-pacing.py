#!/usr/bin/env python3
"""How kevalo3d paces on Wayland, beside X11 on the same machine.

Runs, interleaved round by round, at each --delay:
  wayland  kevalo3d --fullscreen on a headless sway of its own (60 Hz,
           1280x720), run as an unprivileged user as the tests run it
  x11      kevalo3d --fullscreen on an Xvfb of its own (1280x720, no refresh)
each for S seconds, and prints from the saver's frame log ($KEVALO3D_FRAME_LOG)
the frames and animation steps per second, the longest and the 99th
percentile frame interval, and the time from the start to the first frame.
With --busy N, N processes spin on the machine's cores meanwhile.

Most of the first frame is Mesa compiling the scene's shaders, unless its
shader cache already holds them: each host keeps a cache of its own for the
whole run ($XDG_CACHE_HOME), filled by one unrecorded run before the
rounds, as a user's saver finds it. (Without that, the unprivileged user of
the Wayland runs, whose home in the password file does not exist, would
have none at all, while the X11 runs would use the caller's.) With
--cold-cache every run starts from an empty one.

A benchmark, not a test: the figures depend on the machine, so compare only
figures of one run. It exits 1 when a run logged fewer than three frames,
after printing what it has.

Usage: tools/bench-pacing.py [--seconds S] [--rounds N] [--delays D,D] [--busy N]
                              [--cold-cache] [--build DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests', 'wayland'))
sys.path.insert(0, os.path.join(TOP, 'tests', 'x11'))
sys.path.insert(0, os.path.join(TOP, 'tools'))
from bench_common import Cleanups  # noqa: E402

FIELDS = [
    ('fps', 'frames/s', '%.2f'),
    ('steps', 'steps/s', '%.2f'),
    ('iv_max_ms', 'max ms', '%.1f'),
    ('iv_p99_ms', 'p99 ms', '%.1f'),
    ('first_frame_ms', 'first frame ms', '%.0f'),
]


def figures_of(frames, started_us, seconds):
    """Figures of the frames logged in the last `seconds` of the run."""
    if len(frames) < 3:
        return {key: float('nan') for key, _, _ in FIELDS}
    first = frames[0][0]
    window = [f for f in frames if f[0] >= frames[-1][0] - seconds * 1e6]
    span = (window[-1][0] - window[0][0]) / 1e6
    intervals = sorted((b[0] - a[0]) / 1000 for a, b in zip(window, window[1:]))
    return {
        'fps': (len(window) - 1) / span,
        'steps': (window[-1][1] - window[0][1]) / span,
        'iv_max_ms': intervals[-1],
        'iv_p99_ms': intervals[min(len(intervals) - 1, int(len(intervals) * 0.99))],
        'first_frame_ms': (first - started_us) / 1000,
    }


def read_log(path):
    try:
        with open(path) as text:
            return [tuple(int(v) for v in line.split()) for line in text if line.strip()]
    except FileNotFoundError:
        return []


def shader_cache(owner):
    """An empty folder for Mesa's shader cache that `owner` (a uid) may
    write, removed when the bench ends."""
    path = tempfile.mkdtemp(prefix='kevalo-bench-cache-')
    os.chown(path, owner, owner)
    return path


def run_wayland(delay, seconds, cache):
    from test_wayland_host import Sway
    cleanups = Cleanups()
    try:
        sway = Sway(cleanups)
        started = time.monotonic_ns() // 1000
        process = sway.start(cleanups, '--fullscreen', '--delay', str(delay),
                             env=dict(sway.env, XDG_CACHE_HOME=cache))
        time.sleep(seconds + 1)
        process.terminate()
        process.wait(5)
        # Full screen, the output's drawing process logs to a file of its own.
        return figures_of(sway.frames(), started, seconds)
    finally:
        cleanups.run()


def run_x11(kevalo3d, delay, seconds, cache):
    from x11_harness import Xvfb
    xvfb = Xvfb('1280x720')
    log = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'kevalo-bench-%d.log' % os.getpid())
    try:
        started = time.monotonic_ns() // 1000
        process = subprocess.Popen([kevalo3d, '--fullscreen', '--seed', '7', '--delay', str(delay)],
                                   env=dict(xvfb.env, KEVALO3D_FRAME_LOG=log,
                                            XDG_CACHE_HOME=cache),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds + 1)
        process.terminate()
        process.wait(5)
        return figures_of(read_log(log), started, seconds)
    finally:
        xvfb.stop()
        if os.path.exists(log):
            os.remove(log)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seconds', type=float, default=10)
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--delays', default='34000,50000,0')
    parser.add_argument('--busy', type=int, default=0)
    parser.add_argument('--cold-cache', action='store_true')
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    args = parser.parse_args()

    kevalo3d = os.path.abspath(os.path.join(args.build, 'kevalo3d'))
    if not os.access(kevalo3d, os.X_OK):
        sys.exit('bench-pacing: %s is missing (build it first)' % kevalo3d)
    os.environ['KEVALO3D'] = kevalo3d
    spinners = [subprocess.Popen([sys.executable, '-c', 'while True: pass'])
                for _ in range(args.busy)]
    results = {}
    failed = []
    # The Wayland runs' user: the harness's, nobody when run as root.
    owners = {'wayland': 65534 if os.geteuid() == 0 else os.getuid(), 'x11': os.getuid()}
    caches = []

    def cache_for(host):
        if args.cold_cache or not caches:
            caches.append({each: shader_cache(owner) for each, owner in owners.items()})
        return caches[-1][host]

    def run(host, delay, seconds):
        if host == 'wayland':
            return run_wayland(delay, seconds, cache_for(host))
        return run_x11(kevalo3d, delay, seconds, cache_for(host))

    try:
        if not args.cold_cache:
            for host in ('wayland', 'x11'):
                run(host, args.delays.split(',')[0], 1)
        for round_number in range(args.rounds):
            for delay in args.delays.split(','):
                for host in ('wayland', 'x11'):
                    figures = run(host, delay, args.seconds)
                    if figures['fps'] != figures['fps']:
                        failed.append('round %d delay %s %s: fewer than three frames logged'
                                      % (round_number + 1, delay, host))
                    results.setdefault((delay, host), []).append(figures)
                    print('round %d delay %-6s %-8s %s' % (round_number + 1, delay, host, ' '.join(
                        '%s=%s' % (key, fmt % figures[key]) for key, _, fmt in FIELDS)), flush=True)
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
        for each in caches:
            for path in each.values():
                shutil.rmtree(path, ignore_errors=True)

    if not results:
        sys.exit('bench-pacing: nothing to measure (--rounds is 0)')
    print()
    print('medians of %d rounds of %g s, %d busy processes on %d cores, %s shader cache'
          % (args.rounds, args.seconds, args.busy, len(os.sched_getaffinity(0)),
             'a cold' if args.cold_cache else 'a warm'))
    print('%-7s %-8s ' % ('delay', 'host') + ' '.join('%15s' % name for _, name, _ in FIELDS))
    for delay in args.delays.split(','):
        for host in ('wayland', 'x11'):
            cells = ['%15s' % (fmt % statistics.median(f[key] for f in results[(delay, host)]))
                     for key, _, fmt in FIELDS]
            print('%-7s %-8s ' % (delay, host) + ' '.join(cells))
    for line in failed:
        print('bench-pacing: %s' % line, file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
