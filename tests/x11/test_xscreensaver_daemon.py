"""kevalo3d run by the real XScreenSaver daemon, as its users run it."""

import os
import shutil
import subprocess
import time
import unittest

from x11_harness import KEVALO3D, Xvfb, lit_fraction, saturated_hues, scratch_dir

NOBODY = 65534


def process_state(pid):
    """'R', 'S', ... from /proc, 'Z' for a zombie, None once it is reaped."""
    try:
        with open('/proc/%d/stat' % pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()[0]
    except FileNotFoundError:
        return None


def pids_of(path):
    found = subprocess.run(['pgrep', '-f', '^' + path], stdout=subprocess.PIPE, text=True).stdout
    return [int(pid) for pid in found.split() if process_state(int(pid)) not in (None, 'Z')]


@unittest.skipUnless(shutil.which('xscreensaver'), 'the xscreensaver package is not installed')
class XScreenSaverDaemon(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)
        self.dir, remove = scratch_dir()
        self.addCleanup(remove)
        # The daemon will not run hacks as root: run it as nobody, with a
        # copy of the program and a home that nobody can read.
        os.chmod(self.dir, 0o755)
        self.hack = os.path.join(self.dir, 'kevalo3d')
        shutil.copy(KEVALO3D, self.hack)
        os.chmod(self.hack, 0o755)
        self.home = os.path.join(self.dir, 'home')
        os.mkdir(self.home)
        with open(os.path.join(self.home, '.xscreensaver'), 'w') as config:
            config.write('mode: one\nselected: 0\nlock: False\nsplash: False\nfade: False\n'
                         'unfade: False\ndpmsEnabled: False\ntimeout: 0:30:00\n'
                         'programs: GL: %s --root --seed 7 \\n\n' % self.hack)
        self.as_user = []
        if os.geteuid() == 0:
            for path in (self.home, os.path.join(self.home, '.xscreensaver')):
                os.chown(path, NOBODY, NOBODY)
            self.as_user = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
        self.env = dict(self.xvfb.env, HOME=self.home)
        self.daemon = subprocess.Popen(self.as_user + ['xscreensaver', '-no-splash'], env=self.env,
                                       cwd=self.dir, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_daemon)
        deadline = time.monotonic() + 15
        while self.command('-time').returncode != 0:
            self.assertLess(time.monotonic(), deadline, 'the daemon did not start')
            time.sleep(0.2)

    def command(self, *args):
        return subprocess.run(self.as_user + ['xscreensaver-command'] + list(args), env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def stop_daemon(self):
        self.command('-exit')
        try:
            self.daemon.wait(5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        for pid in pids_of(self.hack):
            os.kill(pid, 9)

    def test_our_hack_draws_in_the_daemons_window_and_ends_on_deactivate(self):
        self.assertEqual(self.command('-activate').returncode, 0)
        started = time.monotonic()
        pids = []
        while not pids:
            self.assertLess(time.monotonic() - started, 10, 'the daemon never ran kevalo3d')
            time.sleep(0.1)
            pids = pids_of(self.hack)
        # The daemon ignores input for about two seconds after blanking.
        time.sleep(max(0.0, started + 2.5 - time.monotonic()))
        _, _, rgb = self.xvfb.screenshot('root')
        self.assertGreater(lit_fraction(rgb), 0.02)
        self.assertGreaterEqual(len(saturated_hues(rgb)), 3)

        before = time.monotonic()
        self.assertEqual(self.command('-deactivate').returncode, 0)
        while process_state(pids[0]) not in (None, 'Z'):
            self.assertLess(time.monotonic() - before, 2, 'kevalo3d still runs after -deactivate')
            time.sleep(0.002)
        self.assertLess(time.monotonic() - before, 0.1)
        time.sleep(1)
        self.assertEqual(pids_of(self.hack), [], 'a kevalo3d process was left running')


if __name__ == '__main__':
    unittest.main()
