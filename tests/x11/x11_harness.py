"""Shared pieces of the X11 tests: a private Xvfb, screenshots, processes."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import x_display  # noqa: E402
from own_processes import (adopt_orphans, command_line, environment_of,  # noqa: E402,F401
                           parent_of, process_state, running, signal_each)
from x_display import lit_fraction, saturated_hues  # noqa: E402,F401

adopt_orphans()

KEVALO3D = os.environ.get('KEVALO3D', 'build/kevalo3d')
TEST_WINDOW = os.environ.get('KEVALO_TEST_WINDOW', 'build/tests/kevalo_test_window')


def end_process(process, grace=5):
    """Asks a server we started to end, and kills it if it has not in `grace` seconds."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Xvfb:
    """An X server of the test's own on a free display number."""

    def __init__(self, size='1280x800', extra_args=()):
        self.process, self.display = x_display.start_xvfb(size, extra_args)
        self.env = dict(os.environ, DISPLAY=self.display)
        # Left over from the developer's own session, these would send the
        # saver to that session's window or compositor instead of this server.
        for name in ('XSCREENSAVER_WINDOW', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET'):
            self.env.pop(name, None)

    def stop(self):
        end_process(self.process)

    def run(self, *args, check=True, timeout=20):
        return subprocess.run(list(args), env=self.env, check=check, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def xdotool(self, *args):
        return self.run('xdotool', *args).stdout

    def wait_for_window(self, name, timeout=20, process=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.run('xdotool', 'search', '--name', name, check=False).stdout.split()
            if found:
                return int(found[0])
            if process is not None and process.poll() is not None:
                raise AssertionError('kevalo3d ended with status %d before its window appeared: %s'
                                     % (process.returncode, process.error_text()))
            time.sleep(0.1)
        raise AssertionError('no window named %r appeared' % name)

    def wait_until_viewable(self, window, timeout=20):
        """Waits until the window is mapped and shown; with no window manager
        here, it then takes the keyboard focus so that typed keys reach it."""
        wait_until(lambda: 'Map State: IsViewable' in self.run('xwininfo', '-id', str(window),
                                                               check=False).stdout,
                   timeout, 'window %#x was never mapped' % window)
        self.xdotool('windowfocus', '--sync', str(window))

    def geometry(self, window):
        info = self.run('xwininfo', '-id', str(window)).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(':')
            values[key] = value.strip()
        return int(values['Width']), int(values['Height'])

    def screenshot(self, window='root'):
        return x_display.screenshot(self.display, window)


class Kevalo3d(subprocess.Popen):
    """kevalo3d running; its standard error goes to a file, read by error_text()."""

    def __init__(self, args, env):
        self.error_file = tempfile.TemporaryFile(mode='w+')
        super().__init__([KEVALO3D] + list(args), env=env, stdout=subprocess.DEVNULL,
                         stderr=self.error_file, text=True)

    def error_text(self):
        self.error_file.seek(0)
        return self.error_file.read()

    def end(self):
        if self.poll() is None:
            self.kill()
            self.wait()
        self.error_file.close()


def kevalo3d(xvfb, *args, env=None):
    return Kevalo3d(args, env or xvfb.env)


def children(xvfb, window):
    """Ids of the window's children."""
    tree = xvfb.run('xwininfo', '-children', '-id', str(window)).stdout
    return [int(line.split()[0], 16) for line in tree.splitlines() if line.strip().startswith('0x')]


def gl_buffers(xvfb, window):
    """{'visual': ..., 'depth': n, 'stencil': n, 'double': n, 'alpha': n} of its visual."""
    text = xvfb.run(TEST_WINDOW, '--buffers', hex(window)).stdout.split()
    return {key: int(value, 0) for key, value in (field.split('=') for field in text)}


def cursor_opaque_pixels(xvfb):
    """How many pixels of the cursor the screen shows now can be seen."""
    text = xvfb.run(TEST_WINDOW, '--cursor').stdout.split()
    return int(dict(field.split('=') for field in text)['opaque'])


def wait_until(predicate, timeout, message):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(message)


# A saver deaf to its stop signal never ends; one that hears it ends in
# milliseconds, a little later on a slow or busy machine. Two seconds tells
# the two apart anywhere; how fast it ends is a figure for the benchmarks.
STOP_LIMIT = 2


def stop_and_time(process, sig=signal.SIGTERM, timeout=STOP_LIMIT):
    """Sends `sig`; returns (exit status, seconds until the process ended).
    In place of the status, a process still running `timeout` seconds later
    gets a sentence saying so, which an assertEqual on the status prints."""
    start = time.monotonic()
    process.send_signal(sig)
    try:
        status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        status = 'still running %g s after %s' % (timeout, signal.Signals(sig).name)
    return status, time.monotonic() - start


class TestWindow:
    """A window of the test's own for kevalo3d to draw on."""

    def __init__(self, xvfb, size='640x400', kind=None):
        """kind: None (the screen's default visual, with depth and stencil),
        'single-buffered' or 'input-only'."""
        args = [TEST_WINDOW, size] + ([kind] if kind else [])
        self.process = subprocess.Popen(args, env=xvfb.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.id = int(self.process.stdout.readline().strip(), 16)

    def command(self, text):
        self.process.stdin.write(text + '\n')
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == 'ok'

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(5)
        self.process.stdout.close()


def scratch_dir():
    path = tempfile.mkdtemp(prefix='kevalo-x11-')
    return path, lambda: shutil.rmtree(path, ignore_errors=True)


NOBODY = 65534


class UserHome:
    """A scratch folder with a home in it for the clients that will not run
    as root (the daemon, its settings tool): as root they run as nobody, with
    the `as_user` prefix."""

    def __init__(self, test):
        self.dir, remove = scratch_dir()
        test.addCleanup(remove)
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, 'home')
        os.mkdir(self.home)
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
            os.chown(self.home, NOBODY, NOBODY)

    def write(self, name, text):
        """Writes a file under the home, owned by its user."""
        path = os.path.join(self.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as file:
            file.write(text)
        if self.as_user:
            for folder, _, files in os.walk(self.home):
                os.chown(folder, NOBODY, NOBODY)
                for each in files:
                    os.chown(os.path.join(folder, each), NOBODY, NOBODY)
        return path

    def hack(self):
        """kevalo3d where the user can run it: the installed one when the
        tests are told to use it, else a copy of the build's."""
        installed = os.environ.get('KEVALO3D_INSTALLED')
        if installed:
            return installed
        path = os.path.join(self.dir, 'kevalo3d')
        shutil.copy(KEVALO3D, path)
        os.chmod(path, 0o755)
        return path


def pids_of(path, display=None, roots=()):
    """Live processes running `path` among the descendants of `roots`, by
    default of this test's own process (an installed saver's path is shared
    by every test that runs it, and a developer may be running it too);
    with `display`, only those on that X display."""
    pids = running(lambda args: args[:1] == [path], *roots)
    if display is not None:
        # The daemon names the screen too (":5.0").
        pids = [pid for pid in pids
                if environment_of(pid).get('DISPLAY', '').split('.')[0] == display]
    return pids


def wait_gone(test, pid, limit, what):
    """Waits until `pid` has ended, failing with `what` after `limit` seconds
    (never fewer than STOP_LIMIT: a shorter bound measures the machine);
    returns the seconds it took."""
    start = time.monotonic()
    while process_state(pid) not in (None, 'Z'):
        test.assertLess(time.monotonic() - start, max(limit, STOP_LIMIT), what)
        time.sleep(0.002)
    return time.monotonic() - start
