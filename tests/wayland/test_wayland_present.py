"""Where GL draws in software, the Wayland host draws into a pbuffer, which
keeps the frame, and hands the compositor only the boxes that changed, in
shared buffers of its own: after every present, the buffer it hands over
must hold what a whole redraw through EGL's window surface
(KEVALO3D_DAMAGE_FRAMES=0) of the same frame holds, across a new output
size too; and the compositor, which repaints only the damaged boxes of a
window, must show that same picture."""

import os
import signal
import time
import unittest

from test_wayland_host import Sway, needs_sway
from x11_harness import NOBODY, wait_until
import x_display

# Enough frames for tiles and ring streaks to move well away from where
# they were drawn first, before and after the new size.
FRAMES = 40
SIZE, NEW_SIZE = '800x450', '640x360'


def shown_steps(frames):
    """The animation steps each present showed: a frame draws the state
    before its own step, so the steps the log counted after the present
    before it."""
    return [0] + [each[1] for each in frames][:-1]


@needs_sway
class BoxPresent(unittest.TestCase):
    def start(self, sway, damage_frames, *args):
        folder = os.path.join(sway.user.home, 'dump-%d' % time.monotonic_ns())
        os.mkdir(folder)
        if sway.user.as_user:
            os.chown(folder, NOBODY, NOBODY)
        env = dict(sway.env, KEVALO3D_WINDOW_DUMP=folder)
        if damage_frames is not None:
            env['KEVALO3D_DAMAGE_FRAMES'] = damage_frames
        process = sway.start(self, *args, env=env)
        dump = lambda n: os.path.join(folder, 'present-%05d.ppm' % n)

        def shown(n):
            wait_until(lambda: os.path.exists(dump(n)) or process.poll() is not None, 60,
                       'kevalo3d showed no %d frames' % n)
            self.assertIsNone(process.poll(), sway.error_text())
        return process, dump, shown

    def stop(self, sway, process):
        process.send_signal(signal.SIGTERM)
        process.wait(10)
        self.assertIn(process.returncode, (-signal.SIGTERM, 0), sway.error_text())
        self.assertEqual(sway.error_text(), '')

    def run_full_screen(self, sway, damage_frames):
        """What each present handed over, as {present number: (steps shown,
        picture)}; the output takes NEW_SIZE midway, and the presents about
        that time, whose size either run may not yet have heard of, are
        left out."""
        process, dump, shown = self.start(sway, damage_frames, '--fullscreen')
        shown(FRAMES // 2)
        first = len(os.listdir(os.path.dirname(dump(1))))
        sway.run('swaymsg', 'output', 'HEADLESS-1', 'resolution', NEW_SIZE)
        shown(FRAMES + 1)
        self.stop(sway, process)
        sway.run('swaymsg', 'output', 'HEADLESS-1', 'resolution', SIZE)
        steps = shown_steps(sway.frames())
        sizes = {x_display.parse_ppm(open(dump(n), 'rb').read())[:2]
                 for n in range(FRAMES - 5, FRAMES + 1)}
        self.assertEqual(sizes, {tuple(int(v) for v in NEW_SIZE.split('x'))})
        return {n: (steps[n - 1], open(dump(n), 'rb').read()) for n in range(1, FRAMES + 1)
                if not first - 2 <= n <= first + 3}

    def test_every_present_equals_a_whole_redraw(self):
        sway = Sway(self, size=SIZE)
        whole = {}
        for steps, picture in self.run_full_screen(sway, '0').values():
            whole.setdefault(steps, picture)
        for damage_frames in (None, '1'):
            with self.subTest(damage_frames=damage_frames):
                compared = 0
                for n, (steps, picture) in sorted(self.run_full_screen(sway, damage_frames).items()):
                    if steps not in whole:
                        continue
                    compared += 1
                    self.assertTrue(picture == whole[steps],
                                    'present %d (step %d) differs from a whole redraw' % (n, steps))
                # Both runs step once a frame while they keep up: most steps meet.
                self.assertGreater(compared, FRAMES // 3)

    def test_the_compositor_shows_what_was_handed_over(self):
        # A window of our own, which the compositor paints from the boxes
        # damaged (full screen, it may show the buffer as it is).
        sway = Sway(self, size=SIZE)
        process, dump, shown = self.start(sway, None)
        window = sway.wait_for_window(process)
        shown(FRAMES)
        process.send_signal(signal.SIGSTOP)
        try:
            # The present being made as it stopped may not have reached the
            # compositor: the screen shows it or the one before.
            time.sleep(0.5)
            width, height, rgb = sway.screenshot()
            last = len(os.listdir(os.path.dirname(dump(1))))
            inner = window['window_rect']
            left = window['rect']['x'] + inner['x']
            top = window['rect']['y'] + inner['y']
            shot = b''.join(rgb[((top + y) * width + left) * 3:((top + y) * width + left
                                                                 + inner['width']) * 3]
                            for y in range(inner['height']))
            handed = [x_display.parse_ppm(open(dump(n), 'rb').read()) for n in (last - 1, last)]
            self.assertEqual({picture[:2] for picture in handed},
                             {(inner['width'], inner['height'])})
            self.assertTrue(shot in [picture[2] for picture in handed],
                            'the screen shows neither of the last two presents')
        finally:
            process.send_signal(signal.SIGCONT)
        self.stop(sway, process)


if __name__ == '__main__':
    unittest.main()
