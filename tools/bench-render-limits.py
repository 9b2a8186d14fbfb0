#!/usr/bin/env python3
"""The address space a render needs: for each size and LP_NUM_THREADS, the
smallest `ulimit -v` under which `kevalo3d --render` writes frames that are
not black, and the smallest under which kevalo3d no longer refuses the size
itself (its estimate of the most the driver's set-up needs). The estimate
must be at or above the first everywhere: under a limit a little below what
set-up needs, Mesa does not fail but crashes. Where the estimate decides,
the two are the same limit.

Then, for the smaller sizes, a scan in 1 MiB steps from 48 MiB below that
limit to 8 MiB above it, counting the runs that ended by a signal (none, or
the estimate is too low) and those that drew.

    python3 tools/bench-render-limits.py [build/kevalo3d]

With `--scan LOW HIGH` it runs instead one frame at each limit from LOW to
HIGH MiB in 1 MiB steps, for the scanned sizes with LP_NUM_THREADS unset, 0
and 2, and prints for each the stretches of limits with the same outcome:
drew, ended by a signal, or the start of the one line it said.

    python3 tools/bench-render-limits.py build/kevalo3d --scan 200 330
"""

import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

PROGRAM = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith('--') else 'build/kevalo3d'
SIZES = ['1280x720', '1920x1080', '3840x2160', '4096x4096', '8192x8192', '16384x16384']
SCANNED = ['1280x720', '1920x1080', '3840x2160']
THREADS = [0, 2, 8]
MIB = 1024


def lit_bytes(path):
    data, at, inflate, lit = open(path, 'rb').read(), 8, zlib.decompressobj(), 0
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind == b'IDAT':
            raw = inflate.decompress(data[at + 8:at + 8 + length])
            lit += len(raw) - raw.count(0)
        at += 12 + length
    return lit


def run(size, threads, limit_kib):
    """(drew, refused by the estimate, ended by a signal)"""
    out = tempfile.mkdtemp(prefix='kevalo-limits-')
    try:
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024,) * 2)
        result = subprocess.run([PROGRAM, '--render', '--out', out, '--frames', '2', '--size', size,
                                 '--seed', '5'], env=dict(os.environ, LP_NUM_THREADS=str(threads)),
                                preexec_fn=limit, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        frame = os.path.join(out, 'frame-0001.png')
        drew = result.returncode == 0 and os.path.exists(frame) and lit_bytes(frame) > 0
        return drew, 'surface may need' in result.stderr, result.returncode < 0
    finally:
        shutil.rmtree(out, ignore_errors=True)


def smallest(works, low=100000, high=3000000):
    while high - low > 1024:
        middle = (low + high) // 2
        if works(middle):
            high = middle
        else:
            low = middle
    return high


def outcome(size, threads, limit_mib):
    out = tempfile.mkdtemp(prefix='kevalo-limits-')
    env = dict(os.environ)
    env.pop('LP_NUM_THREADS', None)
    if threads is not None:
        env['LP_NUM_THREADS'] = str(threads)
    try:
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_mib << 20,) * 2)
        result = subprocess.run([PROGRAM, '--render', '--out', out, '--frames', '1', '--size', size,
                                 '--seed', '3'], env=env, preexec_fn=limit,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode < 0:
            return 'signal %d' % -result.returncode
        if result.returncode == 0:
            return 'drew'
        return (result.stderr.splitlines() or [''])[0][:60]
    finally:
        shutil.rmtree(out, ignore_errors=True)


def scan_limits(low, high):
    for size in SCANNED:
        for threads in (None, 0, 2):
            limits = list(range(low, high + 1))
            with ThreadPoolExecutor(4) as pool:
                seen = list(pool.map(lambda mib: outcome(size, threads, mib), limits))
            stretches = []
            for mib, what in zip(limits, seen):
                if stretches and stretches[-1][2] == what:
                    stretches[-1][1] = mib
                else:
                    stretches.append([mib, mib, what])
            print(size, 'LP_NUM_THREADS=%s' % ('unset' if threads is None else threads), flush=True)
            for first, last, what in stretches:
                print('  %d-%d MiB: %s' % (first, last, what), flush=True)


def main():
    if '--scan' in sys.argv:
        at = sys.argv.index('--scan')
        scan_limits(int(sys.argv[at + 1]), int(sys.argv[at + 2]))
        return
    print('size threads draws_from_KiB refused_below_KiB scanned_KiB signals draws')
    for size in SIZES:
        for threads in THREADS:
            draws = smallest(lambda kib: run(size, threads, kib)[0])
            # Far below, the driver does not even load: no estimate is made.
            refused = smallest(lambda kib: not run(size, threads, kib)[1], low=draws - 64 * MIB)
            scan = ''
            if size in SCANNED:
                limits = range(refused - 48 * MIB, refused + 8 * MIB + 1, MIB)
                runs = [run(size, threads, kib) for kib in limits]
                scan = '%d-%d %d %d' % (limits[0], limits[-1], sum(r[2] for r in runs),
                                        sum(r[0] for r in runs))
            print(size, threads, draws, refused, scan, flush=True)


if __name__ == '__main__':
    main()
