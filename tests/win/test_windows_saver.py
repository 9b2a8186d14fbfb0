"""KevaloScreensaver.scr under Wine, on an Xvfb of the test's own."""

import re
import subprocess
import time
import unittest

from wine_harness import (PREVIEW_HOST, SAVER, WineDesk, finish, lit_fraction, saturated_hues,
                          saver_processes)

desk = None


def setUpModule():
    global desk
    desk = WineDesk('1280x800')


def tearDownModule():
    desk.close()


def wait_gone(seconds=5):
    deadline = time.monotonic() + seconds
    while saver_processes() and time.monotonic() < deadline:
        time.sleep(0.1)
    return saver_processes()


class FullScreen(unittest.TestCase):
    def start(self, env=None):
        desk.xdotool('mousemove', '640', '400')
        process = desk.start(SAVER, '/s', env=env)
        self.addCleanup(finish, process)
        saver = desk.wait_for_window('Screen Saver')
        return process, saver

    def test_covers_the_screen_draws_the_scene_and_reports_its_pixel_format(self):
        # Wine here chooses flags 0x25: no generic flag, so the format counts
        # as accelerated, and no depth buffer.
        env = dict(desk.env, WINEDEBUG='-all,+debugstr')
        process, saver = self.start(env)
        windows = {w[0]: w for w in desk.windows()}
        self.assertEqual(windows[saver][2:4], desk.size)
        surface = desk.wait_for_window(size=desk.size)
        time.sleep(1)
        _, _, rgb = desk.screenshot(surface)
        self.assertGreater(lit_fraction(rgb), 0.02)
        self.assertGreaterEqual(len(saturated_hues(rgb)), 3)
        desk.xdotool('key', 'a')
        _, errors = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0)
        report = re.search(r'KEVALO: pixel format \d+, flags (0x[0-9a-f]+), depth bits (\d+), '
                           r'accelerated (\d)', errors)
        self.assertIsNotNone(report, errors)
        self.assertEqual(report.groups(), ('0x25', '0', '1'))
        self.assertEqual(wait_gone(), [])

    def test_ends_on_a_key_a_click_or_a_move_but_not_on_a_one_pixel_move(self):
        for action in (['key', 'a'], ['click', '1'], ['mousemove_relative', '40', '40']):
            process, _ = self.start()
            time.sleep(1.5)
            desk.xdotool('mousemove_relative', '1', '1')
            time.sleep(0.5)
            self.assertIsNone(process.poll(), 'a one-pixel move ended the saver')
            desk.xdotool(*action)
            self.assertEqual(process.wait(10), 0, action)
            self.assertEqual(wait_gone(), [], action)

    def test_ends_on_suspend_or_resume_but_not_on_power_status_notices(self):
        for event, ends in (('0xA', False), ('0x8013', False), ('0x9', False), ('0x4', True),
                            ('0x12', True)):
            process, _ = self.start()
            time.sleep(1.5)
            self.assertEqual(desk.run(PREVIEW_HOST, '--post-power', event).returncode, 0)
            if ends:
                self.assertEqual(process.wait(10), 0, event)
                self.assertEqual(wait_gone(), [], event)
                continue
            time.sleep(1)
            self.assertIsNone(process.poll(), 'power notice %s ended the saver' % event)
            desk.xdotool('key', 'a')
            self.assertEqual(process.wait(10), 0)
            self.assertEqual(wait_gone(), [])

    def test_a_second_start_does_not_run_another_saver(self):
        process, first = self.start()
        second = desk.run(SAVER, '/s')
        self.assertEqual(second.returncode, 0)
        savers = [w for w in desk.windows() if w[1] == 'Screen Saver']
        self.assertEqual([w[0] for w in savers], [first])
        time.sleep(1)
        desk.xdotool('key', 'a')
        self.assertEqual(process.wait(10), 0)


class Preview(unittest.TestCase):
    def start_host(self):
        host = subprocess.Popen(['wine', PREVIEW_HOST, SAVER], env=desk.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                bufsize=1)
        self.addCleanup(finish, host)
        self.assertTrue(host.stdout.readline().strip().isdigit())
        return host

    def test_ends_when_the_host_process_is_killed(self):
        host = self.start_host()
        desk.wait_for_window(size=(320, 240))
        time.sleep(1)
        self.assertTrue(saver_processes())
        host.kill()
        host.wait(10)
        # It looks for its parent five times a second; one that never looks
        # lives on, which two seconds show on any machine.
        self.assertEqual(wait_gone(2), [], 'the preview outlived its host')

    def test_draws_in_the_parent_ignores_input_and_ends_with_the_parent(self):
        host = self.start_host()

        def ask(command):
            host.stdin.write(command + '\n')
            host.stdin.flush()
            return host.stdout.readline().strip()

        surface = desk.wait_for_window(size=(320, 240))
        time.sleep(1)
        _, _, rgb = desk.screenshot(surface)
        self.assertGreater(lit_fraction(rgb), 0.01)
        frame = desk.wait_for_window('kevalo preview host')
        desk.xdotool('mousemove', '--window', str(frame), '160', '140')
        desk.xdotool('click', '1')
        desk.xdotool('key', 'a')
        desk.xdotool('mousemove_relative', '40', '40')
        time.sleep(0.5)
        self.assertEqual(ask('status'), 'running', 'the preview ended on input')
        self.assertEqual(ask('close'), 'exited 0')
        host.stdin.close()
        host.wait(10)
        self.assertEqual(wait_gone(), [])


class ConfigureDialog(unittest.TestCase):
    def wait_for_dialog(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            for window, title, width, height, off_screen in desk.windows():
                if title is None and not off_screen and width > 200 and height > 100:
                    return window, width, height
            time.sleep(0.2)
        self.fail('the about box did not open')

    def test_opens_with_the_emblem_and_only_ok_closes_it(self):
        # No argument: a top-level box; /c: owned by the foreground window.
        for args in ([], ['/c']):
            process = desk.start(SAVER, *args)
            self.addCleanup(finish, process)
            dialog, width, height = self.wait_for_dialog()
            time.sleep(0.5)
            _, _, rgb = desk.screenshot(dialog)
            # The emblem's disc and rim, in its sunken frame at the left.
            left = bytearray()
            for y in range(height // 8, height * 5 // 8):
                left += rgb[(y * width + width // 40) * 3:(y * width + width // 4) * 3]
            self.assertGreaterEqual(len(saturated_hues(bytes(left))), 2, args)
            desk.xdotool('key', 'Escape')
            time.sleep(1)
            self.assertIsNone(process.poll(), 'Escape closed the about box')
            desk.xdotool('key', 'Return')
            self.assertEqual(process.wait(10), 1, 'the box returns IDOK')
            self.assertEqual(wait_gone(), [])


class CommandLine(unittest.TestCase):
    def test_bad_command_lines_exit_minus_one(self):
        # Wine hands the shell the low byte of the exit code: -1 is 255.
        for args in (['/x'], ['-q'], ['/p', '12345'], ['/p'], ['/l', '999999'], ['/a']):
            result = desk.run(SAVER, *args)
            self.assertEqual(result.returncode, 255, args)
        self.assertEqual(wait_gone(), [])


if __name__ == '__main__':
    unittest.main()
