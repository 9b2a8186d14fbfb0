"""The scripts that install what the build needs and test the installed
package: as root, on a machine where another apt may be at work, they wait
for the package manager's lock, and the package they install for the test
is removed again whatever stops them.

Both need root and the real apt. Neither changes the machine for good: the
lock test asks apt to install packages that are installed and marked so
already, and the package test skips where kevalo3d is installed."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from own_processes import command_line, descendants  # noqa: E402

SOURCE_DIR = os.environ.get('KEVALO_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
BUILD_DIR = os.environ.get('KEVALO_BUILD_DIR', '')
APT_SH = os.path.join(SOURCE_DIR, 'tools', 'apt.sh')
# The lock every apt front end takes first (apt and dpkg lock it with fcntl).
FRONTEND_LOCK = '/var/lib/dpkg/lock-frontend'
HELD = 3


def as_root_with_apt():
    return os.geteuid() == 0 and shutil.which('apt-get') and os.path.exists(FRONTEND_LOCK)


def package_installed(name):
    result = subprocess.run(['dpkg-query', '-W', '-f=${Status}', name], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout == 'install ok installed'


def apt_at_work(root):
    return any(command_line(pid)[:1] and os.path.basename(command_line(pid)[0]) in ('apt-get', 'dpkg')
               for pid in descendants(root))


def package_present(name):
    """Installed, or anywhere on the way in or out (not just config-files)."""
    result = subprocess.run(['dpkg-query', '-W', '-f=${Status}', name], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    state = result.stdout.split()[-1:] if result.returncode == 0 else []
    return state not in ([], ['not-installed'], ['config-files'])


def apt_get(*args, wait=60):
    """The scripts' own apt-get (tools/apt.sh), started."""
    return subprocess.Popen(['bash', '-c', 'source "$0"; apt_get "$@"', APT_SH] + list(args),
                            env=dict(os.environ, KEVALO_APT_LOCK_WAIT=str(wait)),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class FrontendLock:
    """The dpkg front-end lock, held as another apt would hold it. Taking it
    waits (a bounded time) for any apt already at work."""

    def __enter__(self):
        self.fd = os.open(FRONTEND_LOCK, os.O_RDWR)
        deadline = time.monotonic() + 120
        while True:
            try:
                fcntl.lockf(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except OSError:
                if time.monotonic() > deadline:
                    os.close(self.fd)
                    raise unittest.SkipTest('another apt held the lock for two minutes')
                time.sleep(1)

    def __exit__(self, *exc):
        fcntl.lockf(self.fd, fcntl.LOCK_UN)
        os.close(self.fd)


@unittest.skipUnless(as_root_with_apt(), 'needs root and apt')
class AptLock(unittest.TestCase):
    def test_an_install_waits_while_another_apt_holds_the_lock(self):
        # Packages install-deps.sh installs, marked as installed by hand: an
        # install of them changes nothing, not even their marks.
        with open(os.path.join(SOURCE_DIR, 'tools', 'install-deps.sh')) as script:
            wanted = set(re.findall(r'[a-z0-9][a-z0-9.+-]+', re.search(
                r'packages=\((.*?)\)', script.read(), re.S).group(1)))
        manual = subprocess.run(['apt-mark', 'showmanual'], stdout=subprocess.PIPE, text=True,
                                check=True).stdout.split()
        packages = sorted(wanted & set(manual))[:3]
        if not packages:
            self.skipTest('none of the packages install-deps.sh names is marked as installed by hand')
        with FrontendLock():
            apt = apt_get('install', '-y', '-q', '--no-install-recommends', *packages)
            time.sleep(HELD)
            gave_up = apt.poll()
        out, err = apt.communicate(timeout=120)
        self.assertIsNone(gave_up, 'apt-get gave up while the lock was held:\n' + err)
        self.assertEqual(apt.returncode, 0, err)
        self.assertIn('0 newly installed', out)

    def test_every_apt_get_of_the_scripts_goes_through_the_one_that_waits(self):
        callers = []
        for folder in ('tools', '.ci'):
            for name in sorted(os.listdir(os.path.join(SOURCE_DIR, folder))):
                path = os.path.join(SOURCE_DIR, folder, name)
                if name == 'apt.sh' or not os.path.isfile(path):
                    continue
                with open(path, errors='replace') as text:
                    for number, line in enumerate(text, 1):
                        code = line.split('#', 1)[0]
                        if re.search(r'(^|[\s;&|(])(apt-get|apt|dpkg)\s', code):
                            callers.append('%s/%s:%d: %s' % (folder, name, number, line.strip()))
        self.assertEqual(callers, [], 'apt run without waiting for its lock')


@unittest.skipUnless(as_root_with_apt() and BUILD_DIR, 'needs root, apt and a build')
class InstalledPackageTest(unittest.TestCase):
    def test_an_interrupted_run_removes_the_package_it_installed(self):
        if package_present('kevalo3d'):
            self.skipTest('kevalo3d is installed on this machine: not ours to remove')

        def remove_if_left():
            if package_present('kevalo3d'):
                apt_get('remove', '-y', '-q', 'kevalo3d').communicate(timeout=300)
        self.addCleanup(remove_if_left)
        # Ctrl-C at a terminal, and a CI job's time limit: each reaches the
        # script and whatever it runs (its own session here).
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(stop.name):
                run = subprocess.Popen(
                    ['bash', os.path.join(SOURCE_DIR, 'tools', 'test-installed-package.sh'), BUILD_DIR],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                    start_new_session=True)
                # Stopped only once apt has ended, triggers and all: a stop
                # in the middle of dpkg's work leaves dpkg to recover
                # (dpkg --configure -a), whatever the script does.
                deadline = time.monotonic() + 300
                while not package_installed('kevalo3d') or apt_at_work(run.pid):
                    self.assertIsNone(run.poll(), 'it ended before the package was installed')
                    self.assertLess(time.monotonic(), deadline, 'the package was not installed')
                    time.sleep(0.2)
                os.killpg(run.pid, stop)
                _, err = run.communicate(timeout=300)
                left = package_present('kevalo3d')
                remove_if_left()
                self.assertFalse(left, 'the package was left installed:\n' + err)
                self.assertNotEqual(run.returncode, 0, 'a stopped run reported success')

if __name__ == '__main__':
    unittest.main()
