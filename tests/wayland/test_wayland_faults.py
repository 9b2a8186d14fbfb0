"""kevalo3d choosing its display in a session that lacks a part of it: one
line on standard error, ours, naming what it tried; none at all when it
finds a display after all."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
from test_wayland_host import Sway, needs_sway  # noqa: E402
from x11_harness import KEVALO3D, Xvfb, kevalo3d, wait_until  # noqa: E402

TITLE = 'KEVALO 3D Screensaver'


class MissingParts(unittest.TestCase):
    def test_one_line_naming_what_was_tried(self):
        empty_runtime = tempfile.mkdtemp(prefix='kevalo-runtime-')
        self.addCleanup(shutil.rmtree, empty_runtime, True)
        # No XDG_RUNTIME_DIR, no DISPLAY, no WAYLAND_DISPLAY unless a case sets them.
        cases = [
            (['--wayland'], {'WAYLAND_DISPLAY': 'wayland-1'},
             ["the Wayland compositor 'wayland-1' (XDG_RUNTIME_DIR is not set)"]),
            (['--wayland'], {}, ["the Wayland compositor 'wayland-0' (XDG_RUNTIME_DIR is not set)"]),
            (['--wayland'], {'XDG_RUNTIME_DIR': 'relative/run'},
             ['(XDG_RUNTIME_DIR is not an absolute path)']),
            (['--wayland'], {'XDG_RUNTIME_DIR': empty_runtime, 'WAYLAND_DISPLAY': 'wayland-gone'},
             ["the Wayland compositor 'wayland-gone'"]),
            (['--window'], {'WAYLAND_DISPLAY': 'wayland-1'},
             ["cannot open the X display ''",
              "the Wayland compositor 'wayland-1' (XDG_RUNTIME_DIR is not set)"]),
            (['--window'], {'XDG_RUNTIME_DIR': empty_runtime, 'WAYLAND_DISPLAY': 'wayland-gone'},
             ["cannot open the X display ''", "the Wayland compositor 'wayland-gone'"]),
            ([], {}, ["cannot open the X display ''", 'a Wayland compositor (WAYLAND_DISPLAY is not set)']),
        ]
        for args, extra, mentions in cases:
            env = dict({'PATH': os.environ['PATH']}, **extra)
            result = subprocess.run([KEVALO3D] + args, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
            case = (args, extra)
            self.assertEqual(result.returncode, 1, (case, result.stderr))
            self.assertEqual(result.stderr.count('\n'), 1, (case, result.stderr))
            self.assertTrue(result.stderr.startswith('kevalo3d: '), (case, result.stderr))
            for mention in mentions:
                self.assertIn(mention, result.stderr, case)

    def test_falling_back_to_x11_leaves_no_stray_line(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        for extra in ({'WAYLAND_DISPLAY': 'wayland-1'},
                      {'WAYLAND_DISPLAY': 'wayland-1', 'XDG_RUNTIME_DIR': 'relative/run'}):
            env = dict({'PATH': os.environ['PATH'], 'DISPLAY': xvfb.display}, **extra)
            process = kevalo3d(xvfb, '--window', env=env)
            self.addCleanup(process.end)
            window = xvfb.wait_for_window(TITLE, process=process)
            xvfb.wait_until_viewable(window)
            process.terminate()
            self.assertEqual(process.wait(5), -signal.SIGTERM, extra)
            self.assertEqual(process.error_text(), '', extra)


@needs_sway
class WithoutRuntimeDir(unittest.TestCase):
    """An absolute WAYLAND_DISPLAY and WAYLAND_SOCKET need no XDG_RUNTIME_DIR."""

    def test_an_absolute_socket_path_or_a_socket_handed_over_still_connects(self):
        sway = Sway(self)
        path = os.path.join(sway.runtime, sway.env['WAYLAND_DISPLAY'])
        bare = {'PATH': sway.env['PATH'], 'HOME': sway.env['HOME']}
        process = sway.start(self, '--wayland', '--window', env=dict(bare, WAYLAND_DISPLAY=path))
        sway.wait_for_window(process)
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)
        self.assertEqual(sway.error_text(), '')

        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(path)
        self.addCleanup(connection.close)
        errors = tempfile.TemporaryFile(mode='w+')
        self.addCleanup(errors.close)
        fd = connection.fileno()
        handed = subprocess.Popen(sway.user.as_user + [sway.hack, '--wayland', '--window'],
                                  env=dict(bare, WAYLAND_SOCKET=str(fd)), pass_fds=(fd,),
                                  stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(lambda: handed.poll() is None and (handed.kill(), handed.wait()))
        connection.close()  # the saver holds its own copy

        def shown():
            if handed.poll() is not None:
                errors.seek(0)
                raise AssertionError('kevalo3d ended with %d: %s' % (handed.returncode, errors.read()))
            return sway.our_window()
        wait_until(shown, 20, 'our window never showed')
        handed.terminate()
        self.assertEqual(handed.wait(5), -signal.SIGTERM)
        errors.seek(0)
        self.assertEqual(errors.read(), '')


if __name__ == '__main__':
    unittest.main()
