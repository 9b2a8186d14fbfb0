"""kevalo3d as an X11 saver where the world misbehaves: a window made huge by
another client, a clock set back, a display server that hangs, a process
limit that leaves too little."""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from x11_harness import KEVALO3D, TestWindow, Xvfb, children, kevalo3d, wait_until

TITLE = 'KEVALO 3D Screensaver'
# The largest drawable the saver asks the GL driver for, as --render allows.
CAP = 16384


def frame_count(path):
    with open(path) as log:
        return sum(1 for line in log if line.strip())


class HugeWindow(unittest.TestCase):
    """A window manager may make any window as large as X allows: the GL
    child stays within the cap and the saver carries on."""

    def setUp(self):
        self.xvfb = Xvfb('1280x800')
        self.addCleanup(self.xvfb.stop)
        log = tempfile.NamedTemporaryFile(prefix='kevalo-frames-', delete=False)
        log.close()
        self.log = log.name
        self.addCleanup(os.unlink, self.log)

    def own_window(self):
        process = kevalo3d(self.xvfb, '--window', '--seed', '3',
                           env=dict(self.xvfb.env, KEVALO3D_FRAME_LOG=self.log))
        self.addCleanup(process.end)
        window = self.xvfb.wait_for_window(TITLE, process=process)
        self.xvfb.wait_until_viewable(window)
        return process, window, lambda side: self.xvfb.xdotool('windowsize', str(window),
                                                               str(side), str(side))

    def given_window(self):
        given = TestWindow(self.xvfb)
        self.addCleanup(given.close)
        process = kevalo3d(self.xvfb, '--window-id', hex(given.id), '--seed', '3',
                           env=dict(self.xvfb.env, KEVALO3D_FRAME_LOG=self.log))
        self.addCleanup(process.end)
        return process, given.id, lambda side: given.command('resize %d %d' % (side, side))

    def test_the_gl_child_stays_within_the_cap_at_any_size(self):
        for open_window in (self.own_window, self.given_window):
            for side in (CAP, CAP + 1, 32767):
                case = (open_window.__name__, side)
                with self.subTest(case=case):
                    process, window, resize = open_window()
                    child = wait_until(lambda: children(self.xvfb, window), 10,
                                       'no GL child was made')[0]
                    wait_until(lambda: frame_count(self.log) > 0, 20, 'nothing was drawn')
                    resize(side)
                    capped = (min(side, CAP),) * 2
                    wait_until(lambda: self.xvfb.geometry(child) == capped, 20,
                               'the child is not %r' % (capped,))
                    # Two frames shown at the new size: the driver drew it.
                    shown = frame_count(self.log)

                    def drawn():
                        self.assertIsNone(process.poll(), (case, process.error_text()))
                        return frame_count(self.log) >= shown + 2
                    wait_until(drawn, 120, 'no frame was shown at the new size')
                    self.assertEqual(self.xvfb.geometry(window), (side, side))
                    process.terminate()
                    self.assertEqual(process.wait(10), -signal.SIGTERM, case)
                    self.assertEqual(process.error_text(), '', case)


def libfaketime():
    found = glob.glob('/usr/lib/*/faketime/libfaketime.so.1')
    return found[0] if found else None


@unittest.skipUnless(libfaketime(), 'libfaketime (Debian: faketime) is not installed')
class ClockSetBack(unittest.TestCase):
    """libfaketime sets the saver's monotonic clock back while it runs: the
    picture must not freeze for the length of the jump."""

    def test_frames_keep_coming_and_stepping(self):
        xvfb = Xvfb('640x480')
        self.addCleanup(xvfb.stop)
        folder = tempfile.mkdtemp(prefix='kevalo-faketime-')
        self.addCleanup(shutil.rmtree, folder, True)
        offset = os.path.join(folder, 'offset')
        log = os.path.join(folder, 'frames')
        with open(offset, 'w') as text:
            text.write('+0\n')
        env = dict(xvfb.env, KEVALO3D_FRAME_LOG=log, LD_PRELOAD=libfaketime(),
                   FAKETIME_TIMESTAMP_FILE=offset, FAKETIME_NO_CACHE='1')
        process = kevalo3d(xvfb, '--root', '--seed', '3', env=env)
        self.addCleanup(process.end)
        wait_until(lambda: os.path.exists(log) and frame_count(log) > 5, 20, 'nothing was drawn')

        def frames():
            with open(log) as text:
                return [tuple(int(v) for v in line.split()) for line in text if line.strip()]
        before = frames()
        with open(offset, 'w') as text:
            text.write('-600\n')  # ten minutes back
        # Frozen, it would show nothing for ten minutes.
        wait_until(lambda: len(frames()) >= len(before) + 5, 10, 'the picture froze')
        after = frames()
        self.assertLess(after[-1][0], before[-1][0], 'libfaketime did not set the clock back')
        self.assertGreater(after[-1][1], before[-1][1], 'the animation stopped stepping')
        self.assertIsNone(process.poll(), process.error_text())
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)


class UnderLimits(unittest.TestCase):
    """Out of file descriptors, the X library and the GL driver fail as if
    there were no display or no driver; under a memory limit the driver's
    loader reports its own code as missing. One line of ours names the
    limit instead."""

    def test_one_line_names_the_limit(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        cases = [
            # No socket for the display...
            ('-n 5', ['cannot open the X display', 'file descriptor', '(ulimit -n 5)']),
            # ...or one for the display and none for the driver.
            ('-n 6', ['file descriptor', '(ulimit -n 6)']),
            ('-v 150000', ['memory limit (ulimit -v 150000)']),
        ]
        env = {'PATH': os.environ['PATH'], 'DISPLAY': xvfb.display}
        for limit, mentions in cases:
            result = subprocess.run(['bash', '-c', 'ulimit %s && exec "$0" --window' % limit,
                                     KEVALO3D], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
            self.assertEqual(result.returncode, 1, (limit, result.stderr))
            self.assertEqual(result.stderr.count('\n'), 1, (limit, result.stderr))
            self.assertTrue(result.stderr.startswith('kevalo3d: '), (limit, result.stderr))
            for mention in mentions:
                self.assertIn(mention, result.stderr, limit)

    def test_no_address_space_limit_ends_it_by_a_signal(self):
        """Across the limits a little below what the driver's start and the
        scene's set-up need (1 MiB apart), one line and status 1, or a saver
        that draws on. Before, LLVM aborted or the driver crashed at most of
        them."""
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        env = {'PATH': os.environ['PATH'], 'DISPLAY': xvfb.display}
        for mib in range(210, 263):
            limit = 'ulimit -v %d' % (mib * 1024)
            process = subprocess.Popen(['bash', '-c', limit + ' && exec "$0" --window', KEVALO3D],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       text=True)
            try:
                error = process.communicate(timeout=3)[1]
            except subprocess.TimeoutExpired:
                process.kill()
                error = process.communicate()[1]
                self.assertEqual(error, '', limit)
                continue
            self.assertEqual(process.returncode, 1, (limit, error))
            self.assertEqual(error.count('\n'), 1, (limit, error))
            self.assertTrue(error.startswith('kevalo3d: '), (limit, error))
            self.assertIn('(%s)' % limit, error)


class HungServer(unittest.TestCase):
    """The X server stops answering (SIGSTOP) and the saver is told to stop:
    it ends by that signal all the same, without waiting for the server."""

    def test_a_stop_signal_ends_it_while_the_server_is_stopped(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        window = TestWindow(xvfb)
        self.addCleanup(window.close)
        # Whatever fails, the server serves again before it is stopped.
        self.addCleanup(xvfb.process.send_signal, signal.SIGCONT)
        for args in (['--root'], ['--window'], ['--window-id', hex(window.id)]):
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                case = (args, sig)
                process = kevalo3d(xvfb, '--seed', '5', *args)
                self.addCleanup(process.end)
                if args == ['--window']:
                    xvfb.wait_for_window(TITLE, process=process)
                time.sleep(1)
                self.assertIsNone(process.poll(), (case, process.error_text()))
                xvfb.process.send_signal(signal.SIGSTOP)
                try:
                    # Frames go on until a request blocks on the stopped server.
                    time.sleep(0.3)
                    process.send_signal(sig)
                    # A saver that waits for the server never ends: 2 s shows it.
                    self.assertEqual(process.wait(2), -sig, case)
                except subprocess.TimeoutExpired:
                    self.fail('%r still runs while the server is stopped' % (case,))
                finally:
                    xvfb.process.send_signal(signal.SIGCONT)
                process.end()
                # The server serves again, and a stop after that is orderly.
                process = kevalo3d(xvfb, '--seed', '5', *args)
                self.addCleanup(process.end)
                time.sleep(0.5)
                process.send_signal(sig)
                self.assertEqual(process.wait(5), -sig, case)
                self.assertEqual(process.error_text(), '', case)


if __name__ == '__main__':
    unittest.main()
