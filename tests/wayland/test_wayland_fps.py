"""--fps on a real Wayland compositor: the same overlay as on X11."""

import time
import unittest

from test_wayland_host import Sway, needs_sway


@needs_sway
class Fps(unittest.TestCase):
    def test_fps_lines_show_at_the_bottom_left_and_no_fps_hides_them(self):
        def white_at_bottom_left(*args):
            sway = Sway(self)
            process = sway.start(self, '--fullscreen', *args)
            sway.wait_for_window(process)
            # Past the first second, so both lines are up.
            time.sleep(1.5)
            width, height, rgb = sway.screenshot()
            white = 0
            for y in range(height - 60, height):
                for x in range(0, 240):
                    at = (y * width + x) * 3
                    white += rgb[at:at + 3] == b'\xff\xff\xff'
            process.terminate()
            process.wait(5)
            self.assertEqual(sway.error_text(), '')
            return white
        self.assertGreater(white_at_bottom_left('--fps'), 150)
        self.assertEqual(white_at_bottom_left('--fps', '--no-fps'), 0)


if __name__ == '__main__':
    unittest.main()
