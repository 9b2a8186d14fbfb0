"""Where GLX keeps the back buffer (a swap that copies), kevalo3d clears
only where the frame before and this one draw: the window must still show,
after every present, what a whole redraw (KEVALO3D_DAMAGE_FRAMES=0) of the
same frame shows."""

import os
import signal
import time
import unittest

from x11_harness import TestWindow, Xvfb, kevalo3d, scratch_dir, wait_until

# Enough frames for tiles and ring streaks to move well away from where
# they were drawn first.
FRAMES = 40


def shown_steps(log_path):
    """The animation steps each present showed: a frame draws the state
    before its own step, so the steps the log counted after the present
    before it."""
    counted = [int(line.split()[1]) for line in open(log_path) if line.strip()]
    return [0] + counted[:-1]


class DamagePresent(unittest.TestCase):
    def run_saver(self, damage_frames, cover):
        """What the window showed after each present, as {present number:
        (steps shown, picture)}; with `cover`, a window of the screen's
        size is laid over it midway and taken away again, and the presents
        while it was there are left out."""
        folder, remove = scratch_dir()
        self.addCleanup(remove)
        log = os.path.join(folder, 'frames.log')
        env = dict(self.xvfb.env, XSCREENSAVER_WINDOW=hex(self.window.id),
                   KEVALO3D_WINDOW_DUMP=folder, KEVALO3D_FRAME_LOG=log)
        if damage_frames is not None:
            env['KEVALO3D_DAMAGE_FRAMES'] = damage_frames
        process = kevalo3d(self.xvfb, '--root', '--seed', '7', env=env)
        self.addCleanup(process.end)
        dump = lambda n: os.path.join(folder, 'present-%05d.ppm' % n)
        shown = lambda n: wait_until(lambda: os.path.exists(dump(n)) or process.poll() is not None,
                                     60, 'kevalo3d showed no %d frames' % n)
        hidden = set()
        if cover:
            shown(FRAMES // 4)
            first = len(os.listdir(folder))
            over = TestWindow(self.xvfb, self.size)
            shown(first + 3)
            over.close()
            # The present being made as the cover went may not have heard of
            # it yet: the one after has.
            hidden = set(range(first - 1, len(os.listdir(folder)) + 2))
        # The frame after the last one compared must be there: the one
        # being written as the saver stops may be cut short.
        shown(FRAMES + 1)
        process.send_signal(signal.SIGTERM)
        process.wait(10)
        self.assertIn(process.returncode, (-signal.SIGTERM, 0), process.error_text())
        self.assertEqual(process.error_text(), '')
        steps = shown_steps(log)
        return {n: (steps[n - 1], open(dump(n), 'rb').read()) for n in range(1, FRAMES + 1)
                if n not in hidden}

    def test_every_present_equals_a_whole_redraw(self):
        # A window laid over the saver's and taken away again: the server
        # paints what it uncovers black, and the saver's presents must bring
        # back every lit pixel there.
        for self.size in ('320x200', '800x450'):
            self.xvfb = Xvfb(self.size)
            self.addCleanup(self.xvfb.stop)
            self.window = TestWindow(self.xvfb, self.size)
            self.addCleanup(self.window.close)
            whole = {}
            for steps, picture in self.run_saver('0', False).values():
                whole.setdefault(steps, picture)
            for cover in (False, True) if self.size == '800x450' else (False,):
                with self.subTest(size=self.size, cover=cover):
                    compared = 0
                    shown = self.run_saver(None, cover)
                    for n, (steps, picture) in sorted(shown.items()):
                        if steps not in whole:
                            continue
                        compared += 1
                        self.assertTrue(picture == whole[steps],
                                        'present %d (step %d) differs from a whole redraw'
                                        % (n, steps))
                    # Both runs step once a frame while they keep up: most steps meet.
                    self.assertGreater(compared, FRAMES // 3)


if __name__ == '__main__':
    unittest.main()
