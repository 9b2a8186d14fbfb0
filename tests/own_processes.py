"""The processes a test started, and theirs: found by walking down from the
test's own process, never by name over the whole machine, where other runs'
savers (and a developer's own) run too."""

import atexit
import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this process the one that inherits its descendants whose parent
    ends, and ends those still running when it exits. Wine starts a program
    from a process that exits at once, and daemons hand savers down through
    short-lived helpers; without this such a process would be the machine's
    init's, no longer ours to find. A session bus whose launcher was killed
    is one such leftover, which nothing else would end."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    atexit.register(end_leftovers)


def signal_each(pids, sig=signal.SIGKILL):
    """Sends `sig` to each of `pids`: a process listed a moment ago may have
    ended since (a drawing process its saver took along), which is what the
    signal was for."""
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def end_leftovers(grace=1.0):
    """Ends every descendant still running: asks first, then kills."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = descendants(os.getpid())
        signal_each(left, sig)
        deadline = time.monotonic() + grace
        while left and descendants(os.getpid()) and time.monotonic() < deadline:
            time.sleep(0.02)


def process_state(pid):
    """'R', 'S', ... from /proc, 'Z' for a zombie, None once it is reaped."""
    try:
        with open('/proc/%d/stat' % pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def parent_of(pid):
    """The parent's pid, None once `pid` is reaped."""
    try:
        with open('/proc/%d/stat' % pid) as stat:
            return int(stat.read().rsplit(')', 1)[1].split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None


def live_children():
    """{parent pid: [pids of its children that have not ended]}."""
    children = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if fields[0] not in ('Z', 'X'):
            children.setdefault(int(fields[1]), []).append(int(name))
    return children


def descendants(*roots):
    """Live descendants of the roots, the roots left out."""
    children = live_children()
    found, todo = [], list(roots)
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_line(pid):
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as cmdline:
            return [arg.decode(errors='replace') for arg in cmdline.read().split(b'\0') if arg]
    except (FileNotFoundError, ProcessLookupError):
        return []


def environment_of(pid):
    try:
        with open('/proc/%d/environ' % pid, 'rb') as environ:
            pairs = [item.split(b'=', 1) for item in environ.read().split(b'\0') if b'=' in item]
        return {key.decode(): value.decode(errors='replace') for key, value in pairs}
    except OSError:
        return {}


def running(matches, *roots):
    """Live descendants of the roots (this process when none are given)
    whose command line `matches`."""
    return [pid for pid in descendants(*(roots or (os.getpid(),))) if matches(command_line(pid))]
