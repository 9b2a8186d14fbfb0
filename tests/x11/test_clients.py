"""The installed kevalo3d in the clients Linux users run it from: the
settings tool's preview, mate-screensaver and xsecurelock. They find it
where the package installs it, so these run once it is installed."""

import os
import signal
import subprocess
import time
import unittest

from test_xscreensaver_daemon import Daemon
from x11_harness import (STOP_LIMIT, UserHome, Xvfb, command_line, lit_fraction, pids_of,
                         saturated_hues, wait_gone, wait_until)

INSTALLED = os.environ.get('KEVALO3D_INSTALLED', '')
needs_install = unittest.skipUnless(INSTALLED and os.access(INSTALLED, os.X_OK),
                                    'kevalo3d is not installed (KEVALO3D_INSTALLED)')


def shows_the_scene(rgb):
    """Many colours on black: not a blank pane nor "No Preview Available"."""
    return lit_fraction(rgb) > 0.02 and len(saturated_hues(rgb)) >= 3


@needs_install
class SettingsPreview(unittest.TestCase):
    def setUp(self):
        # The settings window's layout depends on the screen size.
        self.xvfb = Xvfb('1280x1024')
        self.addCleanup(self.xvfb.stop)

    def preview(self, *clients):
        """(pid, pane) of our preview process among the clients' own, once it draws."""
        def drawing():
            for pid in pids_of(INSTALLED, roots=clients):
                args = command_line(pid)
                if '--window-id' in args:
                    pane = int(args[args.index('--window-id') + 1], 16)
                    if shows_the_scene(self.xvfb.screenshot(pane)[2]):
                        return pid, pane, args
            return None
        return wait_until(drawing, 20, 'the preview pane never showed the scene')

    def test_the_pane_shows_the_scene_and_again_after_an_option_change(self):
        user = UserHome(self)
        # Running, the daemon spares us the settings tool's "not running" question.
        daemon = Daemon(self, self.xvfb, user)
        settings = subprocess.Popen(user.as_user + ['xscreensaver-settings'], env=daemon.env,
                                    cwd=user.dir, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(settings.wait)
        self.addCleanup(settings.kill)
        pid, pane, args = self.preview(settings.pid, daemon.process.pid)
        # The .xml's --root, and the pane added after it.
        self.assertEqual(args[1:3], ['--root', '--window-id'])
        self.assertEqual(int(args[3], 16), pane)

        # "Settings...", then "Show frame rate" in the dialog it opens (the
        # dialog opens beside the window, off the screen: no window manager).
        self.xvfb.xdotool('mousemove', '982', '630', 'click', '1')
        title = 'XScreenSaver: KEVALO 3D Settings'
        def dialog():
            for window in self.xvfb.run('xdotool', 'search', '--name', title, check=False).stdout.split():
                # The search also finds the tool's main window of that name;
                # the dialog is the narrow one (its height follows the text
                # of the description).
                if self.xvfb.geometry(int(window))[0] < 600:
                    return int(window)
            return None
        window = wait_until(dialog, 10, 'the settings dialog did not open')
        self.xvfb.xdotool('windowmove', str(window), '700', '400')
        time.sleep(0.5)
        self.xvfb.xdotool('mousemove', '--window', str(window), '38', '118', 'click', '1')
        wait_gone(self, pid, 5, 'the old preview outlived the option change')
        _, _, args = self.preview(settings.pid, daemon.process.pid)
        self.assertIn('--fps', args)
        settings.kill()


@needs_install
class MateScreensaver(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)

    def run_mate(self, theme, data_dirs):
        user = UserHome(self)
        user.write('.config/glib-2.0/settings/keyfile',
                   "[org/mate/screensaver]\nmode='single'\nthemes=['%s']\nlock-enabled=false\n" % theme)
        env = dict(self.xvfb.env, HOME=user.home, XDG_CONFIG_HOME=user.home + '/.config',
                   XDG_DATA_DIRS=data_dirs, GSETTINGS_BACKEND='keyfile')
        mate = subprocess.Popen(
            ['dbus-run-session', '--', 'sh', '-c',
             'echo "$DBUS_SESSION_BUS_ADDRESS"; exec mate-screensaver --no-daemon'],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(mate.wait)
        self.addCleanup(mate.terminate)
        self.mate = mate
        env['DBUS_SESSION_BUS_ADDRESS'] = mate.stdout.readline().strip()

        def command(*args):
            return subprocess.run(['mate-screensaver-command'] + list(args), env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        wait_until(lambda: command('--query').returncode == 0, 20, 'mate-screensaver did not start')
        return command

    def test_activate_runs_our_theme_and_deactivate_ends_it(self):
        fast = UserHome(self)
        themes = os.path.join(fast.dir, 'share/applications/screensavers')
        os.makedirs(themes)
        with open('/usr/share/applications/screensavers/kevalo3d.desktop') as installed, \
                open(os.path.join(themes, 'kevalo3d-fast.desktop'), 'w') as copy:
            copy.write(installed.read().replace(' --root', ' --root --delay 0'))
        for theme, data_dirs in (('screensavers-kevalo3d', '/usr/share'),
                                 ('screensavers-kevalo3d-fast', fast.dir + '/share:/usr/share')):
            command = self.run_mate(theme, data_dirs)
            self.assertEqual(command('--activate').returncode, 0)
            pid = wait_until(lambda: pids_of(INSTALLED, roots=[self.mate.pid]), 10,
                             'mate-screensaver never ran kevalo3d')[0]
            wait_until(lambda: shows_the_scene(self.xvfb.screenshot('root')[2]), 10,
                       'the saver drew nothing (%s)' % theme)
            self.assertEqual(command('--deactivate').returncode, 0)
            wait_gone(self, pid, STOP_LIMIT, 'kevalo3d outlived --deactivate (%s)' % theme)
            time.sleep(0.5)
            self.assertEqual(pids_of(INSTALLED), [],
                             'a kevalo3d process was left running')
            command('--exit')


@needs_install
class Xsecurelock(unittest.TestCase):
    def test_draws_in_its_saver_window_and_ends_with_it(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        lock = subprocess.Popen(['xsecurelock'], env=dict(xvfb.env, XSECURELOCK_SAVER=INSTALLED),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lock.wait)
        self.addCleanup(lock.kill)
        pid = wait_until(lambda: pids_of(INSTALLED, roots=[lock.pid]), 10,
                         'xsecurelock never ran kevalo3d')[0]
        wait_until(lambda: shows_the_scene(xvfb.screenshot('root')[2]), 10, 'nothing was drawn')
        lock.send_signal(signal.SIGTERM)
        wait_gone(self, pid, STOP_LIMIT, 'kevalo3d outlived xsecurelock')


if __name__ == '__main__':
    unittest.main()
