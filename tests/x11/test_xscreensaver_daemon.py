"""kevalo3d run by the real XScreenSaver daemon, as its users run it."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from x11_harness import (STOP_LIMIT, UserHome, Xvfb, lit_fraction, pids_of, saturated_hues,
                         wait_gone, wait_until)

# As README tells users to write it: the quoted name is what the list shows.
CONFIG = ('mode: one\nselected: 0\nlock: False\nsplash: False\nfade: False\n'
          'unfade: False\ndpmsEnabled: False\ntimeout: 0:30:00\n'
          'programs: GL: "KEVALO 3D" %s --root --seed 7 %s\\n\n')


class Daemon:
    """The xscreensaver daemon on an Xvfb, as the home's user."""

    def __init__(self, test, xvfb, user, extra_args=''):
        self.test, self.user = test, user
        self.hack = user.hack()
        user.write('.xscreensaver', CONFIG % (self.hack, extra_args))
        self.env = dict(xvfb.env, HOME=user.home)
        self.log = open(user.dir + '/daemon.log', 'w+')
        self.process = subprocess.Popen(user.as_user + ['xscreensaver', '-no-splash', '-verbose'],
                                        env=self.env, cwd=user.dir, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)
        deadline = time.monotonic() + 15
        while self.command('-time').returncode != 0:
            test.assertLess(time.monotonic(), deadline, 'the daemon did not start')
            time.sleep(0.2)

    def command(self, *args):
        return subprocess.run(self.user.as_user + ['xscreensaver-command'] + list(args), env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def hacks(self):
        """Our saver's processes that this daemon started."""
        return pids_of(self.hack, roots=[self.process.pid])

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        self.command('-exit')
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # Those the daemon left behind are ours now (x11_harness adopts orphans).
        for pid in pids_of(self.hack):
            os.kill(pid, signal.SIGKILL)
        self.log.close()


@unittest.skipUnless(shutil.which('xscreensaver'), 'the xscreensaver package is not installed')
class XScreenSaverDaemon(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)

    def lit_root(self):
        _, _, rgb = self.xvfb.screenshot('root')
        return rgb if lit_fraction(rgb) > 0.02 else None

    def wait_for_hack(self, daemon, others=()):
        started = time.monotonic()
        while True:
            pids = [pid for pid in daemon.hacks() if pid not in others]
            if pids:
                return pids[0]
            self.assertLess(time.monotonic() - started, 10, 'the daemon never ran kevalo3d')
            time.sleep(0.05)

    def test_our_hack_draws_in_the_daemons_window_and_ends_on_deactivate(self):
        for delay in ('', '--delay 0'):
            daemon = Daemon(self, self.xvfb, UserHome(self), delay)
            self.assertEqual(daemon.command('-activate').returncode, 0)
            started = time.monotonic()
            pid = self.wait_for_hack(daemon)
            # The scene shows once the hack's first frames are drawn: a busy
            # machine may take seconds, a hack that draws nothing never does.
            rgb = wait_until(lambda: self.lit_root(), 20, 'the daemon window stayed dark (%s)'
                             % (delay or 'default delay'))
            # The daemon ignores input for about two seconds after blanking.
            time.sleep(max(0.0, started + 2.5 - time.monotonic()))
            self.assertGreaterEqual(len(saturated_hues(rgb)), 3, delay)

            self.assertEqual(daemon.command('-deactivate').returncode, 0)
            wait_gone(self, pid, STOP_LIMIT, 'kevalo3d %d still runs after -deactivate (%s): %s'
                      % (pid, delay or 'default delay', daemon.log_text()[-3000:]))
            time.sleep(1)
            self.assertEqual(daemon.hacks(), [], 'a kevalo3d process was left running')
            # Ended by the daemon's SIGTERM, as hacks do: nothing abnormal.
            self.assertNotIn('abnormally', daemon.log_text())
            daemon.stop()

    def test_cycle_replaces_the_copy_even_at_no_delay(self):
        daemon = Daemon(self, self.xvfb, UserHome(self), '--delay 0')
        self.assertEqual(daemon.command('-activate').returncode, 0)
        first = self.wait_for_hack(daemon)
        time.sleep(1)
        self.assertEqual(daemon.command('-cycle').returncode, 0)
        wait_gone(self, first, STOP_LIMIT, 'the first copy outlived -cycle')
        self.wait_for_hack(daemon, others=(first,))
        self.assertEqual(len(daemon.hacks()), 1)


if __name__ == '__main__':
    unittest.main()
