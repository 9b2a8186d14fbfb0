"""kevalo3d as an X11 saver, on an Xvfb of the test's own."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from x11_harness import (KEVALO3D, TEST_WINDOW, TestWindow, Xvfb, children, cursor_opaque_pixels,
                         gl_buffers, kevalo3d, lit_fraction, saturated_hues, stop_and_time,
                         wait_until)

TITLE = 'KEVALO 3D Screensaver'


class OwnWindow(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)

    def start(self, *args):
        process = kevalo3d(self.xvfb, '--seed', '7', *args)
        self.addCleanup(process.end)
        window = self.xvfb.wait_for_window(TITLE, process=process)
        # A key typed before the window is mapped is lost.
        self.xvfb.wait_until_viewable(window)
        return process, window

    def test_draws_the_scene_and_quits_on_q(self):
        process, window = self.start()
        self.assertEqual(self.xvfb.geometry(window), (1280, 720))
        time.sleep(1)
        width, height, rgb = self.xvfb.screenshot(window)
        self.assertEqual((width, height), (1280, 720))
        self.assertGreater(lit_fraction(rgb), 0.03)
        self.assertGreaterEqual(len(saturated_hues(rgb)), 3)
        self.xvfb.xdotool('mousemove', '600', '300')
        self.xvfb.xdotool('key', 'q')
        self.assertEqual(process.wait(5), 0)
        self.assertEqual(process.error_text(), '')

    def test_geometry_sizes_and_places_it_as_the_toolkit_s_hacks_take_it(self):
        # On the 1280x800 screen; a minus counts from the right or bottom edge.
        for geometry, size, place in (('800x600', (800, 600), (0, 0)),
                                      ('640x400+30+20', (640, 400), (30, 20)),
                                      ('640x400-30-20', (640, 400), (610, 380))):
            process, window = self.start('-geometry', geometry, '-noinstall', '-sync')
            self.assertEqual(self.xvfb.geometry(window), size, geometry)
            info = self.xvfb.run('xwininfo', '-id', str(window)).stdout
            corner = tuple(int(info.split('Absolute upper-left %s:' % axis)[1].split()[0])
                           for axis in 'XY')
            self.assertEqual(corner, place, geometry)
            self.assertEqual(self.xvfb.screenshot(window)[:2], size, geometry)
            self.xvfb.xdotool('mousemove', str(place[0] + 100), str(place[1] + 100))
            self.xvfb.xdotool('key', 'q')
            self.assertEqual(process.wait(5), 0, geometry)
            self.assertEqual(process.error_text(), '', geometry)

    def test_escape_and_ctrl_c_quit_too(self):
        for keys in (['Escape'], ['ctrl+c']):
            process, _ = self.start()
            self.xvfb.xdotool('mousemove', '600', '300')
            self.xvfb.xdotool('key', *keys)
            self.assertEqual(process.wait(5), 0, keys)

    def test_closing_the_window_quits(self):
        process, window = self.start()
        subprocess.run([TEST_WINDOW, '--close', hex(window)], env=self.xvfb.env, check=True)
        self.assertEqual(process.wait(5), 0)
        self.assertEqual(process.error_text(), '')

    def test_a_resize_reaches_the_scene(self):
        # Drawn to the old size only, the strips that a larger window adds
        # would stay black: the picture must reach into them.
        process, window = self.start()
        self.xvfb.xdotool('windowsize', str(window), '1280', '800')
        time.sleep(0.5)
        lit_in_new_strip = 0.0
        for _ in range(8):
            width, height, rgb = self.xvfb.screenshot(window)
            self.assertEqual((width, height), (1280, 800))
            lit_in_new_strip = max(lit_in_new_strip, lit_fraction(rgb, (0, 0, 1280, 80), width))
            if lit_in_new_strip > 0:
                break
            time.sleep(0.4)
        self.assertGreater(lit_in_new_strip, 0)
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)

    def test_fps_lines_show_at_the_bottom_left_and_no_fps_hides_them(self):
        def white_at_bottom_left(*args):
            process, window = self.start(*args)
            time.sleep(1.5)
            width, height, rgb = self.xvfb.screenshot(window)
            white = 0
            for y in range(height - 60, height):
                for x in range(0, 240):
                    at = (y * width + x) * 3
                    white += rgb[at:at + 3] == b'\xff\xff\xff'
            status, _ = stop_and_time(process)
            self.assertEqual(status, -signal.SIGTERM)
            return white
        # Two lines of a font large enough to read at 1080p.
        self.assertGreater(white_at_bottom_left('--fps'), 150)
        self.assertEqual(white_at_bottom_left('--fps', '--no-fps'), 0)

    def test_fullscreen_covers_the_screen_and_quits_on_input_beyond_a_few_pixels(self):
        for action in (['key', 'a'], ['click', '1'], ['mousemove_relative', '40', '40']):
            self.xvfb.xdotool('mousemove', '400', '400')
            process, window = self.start('--fullscreen')
            self.assertEqual(self.xvfb.geometry(window), (1280, 800))
            time.sleep(0.5)
            self.assertEqual(cursor_opaque_pixels(self.xvfb), 0, 'the pointer shows')
            # A blank cursor needs no cursor theme.
            with open('/proc/%d/maps' % process.pid) as maps:
                self.assertNotIn('libXcursor', maps.read())
            self.xvfb.xdotool('mousemove_relative', '1', '1')
            time.sleep(0.3)
            self.assertIsNone(process.poll(), 'a one-pixel move ended the saver')
            self.xvfb.xdotool(*action)
            self.assertEqual(process.wait(5), 0, action)


class GivenWindow(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)
        self.window = self.new_window()

    def new_window(self):
        window = TestWindow(self.xvfb)
        self.addCleanup(window.close)
        return window

    def start(self, *args, env=None):
        process = kevalo3d(self.xvfb, '--seed', '3', *args, env=env)
        self.addCleanup(process.end)
        return process

    def assert_draws_on_the_window(self, process):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.assertIsNone(process.poll(), process.error_text())
            width, height, rgb = self.xvfb.screenshot(self.window.id)
            if lit_fraction(rgb) > 0.02:
                self.assertEqual((width, height), (640, 400))
                return
            time.sleep(0.3)
        self.fail('nothing was drawn on the window')

    def test_window_id_in_hex_and_a_signal_ends_it_by_that_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            self.window = self.new_window()  # blank, so only this run can light it
            process = self.start('--window-id', hex(self.window.id))
            self.assert_draws_on_the_window(process)
            status, _ = stop_and_time(process, sig)
            self.assertEqual(status, -sig)

    def test_root_takes_xscreensaver_window_in_decimal(self):
        env = dict(self.xvfb.env, XSCREENSAVER_WINDOW=str(self.window.id))
        process = self.start('-root', env=env)
        self.assert_draws_on_the_window(process)
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)

    def test_draws_in_a_child_of_its_own_without_depth_that_follows_the_window(self):
        # The screen's default visual has depth and stencil buffers; a
        # single-buffered one has no double-buffered GL at all.
        for kind in (None, 'single-buffered'):
            window = TestWindow(self.xvfb, '640x400', kind=kind)
            self.addCleanup(window.close)
            if kind is None:
                given = gl_buffers(self.xvfb, window.id)
                self.assertGreater(given['depth'], 0)
                self.assertGreater(given['stencil'], 0)
            process = self.start('--window-id', hex(window.id))
            child = wait_until(lambda: children(self.xvfb, window.id), 10, 'no child was made')[0]
            buffers = gl_buffers(self.xvfb, child)
            # No alpha either: the driver then blends without reading it.
            self.assertEqual((buffers['depth'], buffers['stencil'], buffers['double'],
                              buffers['alpha']), (0, 0, 1, 0))
            wait_until(lambda: lit_fraction(self.xvfb.screenshot(child)[2]) > 0.02, 10,
                       'nothing was drawn in the child')
            self.assertEqual(self.xvfb.geometry(child), (640, 400))
            window.command('resize 700 300')
            wait_until(lambda: self.xvfb.geometry(child) == (700, 300), 5, 'the child kept its size')
            self.assertIsNone(process.poll())
            status, _ = stop_and_time(process)
            self.assertEqual(status, -signal.SIGTERM, kind)
            self.assertEqual(children(self.xvfb, window.id), [], 'the child outlived us')

    def test_a_window_that_cannot_be_drawn_on_is_an_error(self):
        window = TestWindow(self.xvfb, '640x400', kind='input-only')
        self.addCleanup(window.close)
        process = self.start('--window-id', hex(window.id))
        self.assertEqual(process.wait(10), 1)
        text = process.error_text()
        self.assertEqual(text.count('\n'), 1, text)
        self.assertIn(hex(window.id), text)
        self.assertIn('BadMatch', text)

    def test_the_window_going_away_ends_it_with_status_0(self):
        process = self.start('--window-id', hex(self.window.id))
        self.assert_draws_on_the_window(process)
        self.window.command('destroy')
        self.assertEqual(process.wait(3), 0)

    def test_carries_on_after_stop_and_continue(self):
        process = self.start('--window-id', hex(self.window.id))
        self.assert_draws_on_the_window(process)
        process.send_signal(signal.SIGSTOP)
        time.sleep(1.0)
        process.send_signal(signal.SIGCONT)
        time.sleep(0.3)
        _, _, before = self.xvfb.screenshot(self.window.id)
        time.sleep(0.4)
        _, _, after = self.xvfb.screenshot(self.window.id)
        self.assertIsNone(process.poll())
        self.assertNotEqual(before, after, 'the animation stopped')
        status, _ = stop_and_time(process)
        self.assertEqual(status, -signal.SIGTERM)


class Stopping(unittest.TestCase):
    """A stop signal is heard whatever the delay and however slow the frame;
    how fast the saver ends is measured by tools/bench-x11.py."""

    def test_sigterm_ends_it_by_sigterm_at_any_delay_and_screen_size(self):
        for size, delays in (('1280x800', ('0', '1000', None)), ('3840x2160', ('1000',))):
            xvfb = Xvfb(size)
            self.addCleanup(xvfb.stop)
            window = TestWindow(xvfb, '640x400')
            self.addCleanup(window.close)
            for mode in (['--root'], ['--window-id', hex(window.id)], ['--window']):
                for delay in delays:
                    args = mode + (['--delay', delay] if delay else [])
                    if size != '1280x800' and mode != ['--root']:
                        continue  # the slow frames are those of the whole large screen
                    process = kevalo3d(xvfb, '--seed', '5', *args)
                    self.addCleanup(process.end)
                    time.sleep(1.5)
                    self.assertIsNone(process.poll(), process.error_text())
                    status, _ = stop_and_time(process)
                    self.assertEqual(status, -signal.SIGTERM, (size, args))


class Pacing(unittest.TestCase):
    """How the schedule takes frames that come late is tested on the virtual
    clock (frame_schedule_test); this is the real loop on a core it shares."""

    def test_every_frame_steps_at_the_default_delay_on_a_busy_core(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        # The saver and a process that never sleeps on one core of those this
        # process may use, the X server left where it is: frames come late.
        allowed = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {max(allowed)})
        try:
            spinner = subprocess.Popen(['sh', '-c', 'while :; do :; done'])
            self.addCleanup(spinner.wait)
            self.addCleanup(spinner.kill)
            log = tempfile.NamedTemporaryFile(prefix='kevalo-frames-')
            self.addCleanup(log.close)
            process = kevalo3d(xvfb, '--root', '--seed', '5',
                               env=dict(xvfb.env, KEVALO3D_FRAME_LOG=log.name))
            self.addCleanup(process.end)
        finally:
            os.sched_setaffinity(0, allowed)
        seconds = 5
        time.sleep(seconds)
        status, _ = stop_and_time(process)
        self.assertEqual(status, -signal.SIGTERM, process.error_text())
        frames = [line.split() for line in open(log.name) if line.strip()]
        # However slow the machine, a saver that still paces its frames draws
        # more than one a second; fewer means it stalled. The frame rate
        # itself is a figure for tools/bench-x11.py.
        self.assertGreater(len(frames), seconds)
        steps = int(frames[-1][1]) - int(frames[0][1])
        self.assertGreaterEqual(steps, (len(frames) - 1) * 0.995, (steps, len(frames)))
        self.assertLessEqual(steps, len(frames) - 1)


class BadInput(unittest.TestCase):
    def test_each_gets_one_line_and_its_status(self):
        xvfb = Xvfb('640x480')
        self.addCleanup(xvfb.stop)
        no_display = dict(xvfb.env)
        no_display.pop('DISPLAY', None)
        cases = [
            (['--bogus'], xvfb.env, 2, 'unknown option'),
            (['--window-id'], xvfb.env, 2, 'needs a value'),
            (['--window-id', 'zero'], xvfb.env, 2, '--window-id'),
            (['--delay', 'soon'], xvfb.env, 2, '--delay'),
            (['--window-id', '0x3fffff1'], xvfb.env, 1, 'not a window'),
            (['--window-id', '0x0x400001'], xvfb.env, 2, '--window-id'),
            (['--root'], dict(xvfb.env, XSCREENSAVER_WINDOW='0x0x400001'), 1, 'XSCREENSAVER_WINDOW'),
            (['--root'], dict(xvfb.env, XSCREENSAVER_WINDOW='junk'), 1, 'XSCREENSAVER_WINDOW'),
            (['--root'], dict(xvfb.env, XSCREENSAVER_WINDOW='0x3fffff1'), 1, 'not a window'),
            ([], no_display, 1, 'cannot open the X display'),
            (['--display', ':987'], xvfb.env, 1, "':987'"),
        ]
        for args, env, status, mention in cases:
            result = subprocess.run([KEVALO3D] + args, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertEqual(result.stderr.count('\n'), 1, (args, result.stderr))
            self.assertTrue(result.stderr.startswith('kevalo3d: '), result.stderr)
            self.assertIn(mention, result.stderr, args)


if __name__ == '__main__':
    unittest.main()
