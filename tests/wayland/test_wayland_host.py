"""kevalo3d on a real Wayland compositor: a headless sway of the test's own,
run (as sway insists) by an unprivileged user when the tests run as root."""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
from x11_harness import (UserHome, Xvfb, end_process, lit_fraction, pids_of,  # noqa: E402
                         saturated_hues, signal_each, stop_and_time, wait_until)
import x_display  # noqa: E402

APP_ID = 'kevalo3d'
TITLE = 'KEVALO 3D Screensaver'


class Sway:
    """A headless sway with an output of `size` at `scale`; `outputs` is a
    list of (size, scale) for more than one."""

    def __init__(self, test, size='1280x720', scale=1, outputs=None):
        outputs = outputs or [(size, scale)]
        self.user = UserHome(test)
        self.hack = self.user.hack()
        self.runtime = os.path.join(self.user.dir, 'runtime')
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(self.user.dir, 'sway.config')
        with open(config, 'w') as text:
            for number, (each_size, each_scale) in enumerate(outputs, 1):
                text.write('output HEADLESS-%d resolution %s scale %d\n' % (number, each_size, each_scale))
        if self.user.as_user:
            os.chown(self.runtime, 65534, 65534)
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.user.home,
                    'XDG_RUNTIME_DIR': self.runtime}
        self.process = subprocess.Popen(
            self.user.as_user + ['sway', '-c', config],
            env=dict(self.env, WLR_BACKENDS='headless', WLR_RENDERER='pixman',
                     WLR_LIBINPUT_NO_DEVICES='1', WLR_HEADLESS_OUTPUTS=str(len(outputs))),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)

        def sockets():
            names = os.listdir(self.runtime)
            wayland = [n for n in names if n.startswith('wayland-') and not n.endswith('.lock')]
            ipc = [n for n in names if n.startswith('sway-ipc.')]
            return (wayland[0], ipc[0]) if wayland and ipc else None
        wayland, ipc = wait_until(sockets, 20, 'sway did not start')
        self.env.update(WAYLAND_DISPLAY=wayland, SWAYSOCK=os.path.join(self.runtime, ipc))
        wait_until(lambda: self.run('swaymsg', '-t', 'get_outputs', check=False).returncode == 0, 20,
                   'sway does not answer')

    def stop(self):
        end_process(self.process)
        signal_each(pids_of(self.hack))

    def run(self, *args, check=True, env=None):
        return subprocess.run(self.user.as_user + list(args), env=env or self.env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)

    def start(self, test, *args, env=None, seed='7'):
        """Our saver as the compositor's user; its stderr and frame log in the folder."""
        # Written by our process, as the compositor's user.
        self.log = os.path.join(self.user.home, 'frames-%d.log' % time.monotonic_ns())
        errors = open(os.path.join(self.user.dir, 'stderr'), 'w')
        seeded = ['--seed', seed] if seed else []
        process = subprocess.Popen(self.user.as_user + [self.hack] + seeded + list(args),
                                   env=dict(env or self.env, KEVALO3D_FRAME_LOG=self.log),
                                   stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        test.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def error_text(self):
        with open(os.path.join(self.user.dir, 'stderr')) as text:
            return text.read()

    def frames(self, output=None):
        """(microseconds, steps, buffer width, buffer height) of each frame so far:
        of the window, or in full screen of the drawing process on `output`
        (by default the first), which logs to a file of its own."""
        path = self.log
        if output is not None:
            path = self.log + '.' + output
        elif not os.path.exists(path):
            path = (sorted(glob.glob(glob.escape(self.log) + '.*')) or [path])[0]
        try:
            with open(path) as text:
                return [tuple(int(v) for v in line.split()) for line in text if line.strip()]
        except FileNotFoundError:
            return []

    def our_window(self):
        """Our toplevel in the compositor's tree, or None."""
        tree = json.loads(self.run('swaymsg', '-t', 'get_tree').stdout)
        nodes = [tree]
        while nodes:
            node = nodes.pop()
            if node.get('app_id') == APP_ID:
                return node
            nodes.extend(node.get('nodes', []) + node.get('floating_nodes', []))
        return None

    def wait_for_window(self, process):
        def shown():
            self_ = self.our_window()
            if process.poll() is not None:
                raise AssertionError('kevalo3d ended with %d: %s' % (process.returncode, self.error_text()))
            return self_ if self_ and len(self.frames()) > 3 else None
        return wait_until(shown, 20, 'our window never showed')

    def screenshot(self):
        return x_display.parse_ppm(self.run_bytes('grim', '-t', 'ppm', '-'))

    def run_bytes(self, *args):
        return subprocess.run(self.user.as_user + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20).stdout


def needs_sway(cls):
    return unittest.skipUnless(shutil.which('sway') and shutil.which('grim'),
                               'sway and grim are not installed')(cls)


@needs_sway
class FullScreen(unittest.TestCase):
    def test_covers_the_output_draws_the_scene_and_ends_on_sigterm(self):
        sway = Sway(self)
        process = sway.start(self, '--fullscreen')
        window = sway.wait_for_window(process)
        self.assertEqual(window['name'], TITLE)
        self.assertEqual((window['rect']['width'], window['rect']['height']), (1280, 720))
        time.sleep(0.5)
        width, height, rgb = sway.screenshot()
        self.assertEqual((width, height), (1280, 720))
        self.assertGreater(lit_fraction(rgb), 0.03)
        self.assertGreaterEqual(len(saturated_hues(rgb)), 3)
        self.assertEqual(sway.frames()[-1][2:], (1280, 720))
        status, _ = stop_and_time(process)
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(pids_of(sway.hack), [])
        self.assertEqual(sway.error_text(), '')

    def test_on_a_scaled_output_the_buffer_has_the_output_pixels(self):
        sway = Sway(self, scale=2)
        process = sway.start(self, '--fullscreen')
        window = sway.wait_for_window(process)
        # 640x360 logical, drawn at twice that.
        self.assertEqual((window['rect']['width'], window['rect']['height']), (640, 360))
        wait_until(lambda: sway.frames()[-1][2:] == (1280, 720), 5,
                   'the buffer is %r, not twice the logical size' % (sway.frames()[-1][2:],))
        width, height, rgb = sway.screenshot()
        self.assertEqual((width, height), (1280, 720))
        self.assertGreaterEqual(len(saturated_hues(rgb)), 3)

    def test_a_lost_compositor_is_a_message_and_status_1(self):
        sway = Sway(self)
        process = sway.start(self, '--fullscreen')
        sway.wait_for_window(process)
        sway.process.kill()
        sway.process.wait()
        self.assertEqual(process.wait(5), 1)
        self.assertIn('lost the connection to the Wayland compositor', sway.error_text())
        self.assertEqual(sway.error_text().count('\n'), 1, sway.error_text())

    def test_a_key_ends_it(self):
        if not shutil.which('wtype'):
            self.skipTest('wtype is not installed')
        sway = Sway(self)
        for keys in (['-k', 'Escape'], ['a']):
            process = sway.start(self, '--fullscreen')
            sway.wait_for_window(process)
            # wtype's keyboard is new to the seat: a pause lets our client
            # take it before the key comes.
            sway.run('wtype', '-s', '300', *keys)
            self.assertEqual(process.wait(5), 0, keys)


@needs_sway
class Window(unittest.TestCase):
    def test_a_toplevel_that_follows_its_size_and_closes_when_asked(self):
        sway = Sway(self)
        process = sway.start(self, '--window')
        window = sway.wait_for_window(process)
        self.assertEqual(window['name'], TITLE)
        self.assertEqual(window['app_id'], APP_ID)
        tiled = sway.frames()[-1][2:]
        sway.run('swaymsg', '[app_id=%s] floating enable, resize set width 800 px height 500 px' % APP_ID)

        def follows():
            # The content: the 800x500 frame less the compositor's border and title.
            content = sway.our_window()['window_rect']
            size = (content['width'], content['height'])
            return size != tiled and size[0] <= 800 and sway.frames()[-1][2:] == size
        wait_until(follows, 5, 'the picture did not follow the new size: %r' % (sway.frames()[-1][2:],))
        sway.run('swaymsg', '[app_id=%s] kill' % APP_ID)
        self.assertEqual(process.wait(5), 0)
        self.assertEqual(sway.error_text(), '')

    def test_a_hidden_window_draws_nothing_until_it_is_shown_again(self):
        sway = Sway(self)
        process = sway.start(self, '--window')
        sway.wait_for_window(process)
        # Another workspace on the only output hides ours: the compositor
        # stops answering its frame callbacks.
        sway.run('swaymsg', 'workspace 2')
        time.sleep(0.5)
        hidden = len(sway.frames())
        time.sleep(1)
        # A saver that drew on regardless would have added some 30 frames.
        self.assertLessEqual(len(sway.frames()) - hidden, 1)
        sway.run('swaymsg', 'workspace 1')
        wait_until(lambda: len(sway.frames()) > hidden + 10, 5, 'it did not draw again when shown')
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)


@needs_sway
@unittest.skipUnless(os.environ.get('KEVALO_WITH_X11', '1') == '1', 'a build without X11')
class HostChoice(unittest.TestCase):
    def test_wayland_when_it_is_there_else_x11(self):
        sway = Sway(self)
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        both = dict(sway.env, DISPLAY=xvfb.display)
        process = sway.start(self, '--fullscreen', env=both)
        sway.wait_for_window(process)
        self.assertEqual(xvfb.run('xdotool', 'search', '--name', TITLE, check=False).stdout, '')
        process.terminate()
        process.wait(5)

        # A dead compositor name: the X display serves.
        dead = dict(both, WAYLAND_DISPLAY='wayland-gone')
        process = sway.start(self, '--window', env=dead)
        xvfb.wait_for_window(TITLE)
        self.assertIsNone(sway.our_window())
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)

    def test_wayland_asked_for_without_a_compositor_is_an_error(self):
        runtime = tempfile.mkdtemp(prefix='kevalo-no-wayland-')
        self.addCleanup(shutil.rmtree, runtime, True)
        env = {'PATH': os.environ['PATH'], 'XDG_RUNTIME_DIR': runtime}
        for extra in ({}, {'WAYLAND_DISPLAY': 'wayland-gone'}):
            result = subprocess.run([os.environ.get('KEVALO3D', 'build/kevalo3d'), '--wayland'],
                                    env=dict(env, **extra), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stderr.count('\n'), 1, result.stderr)
            self.assertIn('Wayland compositor', result.stderr)


if __name__ == '__main__':
    unittest.main()
