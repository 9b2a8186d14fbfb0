"""What a compositor asks of the Wayland host's size cannot blow it up: a
headless sway that gives our window 100000x100000 pixels, or an output a
scale of 200 or 1000 (too fine for any buffer), gets a picture within the caps
(16384 pixels a side and the pixels five frames may take of 640 MiB), one
line saying so, and a saver that holds far less than 1.5 GiB and draws on."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
from test_wayland_host import Sway, needs_sway  # noqa: E402
from x11_harness import pids_of, wait_until  # noqa: E402

MAX_SIDE = 16384
MOST_PIXELS = (640 << 20) // 4 // 5
# Far above what the capped frames take, far below what a buffer of the
# size asked takes (tens of GiB).
MOST_MEMORY_KIB = 1536 * 1024


def peak_memory_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as status:
            for line in status:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def resize_floating(sway):
    sway.run('swaymsg', 'floating_maximum_size -1 x -1')
    sway.run('swaymsg', '[app_id="kevalo3d"] floating enable, '
             'resize set width 100000 px height 100000 px')


@needs_sway
class SizesBeyondTheCaps(unittest.TestCase):
    def test_drawn_within_the_caps_with_one_line(self):
        # (what, output scale, our options, what is done once our window shows)
        cases = [
            ('a window resized to 100000x100000', 1, ['--wayland', '--window'], resize_floating),
            ('a window on an output of scale 1000', 1000, ['--wayland', '--window'], None),
            # Before, a buffer 200 times the window's size a side, which the
            # compositor refused as a protocol error.
            ('a window on an output of scale 200', 200, ['--wayland', '--window'], None),
        ]
        for what, scale, args, then in cases:
            with self.subTest(what):
                sway = Sway(self, scale=scale)
                process = sway.start(self, *args)
                if then is not None:
                    wait_until(lambda: sway.our_window() and len(sway.frames()) > 2, 20,
                               'our window never showed: ' + sway.error_text())
                    then(sway)

                def capped():
                    """A frame of the buffer the line says is drawn."""
                    if process.poll() is not None:
                        raise AssertionError('kevalo3d ended with %d: %s'
                                             % (process.returncode, sway.error_text()))
                    said = re.search(r'drawing it (\d+)x(\d+) at scale (\d+)$', sway.error_text())
                    if not said:
                        return None
                    width, height, scale = (int(v) for v in said.groups())
                    # The compositor may configure another size after it.
                    return any(frame[2:] == (width * scale, height * scale)
                               for frame in sway.frames())
                wait_until(capped, 30, 'no frames at a capped size')
                peaks = {pid: peak_memory_kib(pid) for pid in pids_of(sway.hack)}
                error = sway.error_text()
                for _, _, width, height in sway.frames():
                    self.assertLessEqual(max(width, height), MAX_SIDE, what)
                    self.assertLessEqual(width * height, MOST_PIXELS, what)
                self.assertEqual(error.count('\n'), 1, (what, error))
                self.assertTrue(error.startswith('kevalo3d: the Wayland compositor asked for a '),
                                (what, error))
                self.assertIn('16384 pixels a side and %d pixels' % MOST_PIXELS, error)
                self.assertIn(' at scale %d,' % scale, error)
                self.assertTrue(peaks, what)
                for pid, peak in peaks.items():
                    self.assertLess(peak, MOST_MEMORY_KIB, (what, pid))
                process.kill()
                process.wait()
                sway.stop()


if __name__ == '__main__':
    unittest.main()
