"""What the benchmarks share: undoing what the tests' helpers set up, a
percentile, and the time a process takes to end on SIGTERM."""

import os
import select
import signal
import sys
import time


class Cleanups:
    """Stands in for the test case the tests' helpers hand what to undo;
    run() undoes it all, last first, and goes on past a failure."""

    def __init__(self):
        self.undo = []

    def addCleanup(self, function, *args):  # noqa: N802 - unittest's name
        self.undo.append((function, args))

    def run(self):
        while self.undo:
            function, args = self.undo.pop()
            try:
                function(*args)
            except Exception as error:  # noqa: BLE001 - undo the rest regardless
                print('%s: cleaning up: %s' % (os.path.basename(sys.argv[0]), error),
                      file=sys.stderr)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def sigterm_ms(process):
    """Sends SIGTERM; the milliseconds until the process is reaped, None
    when it ran on 5 s after the signal (it is then killed)."""
    exited = os.pidfd_open(process.pid)
    try:
        start = time.monotonic()
        process.send_signal(signal.SIGTERM)
        ready, _, _ = select.select([exited], [], [], 5)
        if not ready:
            return None
        process.wait()
        return (time.monotonic() - start) * 1000
    finally:
        os.close(exited)
        if process.poll() is None:
            process.kill()
            process.wait()
