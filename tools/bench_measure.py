#!/usr/bin/env python3
"""What one GL program costs, whole process, on an X screen of its own: the
measure under tools/bench-x11.py and tools/bench-threads.py.

measure() starts a private Xvfb of the size asked for, runs the command on
it in a process group of its own for the seconds asked for, then sends the
group SIGTERM (SIGKILL 3 s later) and reaps the process. Its figures:
  cpu_s             user and system seconds of the process, all its threads,
                    and the children it waited for (wait4's rusage)
  cpu_pct           cpu_s over the wall time of the run, in % of one core
  frames, fps       frames shown, and frames a second from the first to the last
  cpu_ms_per_frame  cpu_s per frame shown
  iv_p50_ms, iv_p99_ms, iv_max_ms
                    the intervals between frames
  first_frame_ms    from the start (or the time in `stamp`, when the command
                    writes one there) to the first frame
  rss_mib           peak resident set since the program's exec (VmHWM in
                    /proc/PID/status; wait4's figure would count the pages of
                    the Python that forked it)
  pss_mib           peak proportional set size (each shared page counted as
                    the process's share of it): the largest of the readings
                    of /proc/PID/smaps_rollup, taken each second and just
                    before the SIGTERM; pss_file_mib is the part of that
                    reading in mapped files (the libraries), which other
                    programs mapping the same libraries share: it moves with
                    what else runs on the machine
  xvfb_cpu_pct      the X server's CPU over the run, which receives each frame
  end               stopped, killed (ran on 3 s after SIGTERM) or exited(N)
The frames are the lines of the program's own log when `frame_log` is set
(kevalo3d's $KEVALO3D_FRAME_LOG: microseconds first, then the animation
steps; its frames are presents, some of which are no swap), else its swaps,
written by the swap log preloaded into it (tools/swap_log.cpp), of the process
that swapped most. PSS and RSS are the measured process's (the one started,
or what it exec'd), without the children it left running.

As a script, it prints the figures of one run on a line and exits 1 when no
frame was measured:

  tools/bench_measure.py [-s WxH] [-t SECONDS] [-l LABEL] [--frame-log]
                         [--build DIR] -- COMMAND [ARG...]
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, 'tests'))
sys.path.insert(0, os.path.join(TOP, 'tools'))
import x_display  # noqa: E402
from bench_common import percentile  # noqa: E402

MEMORY_EVERY_S = 1.0
KILL_AFTER_S = 3.0


def swap_log_path(build):
    return os.path.join(build, 'tools', 'kevalo_swap_log.so')


def memory_kib(pid):
    """The process's proportional set size, the part of it in files mapped
    (the libraries) and the peak of its resident set since its last exec, in
    KiB; None once it is gone."""
    found = {}
    try:
        for name, keys in (('smaps_rollup', ('Pss:', 'Pss_File:')), ('status', ('VmHWM:',))):
            with open('/proc/%d/%s' % (pid, name)) as text:
                for line in text:
                    if line.startswith(keys):
                        found[line.split()[0]] = int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    # A process that has ended and is not yet reaped keeps none.
    if not found.get('VmHWM:') or 'Pss:' not in found:
        return None
    return found['Pss:'], found.get('Pss_File:', 0), found['VmHWM:']


def cpu_ticks(pid):
    try:
        with open('/proc/%d/stat' % pid) as stat:
            fields = stat.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (FileNotFoundError, ProcessLookupError):
        return 0


def read_frames(path, frame_log):
    """The frame times in microseconds and, for a frame log, each line's
    numbers."""
    try:
        with open(path) as text:
            lines = [[int(v) for v in line.split()] for line in text if line.strip()]
    except (FileNotFoundError, ValueError):
        return [], []
    if frame_log:
        return [line[0] for line in lines], lines
    by_process = {}
    for pid, time_us in lines:
        by_process.setdefault(pid, []).append(time_us)
    return max(by_process.values(), key=len, default=[]), []


def run_until(process, seconds):
    """Lets `process` run `seconds` (or until it ends), reading its memory
    each second and at the end; returns the largest PSS read, its part in
    files and the peak RSS, in KiB, or Nones when there was no reading."""
    exited = os.pidfd_open(process.pid)
    pss = pss_file = rss = None
    try:
        deadline = time.monotonic() + seconds
        next_reading = time.monotonic() + MEMORY_EVERY_S
        while True:
            now = time.monotonic()
            if now >= next_reading or now >= deadline:
                reading = memory_kib(process.pid)
                if reading is not None:
                    if pss is None or reading[0] > pss:
                        pss, pss_file = reading[0], reading[1]
                    rss = max(rss or 0, reading[2])
                next_reading = now + MEMORY_EVERY_S
            if now >= deadline:
                break
            ready, _, _ = select.select([exited], [], [], min(next_reading, deadline) - now)
            if ready:
                break
    finally:
        os.close(exited)
    return pss, pss_file, rss


def stop(process):
    """SIGTERM to the process's group, SIGKILL 3 s later; reaps the process.
    Returns its rusage and how it ended."""
    group = process.pid
    ended = None
    waited = os.wait4(process.pid, os.WNOHANG)
    if waited[0] == 0:
        os.killpg(group, signal.SIGTERM)
        deadline = time.monotonic() + KILL_AFTER_S
        while waited[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
            waited = os.wait4(process.pid, os.WNOHANG)
        if waited[0] == 0:
            os.killpg(group, signal.SIGKILL)
            waited = os.wait4(process.pid, 0)
            ended = 'killed'
        else:
            ended = 'stopped'
    else:
        ended = 'exited(%d)' % os.waitstatus_to_exitcode(waited[1])
    process.returncode = os.waitstatus_to_exitcode(waited[1])
    try:
        os.killpg(group, signal.SIGKILL)  # what it left running in its group
    except ProcessLookupError:
        pass
    return waited[2], ended


def measure(command, size='1920x1080', seconds=20, env=None, frame_log=False, stamp=None,
            build=None):
    """Runs `command` on a private Xvfb of `size` for `seconds`; its figures
    (see the module's text), with 'log' holding a frame log's lines and
    'errors' the last lines the command wrote on stderr."""
    env = dict(os.environ if env is None else env)
    workdir = tempfile.mkdtemp(prefix='kevalo-measure-')
    frames_path = os.path.join(workdir, 'frames')
    if frame_log:
        env['KEVALO3D_FRAME_LOG'] = frames_path
    else:
        shim = swap_log_path(build or os.path.join(TOP, 'build'))
        if not os.path.exists(shim):
            raise FileNotFoundError('%s is missing (build with the tests: tools/run-tests.sh)'
                                    % shim)
        env['LD_PRELOAD'] = ':'.join(p for p in (shim, env.get('LD_PRELOAD')) if p)
        env['KEVALO_SWAP_LOG'] = frames_path
    xvfb, display = x_display.start_xvfb(size)
    env['DISPLAY'] = display
    errors = tempfile.TemporaryFile(dir=workdir)
    try:
        xvfb_before = cpu_ticks(xvfb.pid)
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors,
                                   start_new_session=True)
        try:
            peak_pss, peak_pss_file, peak_rss = run_until(process, seconds)
        finally:
            usage, ended = stop(process)
        wall = time.monotonic() - started
        xvfb_cpu = (cpu_ticks(xvfb.pid) - xvfb_before) / os.sysconf('SC_CLK_TCK')
        times, log = read_frames(frames_path, frame_log)
        origin_us = int(started * 1e6)
        if stamp is not None:
            try:
                with open(stamp) as text:
                    origin_us = int(text.read().strip())
            except (FileNotFoundError, ValueError):
                origin_us = None
        errors.seek(0)
        error_lines = errors.read().decode(errors='replace').splitlines()[-5:]
    finally:
        errors.close()
        xvfb.terminate()
        xvfb.wait(10)
        for name in os.listdir(workdir):
            os.remove(os.path.join(workdir, name))
        os.rmdir(workdir)

    nan = float('nan')
    cpu_s = usage.ru_utime + usage.ru_stime
    intervals = [(b - a) / 1000 for a, b in zip(times, times[1:])]
    return {
        'cpu_s': cpu_s,
        'wall_s': wall,
        'cpu_pct': cpu_s / wall * 100,
        'frames': len(times),
        'fps': (len(times) - 1) / ((times[-1] - times[0]) / 1e6) if len(intervals) else nan,
        'cpu_ms_per_frame': cpu_s * 1000 / len(times) if times else nan,
        'iv_p50_ms': percentile(intervals, 0.5) if intervals else nan,
        'iv_p99_ms': percentile(intervals, 0.99) if intervals else nan,
        'iv_max_ms': max(intervals) if intervals else nan,
        'first_frame_ms': ((times[0] - origin_us) / 1000 if times and origin_us is not None
                           else nan),
        'rss_mib': peak_rss / 1024 if peak_rss is not None else nan,
        'pss_mib': peak_pss / 1024 if peak_pss is not None else nan,
        'pss_file_mib': peak_pss_file / 1024 if peak_pss is not None else nan,
        'xvfb_cpu_pct': xvfb_cpu / wall * 100,
        'end': ended,
        'log': log,
        'errors': error_lines,
    }


def describe(figures):
    """The figures on one line, as NAME=VALUE."""
    formats = (('cpu_s', '%.3f'), ('cpu_pct', '%.1f'), ('frames', '%d'), ('fps', '%.2f'),
               ('cpu_ms_per_frame', '%.2f'), ('iv_p50_ms', '%.2f'), ('iv_p99_ms', '%.2f'),
               ('iv_max_ms', '%.2f'), ('first_frame_ms', '%.1f'), ('rss_mib', '%.1f'),
               ('pss_mib', '%.1f'), ('pss_file_mib', '%.1f'), ('xvfb_cpu_pct', '%.1f'), ('wall_s', '%.2f'),
               ('end', '%s'))
    return ' '.join('%s=%s' % (key, fmt % figures[key]) for key, fmt in formats)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('-s', '--size', default='1920x1080')
    parser.add_argument('-t', '--seconds', type=float, default=20)
    parser.add_argument('-l', '--label')
    parser.add_argument('--frame-log', action='store_true',
                        help='frames from $KEVALO3D_FRAME_LOG, not from the swaps')
    parser.add_argument('--build', default=os.path.join(TOP, 'build'))
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if not command:
        parser.error('no command given')
    try:
        figures = measure(command, args.size, args.seconds, frame_log=args.frame_log,
                          build=args.build)
    except (FileNotFoundError, RuntimeError) as error:
        sys.exit('bench_measure: %s' % error)
    print('%s %s size=%s' % (args.label or os.path.basename(command[0]), describe(figures),
                             args.size))
    if figures['frames'] == 0:
        print('bench_measure: no frame was measured; the command said: %s'
              % (' / '.join(figures['errors']) or 'nothing'), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
