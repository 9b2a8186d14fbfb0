#!/usr/bin/env python3
"""Measures kevalo3d's window mode under Xvfb at 1920x1080 for 20 seconds.

Prints CPU use (% of one core), CPU ms per frame, frames and animation steps
per second, the 99th percentile frame interval, peak RSS and the time from
start to the first frame on screen. A benchmark, not a test: figures depend
on the machine.

Usage: tools/bench-x11.py [path/to/kevalo3d] [seconds]
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else 'build/kevalo3d'
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1920x1080x24',
                             '-nolisten', 'tcp'], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    select.select([read_end], [], [], 20)
    display = ':' + os.read(read_end, 32).decode().strip()
    os.close(read_end)
    # The server names its display a moment before clients can connect.
    while subprocess.run(['xdpyinfo', '-display', display], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        time.sleep(0.02)
    try:
        with tempfile.NamedTemporaryFile(prefix='kevalo-frames-') as log:
            env = dict(os.environ, DISPLAY=display, KEVALO3D_FRAME_LOG=log.name)
            start = time.monotonic()
            saver = subprocess.Popen([binary, '--fullscreen', '--seed', '7'], env=env)
            time.sleep(seconds)
            saver.send_signal(signal.SIGTERM)
            _, status, usage = os.wait4(saver.pid, 0)
            frames = [line.split() for line in open(log.name) if line.strip()]
    finally:
        xvfb.terminate()
        xvfb.wait()
    times = [int(t) / 1e6 for t, _ in frames]
    steps = [int(s) for _, s in frames]
    run = times[-1] - times[0]
    intervals = sorted(b - a for a, b in zip(times, times[1:]))
    p99 = intervals[min(len(intervals) - 1, int(len(intervals) * 0.99))]
    cpu = usage.ru_utime + usage.ru_stime
    wall = times[-1] - start
    print('exit status            %d' % os.waitstatus_to_exitcode(status))
    print('frames                 %d in %.1f s' % (len(frames), run))
    print('frames per second      %.2f' % ((len(frames) - 1) / run))
    print('steps per second       %.2f' % ((steps[-1] - steps[0]) / run))
    print('p99 frame interval     %.1f ms' % (p99 * 1000))
    print('CPU                    %.1f %% of one core' % (100 * cpu / wall))
    print('CPU per frame          %.2f ms' % (1000 * cpu / len(frames)))
    print('peak RSS               %.1f MiB' % (usage.ru_maxrss / 1024))
    print('time to first frame    %.0f ms' % (1000 * (times[0] - start)))


if __name__ == '__main__':
    main()
