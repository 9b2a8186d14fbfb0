"""kevalo3d-idle on the real compositors of the three desktops, each headless
with two outputs and run by an unprivileged user: mutter (GNOME's idle monitor
on its session bus, input through its RemoteDesktop), kwin (ext-idle-notify-v1,
input through its fake-input protocol) and sway (org_kde_kwin_idle, input
through wayvnc). The saver shows on every output after the timeout, input
ends it wherever it lands, it is back only after another full timeout, and
never two run at once."""

import glob
import os
import shutil
import signal
import subprocess
import time
import unittest

from test_wayland_host import Sway
from test_wayland_outputs import Vnc, Weston
from x11_harness import STOP_LIMIT, UserHome, command_line, parent_of, pids_of, signal_each, wait_until

IDLE = os.environ.get('KEVALO3D_IDLE', 'build/kevalo3d-idle')
TEST_INPUT = os.environ.get('KEVALO_TEST_INPUT', 'build/tests/kevalo_test_input')
INHIBITOR = os.environ.get('KEVALO_TEST_INHIBITOR', 'build/tests/kevalo_test_inhibitor')
SESSION_MANAGER = os.environ.get('KEVALO_TEST_SESSION_MANAGER', 'build/tests/kevalo_test_session_manager')
TIMEOUT = 2
XK_a = 0x61
TICKS = os.sysconf('SC_CLK_TCK')


def started_at(pid):
    """When `pid` started, in seconds of CLOCK_BOOTTIME: the kernel's own
    record, however late the test looks."""
    with open('/proc/%d/stat' % pid) as text:
        fields = text.read().rsplit(')', 1)[1].split()
    return int(fields[19]) / TICKS


class Session:
    """What every compositor's session gives the tests: the user, the
    programs copied where that user can run them, the environment."""

    def __init__(self, test):
        self.test = test
        self.user = UserHome(test)
        self.hack = self.user.hack()
        self.idle = os.path.join(self.user.dir, 'kevalo3d-idle')
        shutil.copy(IDLE, self.idle)
        os.chmod(self.idle, 0o755)
        self.runtime = os.path.join(self.user.dir, 'runtime')
        os.mkdir(self.runtime, 0o700)
        if self.user.as_user:
            os.chown(self.runtime, 65534, 65534)
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.user.home,
                    'XDG_RUNTIME_DIR': self.runtime}

    def start_on_bus(self, args, socket, extra_env=None):
        """The compositor in a session bus of its own, whose address it
        leaves in a file for the clients."""
        address = os.path.join(self.user.home, 'bus-address')
        script = 'echo "$DBUS_SESSION_BUS_ADDRESS" > %s; exec "$@"' % address
        self.process = subprocess.Popen(
            self.user.as_user + ['dbus-run-session', '--', 'sh', '-c', script, 'sh'] + args,
            env=dict(self.env, **(extra_env or {})), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.test.addCleanup(self.stop)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, socket)), 30,
                   '%s did not start' % args[0])

        def bus():
            try:
                with open(address) as text:
                    return text.read().strip()
            except FileNotFoundError:
                return None
        self.env.update(WAYLAND_DISPLAY=socket, DBUS_SESSION_BUS_ADDRESS=wait_until(bus, 10, 'no bus'))

    def stop(self):
        # The bus daemon and the compositor: the whole group we started.
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        signal_each(pids_of(self.hack) + pids_of(self.idle))

    def start_input(self, kind):
        self.input = subprocess.Popen(self.user.as_user + [TEST_INPUT, kind], env=self.env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                      bufsize=1)
        self.test.addCleanup(lambda: (self.input.stdin.close(), self.input.wait(5),
                                      self.input.stdout.close()))
        self.test.assertEqual(self.input.stdout.readline().strip(), 'ready')

    def send(self, command):
        self.input.stdin.write(command + '\n')
        self.input.stdin.flush()
        self.test.assertEqual(self.input.stdout.readline().strip(), 'done', command)


class Mutter(Session):
    OUTPUTS = 2

    def __init__(self, test):
        super().__init__(test)
        self.start_on_bus(['mutter', '--headless', '--wayland', '--no-x11', '--virtual-monitor',
                           '1920x1080', '--virtual-monitor', '1920x1080'], 'wayland-0')
        self.start_input('mutter')
        # Its pointer starts on the first monitor.
        self.send('move -4000 -4000')

    def key(self):
        self.send('key')

    def jump(self):
        # One motion of a monitor's width: from the first to the second.
        self.send('move 1920 0')


class Kwin(Session):
    OUTPUTS = 2

    def __init__(self, test):
        super().__init__(test)
        # A copy: the package gives kwin_wayland a file capability that an
        # unprivileged user cannot take on here. Its platform plugin wants
        # the program's own name.
        os.mkdir(os.path.join(self.user.dir, 'kwin'))
        kwin = os.path.join(self.user.dir, 'kwin', 'kwin_wayland')
        shutil.copy(shutil.which('kwin_wayland'), kwin)
        self.start_on_bus([kwin, '--virtual', '--output-count', '2', '--width', '1024', '--height',
                           '768', '--socket', 'wayland-kevalo'], 'wayland-kevalo',
                          {'KWIN_WAYLAND_NO_PERMISSION_CHECKS': '1', 'QT_QPA_PLATFORM': 'wayland'})
        self.start_input('kwin')
        self.send('warp 100 100')

    def key(self):
        self.send('key')

    def jump(self):
        # Where an absolute pointer lands: the second output, side by side.
        self.send('warp 1200 100')


class SwaySession(Session):
    OUTPUTS = 2

    def __init__(self, test):
        self.test = test
        self.sway = Sway(test, outputs=[('1280x720', 1), ('1280x720', 1)])
        self.user, self.hack, self.env = self.sway.user, self.sway.hack, self.sway.env
        self.runtime = self.env['XDG_RUNTIME_DIR']
        self.idle = os.path.join(self.user.dir, 'kevalo3d-idle')
        shutil.copy(IDLE, self.idle)
        os.chmod(self.idle, 0o755)
        test.addCleanup(lambda: signal_each(pids_of(self.idle)))
        self.vnc = [Vnc(test, self.sway, 'HEADLESS-1'), Vnc(test, self.sway, 'HEADLESS-2')]
        self.vnc[0].pointer(100, 100)
        # Its keyboard is new to the seat: a pause lets the clients take it.
        time.sleep(0.3)

    def key(self):
        self.vnc[0].key(XK_a, True)
        self.vnc[0].key(XK_a, False)

    def jump(self):
        self.vnc[1].pointer(100, 100)


def has(*programs):
    return all(shutil.which(each) for each in programs)


COMPOSITORS = [
    ('mutter', Mutter, has('mutter', 'dbus-run-session')),
    ('kwin', Kwin, has('kwin_wayland', 'dbus-run-session')),
    ('sway', SwaySession, has('sway', 'wayvnc')),
]


class Watcher:
    """kevalo3d-idle in a session, with its standard error in a file and the
    saver's frames logged per output."""

    def __init__(self, session, *args):
        self.session = session
        self.log = os.path.join(session.user.home, 'frames-%d.log' % time.monotonic_ns())
        self.errors_path = os.path.join(session.user.dir, 'idle-stderr-%d' % time.monotonic_ns())
        errors = open(self.errors_path, 'w')
        self.process = subprocess.Popen(
            session.user.as_user + [session.idle, '--test-timeout', str(TIMEOUT)] + list(args),
            env=dict(session.env, KEVALO3D_FRAME_LOG=self.log), stdout=subprocess.DEVNULL,
            stderr=errors)
        errors.close()
        session.test.addCleanup(self.end)
        self.most = 0  # the most savers seen at once

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def errors(self):
        with open(self.errors_path) as text:
            return text.read()

    def savers(self):
        """The full-screen savers running now, not their drawing processes: a
        drawing process is a saver's child, which shows the saver's own
        command line from its spawn until its exec."""
        running = pids_of(self.session.hack)
        found = [pid for pid in running
                 if '--wayland-output' not in command_line(pid) and parent_of(pid) not in running]
        self.most = max(self.most, len(found))
        return found

    def drawers(self):
        savers = self.savers()
        return [pid for pid in pids_of(self.session.hack) if pid not in savers]

    def covering(self):
        """The saver, once it draws on every output."""
        savers = self.savers()
        if self.process.poll() is not None:
            raise AssertionError('kevalo3d-idle ended with %d: %s' % (self.process.returncode, self.errors()))
        if len(savers) != 1 or len(self.drawers()) != self.session.OUTPUTS:
            return None
        logs = glob.glob(glob.escape(self.log) + '.*')
        drawn = [path for path in logs if os.path.getsize(path) > 0]
        return savers[0] if len(drawn) == self.session.OUTPUTS else None

    def wait_covering(self):
        return wait_until(self.covering, 20 + TIMEOUT, 'the saver never covered every output: %s'
                          % self.errors())

    def wait_ended(self, what):
        wait_until(lambda: not self.savers() and not self.drawers(), STOP_LIMIT + 1,
                   '%s did not end the saver' % what)
        # The next saver's frames are its own.
        for path in glob.glob(glob.escape(self.log) + '.*'):
            os.remove(path)


class OnEveryDesktop(unittest.TestCase):
    def test_shows_after_the_timeout_input_ends_it_anywhere_and_it_comes_back_after_a_full_timeout(self):
        for name, make, available in COMPOSITORS:
            with self.subTest(name):
                if not available:
                    self.skipTest('%s is not installed' % name)
                self.run_on(make(self))

    def run_on(self, session):
        watcher = Watcher(session)
        # A key while the saver is starting, before any surface of it is up.
        wait_until(watcher.savers, 20 + TIMEOUT, 'no saver after the timeout: %s' % watcher.errors())
        # Taken before the input: a saver back after a whole timeout of no
        # input started at least a timeout later.
        dismissed = time.clock_gettime(time.CLOCK_BOOTTIME)
        session.key()
        watcher.wait_ended('a key during start-up')

        # Back only after a whole timeout of no input; a jump of the pointer
        # from one output to the other, which no surface sees as motion,
        # ends it.
        saver = watcher.wait_covering()
        # kwin's timers may fire up to 5% early (Qt's coarse timers), and
        # the start time counts in clock ticks; a saver back at once is far
        # below this.
        self.assertGreaterEqual(started_at(saver) - dismissed, 0.9 * TIMEOUT)
        session.jump()
        watcher.wait_ended('a pointer jump between outputs')

        # And a key once it covers the outputs; then a stop signal ends the
        # watcher and whatever it runs.
        watcher.wait_covering()
        session.key()
        watcher.wait_ended('a key')
        watcher.wait_covering()
        watcher.process.send_signal(signal.SIGTERM)
        self.assertEqual(watcher.process.wait(STOP_LIMIT + 1), -signal.SIGTERM)
        self.assertEqual(pids_of(session.hack), [])
        self.assertEqual(watcher.most, 1)
        self.assertEqual(watcher.errors(), '')


class Inhibitors(unittest.TestCase):
    """What keeps the desktop awake keeps the saver away: on kwin and sway a
    visible window holding an idle inhibitor, on GNOME an application's
    inhibition as its session manager announces it (mutter 43 reads it
    there and has no Wayland inhibitors; the headless mutter has no session
    manager, so a helper takes its name and its one property)."""

    def test_an_idle_inhibitor_keeps_the_saver_away_until_it_is_let_go(self):
        for name, make, available in COMPOSITORS:
            with self.subTest(name):
                if not available:
                    self.skipTest('%s is not installed' % name)
                self.run_on(make(self))

    def helper(self, session, program):
        process = subprocess.Popen(session.user.as_user + [program], env=session.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        self.addCleanup(process.stdout.close)
        self.assertEqual(process.stdout.readline().strip(), 'ready')
        return process

    def run_on(self, session):
        if isinstance(session, Mutter):
            manager = self.helper(session, SESSION_MANAGER)

            def let_go():
                manager.stdin.write('clear\n')
                manager.stdin.flush()
                self.assertEqual(manager.stdout.readline().strip(), 'done')
        else:
            window = self.helper(session, INHIBITOR)

            def let_go():
                window.stdin.close()
                window.wait(5)
        watcher = Watcher(session)
        # Past the timeout twice over: a watcher deaf to the inhibitor has
        # started the saver by then.
        deadline = time.monotonic() + 2.5 * TIMEOUT
        while time.monotonic() < deadline:
            self.assertEqual(watcher.savers(), [], 'the saver showed through the inhibitor')
            time.sleep(0.05)
        let_go()
        watcher.wait_covering()


# A stand-in for the saver, where the watcher looks for it (beside itself):
# each start notes when it began on the kernel's clock, then the first exits
# with status 3, the second dies by a signal, and the rest find another saver
# covering the session, as kevalo3d says it, and exit 0.
STAND_IN = r"""#!/bin/sh
read up rest < /proc/uptime
echo "$up" >> %(tries)s
ulimit -c 0
case $(wc -l < %(tries)s) in
  1) exit 3 ;;
  2) kill -SEGV $$ ;;
  *) echo "kevalo3d: a saver already covers the Wayland session '$WAYLAND_DISPLAY'; it stays" >&2 ;;
esac
"""


class FailingSaver(unittest.TestCase):
    @unittest.skipUnless(has('sway', 'wayvnc'), 'sway and wayvnc are not installed')
    def test_each_failure_is_one_line_and_it_is_tried_again_only_after_another_timeout(self):
        session = SwaySession(self)
        tries_path = os.path.join(session.user.home, 'tries')
        with open(session.hack, 'w') as script:
            script.write(STAND_IN % {'tries': tries_path})
        os.chmod(session.hack, 0o755)
        session.user.write('tries', '')

        def tries(count):
            def enough():
                with open(tries_path) as text:
                    starts = [float(line) for line in text.read().split()]
                return starts if len(starts) >= count else None
            return wait_until(enough, 20 + 2 * TIMEOUT, 'no saver started %d times: %s'
                              % (count, watcher.errors()))

        said = []

        def says(line):
            said.append('kevalo3d-idle: ' + line + '; trying again once the user has been away '
                        'another %d s\n' % TIMEOUT)
            wait_until(lambda: watcher.errors().startswith(''.join(said)), 20,
                       'not said: %r, said: %r' % (said[-1], watcher.errors()))
            self.assertEqual(watcher.errors(), ''.join(said))

        watcher = Watcher(session)
        tries(1)
        says('the saver exited with status 3')
        # The user back within the timeout: the try that was due is off, and
        # the next one comes a whole timeout after the return. A watcher that
        # kept it tries again 0.75 timeouts after the return at the latest
        # (only a test held up here for as long would see a try before it).
        time.sleep(TIMEOUT / 4)
        with open('/proc/uptime') as uptime:
            back = float(uptime.read().split()[0])
        session.key()
        starts = tries(2)
        self.assertGreaterEqual(starts[1] - back, 0.9 * TIMEOUT)
        says('the saver was ended by signal 11 (Segmentation fault)')
        # Away all along: tried again a whole timeout after the last failure.
        starts = tries(3)
        self.assertGreaterEqual(starts[2] - starts[1], TIMEOUT - 0.05)
        # A saver that found another covering the session is no failure:
        # its own line, none of the watcher's, and no new try until the user
        # is back and away again.
        said.append("kevalo3d: a saver already covers the Wayland session '%s'; it stays\n"
                    % session.env['WAYLAND_DISPLAY'])
        time.sleep(2.5 * TIMEOUT)
        self.assertEqual(len(tries(3)), 3)
        self.assertEqual(watcher.errors(), ''.join(said))
        self.assertIsNone(watcher.process.poll())


def run_idle(session, *args, env=None):
    return subprocess.run(session.user.as_user + [session.idle] + list(args), env=env or session.env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)


class CommandLine(unittest.TestCase):
    def test_bad_values_and_a_session_without_idle_notification_are_one_line(self):
        session = Session(self)
        for args in (['--timeout', '10'], ['--delay', 'x'], ['--fps', 'extra']):
            result = run_idle(session, *args)
            self.assertEqual((result.returncode, result.stdout), (2, ''), args)
            self.assertEqual(result.stderr.count('\n'), 1, result.stderr)
            self.assertTrue(result.stderr.startswith('kevalo3d-idle: '), result.stderr)
        result = run_idle(session, '--help')
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        self.assertIn('--timeout SECONDS', result.stdout)
        self.assertNotIn('--test-timeout', result.stdout)
        # A summary that cannot be written is a failure, not a success.
        for args in (['--help'], ['--version']):
            with open('/dev/full', 'w') as full:
                failed = subprocess.run([IDLE] + args, stdout=full, stderr=subprocess.PIPE, text=True)
            self.assertEqual((failed.returncode, failed.stderr),
                             (1, 'kevalo3d-idle: cannot write to standard output: No space left on device\n'),
                             args)
        result = run_idle(session)
        self.assertEqual((result.returncode, result.stderr),
                         (1, 'kevalo3d-idle: no Wayland session (WAYLAND_DISPLAY is not set)\n'))

    @unittest.skipUnless(has('weston'), 'weston is not installed')
    def test_a_compositor_that_offers_none_is_one_line_and_status_1(self):
        # weston 10 has no idle protocol, and there is no GNOME on a bus.
        weston = Weston(self)
        weston.idle = os.path.join(weston.user.dir, 'kevalo3d-idle')
        shutil.copy(IDLE, weston.idle)
        result = run_idle(weston, '--test-timeout', '1')
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, 'kevalo3d-idle: the Wayland session offers no idle notification '
                         '(ext-idle-notify-v1, org_kde_kwin_idle, or org.gnome.Mutter.IdleMonitor on the '
                         'session bus)\n')
        self.assertEqual(pids_of(weston.hack), [])

    @unittest.skipUnless(has('sway', 'wayvnc'), 'sway and wayvnc are not installed')
    def test_a_lost_compositor_ends_the_watcher_and_its_saver_with_status_1(self):
        session = SwaySession(self)
        watcher = Watcher(session)
        watcher.wait_covering()
        session.sway.process.kill()
        session.sway.process.wait()
        self.assertEqual(watcher.process.wait(STOP_LIMIT + 1), 1)
        self.assertIn('kevalo3d-idle: lost the connection to the Wayland compositor\n', watcher.errors())
        wait_until(lambda: pids_of(session.hack) == [], STOP_LIMIT, 'the saver outlived its watcher')

    @unittest.skipUnless(has('sway', 'wayvnc'), 'sway and wayvnc are not installed')
    def test_a_watcher_whose_saver_was_removed_ends_at_the_next_timeout(self):
        session = SwaySession(self)
        watcher = Watcher(session)
        wait_until(watcher.savers, 20 + TIMEOUT, 'no saver: %s' % watcher.errors())
        session.key()
        watcher.wait_ended('a key')
        os.remove(session.hack)
        self.assertEqual(watcher.process.wait(20 + TIMEOUT), 0)
        self.assertEqual(watcher.errors(), 'kevalo3d-idle: the saver %s is gone; no longer watching\n'
                         % session.hack)

    @unittest.skipUnless(has('sway', 'wayvnc'), 'sway and wayvnc are not installed')
    def test_one_watcher_per_session(self):
        session = SwaySession(self)
        first = Watcher(session)
        wait_until(lambda: first.savers() or first.process.poll() is not None, 20, 'no saver')
        second = run_idle(session, '--test-timeout', '1')
        self.assertEqual((second.returncode, second.stderr),
                         (0, 'kevalo3d-idle: already watching this Wayland session; it stays\n'))
        self.assertIsNone(first.process.poll())
