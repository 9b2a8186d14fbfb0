"""One full-screen saver per Wayland session, whatever the compositor is
called: the lock is the compositor's own, not its name's spelling, is said
when none can be had, and leaves nothing in the runtime folder."""

import os
import socket
import subprocess
import unittest

from test_wayland_host import Sway, needs_sway
from test_wayland_outputs import ended
from x11_harness import NOBODY, wait_until


def saver(sway, test, env, pass_fds=()):
    """kevalo3d --fullscreen as the compositor's user, with `env`; its
    standard error in a pipe."""
    process = subprocess.Popen(sway.user.as_user + [sway.hack, '--fullscreen', '--seed', '3'],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               pass_fds=pass_fds)
    test.addCleanup(lambda: (process.poll() is None and (process.kill(), process.wait()),
                             process.stderr.close()))
    return process


def started_running(sway, test, env):
    """A saver that covers the one output, or a failure with its words."""
    log = os.path.join(sway.user.home, 'frames-%d.log' % len(os.listdir(sway.user.home)))
    process = saver(sway, test, dict(env, KEVALO3D_FRAME_LOG=log))
    sway.log = log

    def covered():
        if process.poll() is not None:
            raise AssertionError('the saver ended with %d: %s' % (process.returncode, process.stderr.read()))
        return len(sway.frames('HEADLESS-1')) > 3
    wait_until(covered, 20, 'the saver did not cover the output')
    return process


def status_of(process):
    try:
        return process.wait(10)
    except subprocess.TimeoutExpired:
        return 'still running: a second saver'


def link(target, path):
    os.symlink(target, path)
    return path


@needs_sway
class OneSaverPerCompositor(unittest.TestCase):
    def test_every_spelling_of_one_compositor_meets_the_same_lock(self):
        sway = Sway(self)
        runtime, name = sway.env['XDG_RUNTIME_DIR'], sway.env['WAYLAND_DISPLAY']
        before = sorted(os.listdir(runtime))
        first = started_running(sway, self, sway.env)
        connection = socket.socket(socket.AF_UNIX)
        connection.connect(os.path.join(runtime, name))
        self.addCleanup(connection.close)
        spellings = [
            ('its path', {'WAYLAND_DISPLAY': os.path.join(runtime, name)}, ()),
            ('./name', {'WAYLAND_DISPLAY': './' + name}, ()),
            ('a link to it', {'WAYLAND_DISPLAY': link(os.path.join(runtime, name),
                                                     os.path.join(sway.user.home, 'link'))}, ()),
            ('WAYLAND_SOCKET', {'WAYLAND_SOCKET': str(connection.fileno())}, (connection.fileno(),)),
        ]
        for what, env, fds in spellings:
            with self.subTest(what):
                second = saver(sway, self, dict(sway.env, **env), fds)
                self.assertEqual(status_of(second), 0)
                text = second.stderr.read()
                self.assertEqual(text.count('\n'), 1, text)
                self.assertIn('already covers', text)
                self.assertIsNone(first.poll())
        first.terminate()
        ended(first)
        self.assertEqual(sorted(os.listdir(runtime)), before)

    def test_two_compositors_never_share_a_lock(self):
        # x/h3 and x_h3: names that one spelling of a lock file made the same.
        one, other = Sway(self), Sway(self)
        runtime = one.env['XDG_RUNTIME_DIR']
        os.mkdir(os.path.join(runtime, 'x'))
        link(os.path.join(runtime, one.env['WAYLAND_DISPLAY']), os.path.join(runtime, 'x', 'h3'))
        link(os.path.join(other.env['XDG_RUNTIME_DIR'], other.env['WAYLAND_DISPLAY']),
             os.path.join(runtime, 'x_h3'))
        first = started_running(one, self, dict(one.env, WAYLAND_DISPLAY='x/h3'))
        second = started_running(other, self, dict(one.env, WAYLAND_DISPLAY='x_h3'))
        self.assertIsNone(first.poll())
        self.assertIsNone(second.poll())

    @unittest.skipUnless(os.geteuid() == 0, 'needs a second user to hold the name')
    def test_a_lock_it_cannot_take_is_said_in_one_line_and_the_saver_runs(self):
        sway = Sway(self)
        pid = sway.process.pid
        with open('/proc/%d/stat' % pid) as text:
            start = text.read().rsplit(')', 1)[1].split()[19]
        squatter = socket.socket(socket.AF_UNIX)
        self.addCleanup(squatter.close)
        squatter.bind('\0kevalo3d-saver-%d-%d-%s' % (NOBODY, pid, start))
        squatter.listen(1)
        process = started_running(sway, self, sway.env)
        process.terminate()
        ended(process)
        text = process.stderr.read()
        self.assertEqual(text, 'kevalo3d: no lock keeps a second saver off this Wayland session '
                         '(another user holds its name); running all the same\n')
