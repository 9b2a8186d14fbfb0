"""kevalo3d --fullscreen as a saver on a real Wayland session: every output of
a headless sway covered, each by a drawing process of its own under the
saver, sixteen at most however many there are; ended by input on any output
(sent through wayvnc, which speaks the public RFB protocol), by a stop
signal or by lost full screen; one saver per session; the real swayidle
running it; and weston's headless backend."""

import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from test_wayland_host import APP_ID, Sway, needs_sway
from x11_harness import (STOP_LIMIT, UserHome, command_line, end_process, lit_fraction, pids_of,
                         saturated_hues, signal_each, wait_until)
import x_display

# The first output at scale 2, the second smaller: the buffers differ in
# pixels and in scale from the first frame on.
OUTPUTS = [('1280x720', 2), ('800x600', 1)]
BUFFERS = {'HEADLESS-1': (1280, 720), 'HEADLESS-2': (800, 600)}
XK_a = 0x61


def two_output_sway(test):
    return Sway(test, outputs=OUTPUTS)


def ended(process):
    """The exit status of a saver that was just told to end, or a sentence
    saying it is still running: one deaf to it never ends, one that hears it
    ends well inside STOP_LIMIT."""
    try:
        return process.wait(STOP_LIMIT)
    except subprocess.TimeoutExpired:
        return 'still running %g s later' % STOP_LIMIT


def drawers(sway):
    """Our drawing processes: {pid: command line}."""
    lines = {pid: command_line(pid) for pid in pids_of(sway.hack)}
    return {pid: line for pid, line in lines.items() if '--wayland-output' in line}


def wait_covered(sway, process, names):
    """Waits until each output in `names` shows its drawing process's frames."""
    def covered():
        if process.poll() is not None:
            raise AssertionError('kevalo3d ended with %d: %s' % (process.returncode, sway.error_text()))
        return all(len(sway.frames(name)) > 3 for name in names)
    wait_until(covered, 20, 'not every output of %r was covered: %r'
               % (names, {name: len(sway.frames(name)) for name in names}))


def shot(sway, name):
    return x_display.parse_ppm(sway.run_bytes('grim', '-o', name, '-t', 'ppm', '-'))


def our_windows(sway):
    tree = json.loads(sway.run('swaymsg', '-t', 'get_tree').stdout)
    nodes, found = [tree], []
    while nodes:
        node = nodes.pop()
        if node.get('app_id') == APP_ID:
            found.append(node)
        nodes.extend(node.get('nodes', []) + node.get('floating_nodes', []))
    return found


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class Vnc:
    """wayvnc on one output of the compositor, and an RFB client of a few
    lines: version 3.8, security None, a shared session, then pointer and
    key events. The seat's pointer and keyboard come from wayvnc."""

    def __init__(self, test, sway, output):
        port = free_port()
        self.server = subprocess.Popen(sway.user.as_user + ['wayvnc', '-o', output, '127.0.0.1', str(port)],
                                       env=sway.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)

        def connected():
            try:
                return socket.create_connection(('127.0.0.1', port), timeout=5)
            except OSError:
                if self.server.poll() is not None:
                    raise AssertionError('wayvnc ended with %d' % self.server.returncode)
                return None
        self.link = wait_until(connected, 20, 'wayvnc did not start')
        version = self.read(12)
        test.assertTrue(version.startswith(b'RFB 003.'), version)
        self.link.sendall(b'RFB 003.008\n')
        types = self.read(self.read(1)[0])
        test.assertIn(1, types, 'wayvnc asks for a password')
        self.link.sendall(b'\x01')
        test.assertEqual(struct.unpack('>I', self.read(4))[0], 0, 'security None refused')
        self.link.sendall(b'\x01')  # shared
        width, height = struct.unpack('>HH', self.read(4))
        self.read(16)
        self.read(struct.unpack('>I', self.read(4))[0])
        self.size = (width, height)

    def read(self, count):
        data = b''
        while len(data) < count:
            more = self.link.recv(count - len(data))
            if not more:
                raise AssertionError('wayvnc closed the connection')
            data += more
        return data

    def pointer(self, x, y, buttons=0):
        self.link.sendall(struct.pack('>BBHH', 5, buttons, x, y))

    def key(self, keysym, down):
        self.link.sendall(struct.pack('>BBxxI', 4, int(down), keysym))

    def stop(self):
        self.link.close()
        if self.server.poll() is None:
            self.server.terminate()
            self.server.wait(5)


# How the saver is ended: (what, what the test does, the saver's status).
# Each input goes through a wayvnc of its own, stopped after the case: a
# pointer left on the seat would move over the next saver's surfaces as
# they are laid out.
def move_on_second(test, sway):
    vnc = Vnc(test, sway, 'HEADLESS-2')
    # The first position is where the pointer rests; then four steps away.
    for step in range(5):
        vnc.pointer(100 + 10 * step, 100 + 10 * step)
        time.sleep(0.1)
    return vnc


def click_on_first(test, sway):
    vnc = Vnc(test, sway, 'HEADLESS-1')
    vnc.pointer(50, 50)
    time.sleep(0.2)
    vnc.pointer(50, 50, 1)
    vnc.pointer(50, 50, 0)
    return vnc


def scroll_on_second(test, sway):
    vnc = Vnc(test, sway, 'HEADLESS-2')
    vnc.pointer(200, 200)
    time.sleep(0.2)
    # RFB's buttons 4 and 5 are the wheel: one notch down, where the pointer rests.
    vnc.pointer(200, 200, 16)
    vnc.pointer(200, 200, 0)
    return vnc


def key_on_second(test, sway):
    vnc = Vnc(test, sway, 'HEADLESS-2')
    # Its keyboard is new to the seat: a pause lets the clients take it.
    time.sleep(0.3)
    vnc.key(XK_a, True)
    vnc.key(XK_a, False)
    return vnc


def full_screen_taken(test, sway):
    sway.run('swaymsg', '[app_id=%s] fullscreen disable' % APP_ID)


def signal_sender(sig):
    return lambda test, sway: test.process.send_signal(sig)


ENDINGS = [
    ('full screen taken away', full_screen_taken, 0),
    ('pointer motion on the second output', move_on_second, 0),
    ('a click on the first output', click_on_first, 0),
    ('a scroll on the second output', scroll_on_second, 0),
    ('a key', key_on_second, 0),
    ('SIGTERM', signal_sender(signal.SIGTERM), -signal.SIGTERM),
    ('SIGINT', signal_sender(signal.SIGINT), -signal.SIGINT),
    ('SIGHUP', signal_sender(signal.SIGHUP), -signal.SIGHUP),
]


@needs_sway
class EveryOutput(unittest.TestCase):
    def test_each_output_gets_its_own_scene_at_its_own_size_from_the_first_frame(self):
        sway = two_output_sway(self)
        process = sway.start(self, '--fullscreen')
        wait_covered(sway, process, BUFFERS)
        for name, size in BUFFERS.items():
            sizes = {frame[2:] for frame in sway.frames(name)}
            self.assertEqual(sizes, {size}, name)
            width, height, rgb = shot(sway, name)
            self.assertEqual((width, height), size, name)
            self.assertGreater(lit_fraction(rgb), 0.03, name)
            self.assertGreaterEqual(len(saturated_hues(rgb)), 3, name)
        self.assertEqual(len(drawers(sway)), 2)

        # Plugged in while it runs: covered, and the others draw on. (Headless
        # sway 1.7 can neither unplug nor disable an output, so the way out
        # is not tried here.)
        counts = {name: len(sway.frames(name)) for name in BUFFERS}
        sway.run('swaymsg', 'create_output')
        wait_covered(sway, process, ['HEADLESS-3'])
        width, height, rgb = shot(sway, 'HEADLESS-3')
        self.assertEqual({frame[2:] for frame in sway.frames('HEADLESS-3')}, {(width, height)})
        self.assertGreater(lit_fraction(rgb), 0.03)
        self.assertEqual(len(drawers(sway)), 3)
        wait_until(lambda: all(len(sway.frames(name)) > counts[name] + 3 for name in BUFFERS), 5,
                   'the other outputs stopped drawing')
        self.assertTrue(all(window['fullscreen_mode'] == 1 for window in our_windows(sway)))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(ended(process), -signal.SIGTERM)
        self.assertEqual(pids_of(sway.hack), [])
        self.assertEqual(our_windows(sway), [])
        self.assertEqual(sway.error_text(), '')

    def test_the_same_seed_on_every_output_only_when_given(self):
        sway = Sway(self, outputs=[('640x480', 1), ('640x480', 1)])
        for seed in ('7', None):
            process = sway.start(self, '--fullscreen', seed=seed)
            wait_covered(sway, process, ['HEADLESS-1', 'HEADLESS-2'])
            # Unseeded, each mixes its own process id into the time.
            seeds = {line[line.index('--seed') + 1] if '--seed' in line else None
                     for line in drawers(sway).values()}
            self.assertEqual(seeds, {seed})
            process.send_signal(signal.SIGTERM)
            process.wait(5)


# The most drawing processes a saver starts, whatever the compositor
# announces; the outputs past it stay uncovered.
MOST_DRAWERS = 16


def output_names(sway):
    """The compositor's outputs, in the order it announced them."""
    outputs = json.loads(sway.run('swaymsg', '-t', 'get_outputs').stdout)
    return sorted((each['name'] for each in outputs), key=lambda name: int(name.split('-')[-1]))


@needs_sway
class ManyOutputs(unittest.TestCase):
    def test_outputs_past_the_cap_are_said_once_and_get_no_drawing_process(self):
        # Small outputs, so that more drawing processes than a saver starts
        # would cost little.
        sway = Sway(self, outputs=[('64x64', 1)] * (MOST_DRAWERS + 1))
        # How it ends: a stop signal, or input on a covered output.
        endings = ['SIGTERM'] + (['pointer motion'] if shutil.which('wayvnc') else [])
        for what in endings:
            with self.subTest(what):
                process = sway.start(self, '--fullscreen')
                try:
                    self.cover_and_end(sway, process, what)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()

    def cover_and_end(self, sway, process, what):
        names = output_names(sway)
        uncovered = ("kevalo3d: the Wayland compositor '%s' announced %d outputs; drawing on %d "
                     "(the most a saver starts), the others stay uncovered\n"
                     % (sway.env['WAYLAND_DISPLAY'], len(names), MOST_DRAWERS))
        # The first ones announced are covered; two busy cores start
        # sixteen drawing processes slowly.
        wait_until(lambda: process.poll() is not None or all(
            len(sway.frames(name)) > 3 for name in names[:MOST_DRAWERS]), 60,
            'not every covered output drew: %s' % sway.error_text())
        self.assertIsNone(process.poll(), sway.error_text())
        # One more plugged in while it runs: uncovered too, and no new line.
        sway.run('swaymsg', 'create_output')
        wait_until(lambda: len(output_names(sway)) == len(names) + 1, 10, 'no output was made')
        time.sleep(1)
        self.assertEqual(len(drawers(sway)), MOST_DRAWERS)
        self.assertEqual([name for name in output_names(sway) if sway.frames(name)],
                         names[:MOST_DRAWERS])
        self.assertEqual(sway.error_text(), uncovered)
        if what == 'SIGTERM':
            process.send_signal(signal.SIGTERM)
            status = -signal.SIGTERM
        else:
            vnc = Vnc(self, sway, names[1])
            for step in range(5):
                vnc.pointer(10 + 10 * step, 10 + 10 * step)
                time.sleep(0.1)
            status = 0
        self.assertEqual(ended(process), status)
        self.assertEqual(pids_of(sway.hack), [])
        self.assertEqual(sway.error_text(), uncovered)
        wait_until(lambda: our_windows(sway) == [], 5, 'a surface stayed')


@needs_sway
class Ending(unittest.TestCase):
    def test_input_on_any_output_a_stop_signal_or_lost_full_screen_ends_it_all(self):
        if not shutil.which('wayvnc'):
            self.skipTest('wayvnc is not installed')
        sway = two_output_sway(self)
        for what, act, status in ENDINGS:
            with self.subTest(what):
                self.process = sway.start(self, '--fullscreen')
                try:
                    self.end_one(sway, act, status)
                finally:
                    # A saver left by a failed case would hold the lock.
                    if self.process.poll() is None:
                        self.process.kill()
                        self.process.wait()

    def end_one(self, sway, act, status):
        wait_covered(sway, self.process, BUFFERS)
        vnc = act(self, sway)
        self.assertEqual(ended(self.process), status, sway.error_text())
        if vnc:
            vnc.stop()
        self.assertEqual(pids_of(sway.hack), [])
        self.assertEqual(sway.error_text(), '')
        wait_until(lambda: our_windows(sway) == [], 5, 'a surface stayed')

    def test_drawing_processes_end_with_a_killed_saver_whatever_their_state(self):
        sway = two_output_sway(self)
        # A drawing process stopped (SIGSTOP, a debugger) acts on no signal
        # but SIGKILL: it must not stay, its full-screen surface up.
        for stopped in (False, True):
            with self.subTest(stopped=stopped):
                process = sway.start(self, '--fullscreen')
                wait_covered(sway, process, BUFFERS)
                if stopped:
                    os.kill(min(drawers(sway)), signal.SIGSTOP)
                process.kill()
                process.wait(5)
                wait_until(lambda: pids_of(sway.hack) == [], STOP_LIMIT,
                           'drawing processes outlived their saver')
                wait_until(lambda: our_windows(sway) == [], 5, 'a surface stayed')

    def test_a_drawing_process_killed_ends_it_with_one_line_and_status_1(self):
        sway = two_output_sway(self)
        process = sway.start(self, '--fullscreen')
        wait_covered(sway, process, BUFFERS)
        os.kill(min(drawers(sway)), signal.SIGKILL)
        self.assertEqual(ended(process), 1)
        self.assertEqual(pids_of(sway.hack), [])
        self.assertEqual(sway.error_text(), 'kevalo3d: a drawing process ended by signal 9 (Killed)\n')


@needs_sway
class OnePerSession(unittest.TestCase):
    def test_a_second_saver_leaves_the_first_and_a_window_is_not_limited(self):
        sway = two_output_sway(self)
        first = sway.start(self, '--fullscreen')
        wait_covered(sway, first, BUFFERS)
        before = set(drawers(sway))
        log = sway.log
        second = sway.start(self, '--fullscreen')
        self.assertEqual(second.wait(5), 0)
        text = sway.error_text()
        self.assertEqual(text.count('\n'), 1, text)
        self.assertIn('already', text)
        self.assertIsNone(first.poll())
        self.assertEqual(set(drawers(sway)), before)
        sway.log = log
        self.assertTrue(all(window['fullscreen_mode'] == 1 for window in our_windows(sway)))

        # A window of our own is no saver: the lock does not apply. (Under a
        # full-screen saver it is hidden, so it draws its first frame only.)
        window = sway.start(self, '--window')
        wait_until(lambda: any(each['pid'] == window.pid for each in our_windows(sway)) or window.poll(),
                   20, 'the window did not open beside the saver')
        self.assertIsNone(window.poll())
        window.terminate()
        window.wait(5)


@needs_sway
class IdleDaemon(unittest.TestCase):
    def test_swayidle_shows_it_on_idle_input_ends_it_and_it_comes_back_after_a_full_timeout(self):
        if not (shutil.which('swayidle') and shutil.which('wayvnc')):
            self.skipTest('swayidle and wayvnc are not installed')
        sway = two_output_sway(self)
        starts = os.path.join(sway.user.home, 'starts')
        other = os.path.join(sway.user.home, 'other')
        timeout = 2
        # The README's recipe, with a record of each start and a second
        # timeout that must still fire while the saver runs.
        command = "date +%%s.%%N >> %s; %s --fullscreen" % (starts, sway.hack)
        daemon = subprocess.Popen(
            sway.user.as_user + ['swayidle', 'timeout', str(timeout), command,
                                 'timeout', str(timeout + 1), 'date +%%s.%%N >> %s' % other],
            env=sway.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: daemon.poll() is None and (daemon.terminate(), daemon.wait(5)))

        def started():
            try:
                with open(starts) as text:
                    return [float(line) for line in text if line.strip()]
            except FileNotFoundError:
                return []
        wait_until(lambda: started() and drawers(sway), 20, 'swayidle never started the saver')
        wait_until(lambda: os.path.exists(other), 10, 'the other timeout did not fire while it ran')
        self.assertTrue(pids_of(sway.hack))
        # Taken before the input, so that however long the saver takes to
        # end, a saver back after a whole timeout of no input is always later.
        dismissed = time.time()
        move_on_second(self, sway)
        wait_until(lambda: pids_of(sway.hack) == [], STOP_LIMIT, 'input did not end the saver')
        wait_until(lambda: len(started()) == 2, 20, 'the saver did not come back on the next idle')
        # It comes back after a whole timeout of no input, never at once.
        self.assertGreater(started()[1] - dismissed, timeout)
        self.assertEqual(len(started()), 2)


class Weston:
    """weston 10's headless backend with one output of 1024x640 at scale 2."""

    def __init__(self, test):
        self.user = UserHome(test)
        self.hack = self.user.hack()
        runtime = os.path.join(self.user.dir, 'runtime')
        os.mkdir(runtime, 0o700)
        if self.user.as_user:
            os.chown(runtime, 65534, 65534)
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.user.home,
                    'XDG_RUNTIME_DIR': runtime, 'WAYLAND_DISPLAY': 'wayland-kevalo'}
        self.process = subprocess.Popen(
            self.user.as_user + ['weston', '-B', 'headless-backend.so', '--use-pixman', '--width=1024',
                                 '--height=640', '--scale=2', '--socket=wayland-kevalo', '--idle-time=0'],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        wait_until(lambda: os.path.exists(os.path.join(runtime, 'wayland-kevalo')), 20, 'weston did not start')

    def stop(self):
        end_process(self.process)
        signal_each(pids_of(self.hack))

    def start(self, test, *args):
        self.log = os.path.join(self.user.home, 'frames-%d.log' % time.monotonic_ns())
        errors = tempfile.TemporaryFile('w+')
        test.addCleanup(errors.close)
        process = subprocess.Popen(self.user.as_user + [self.hack] + list(args),
                                   env=dict(self.env, KEVALO3D_FRAME_LOG=self.log),
                                   stdout=subprocess.DEVNULL, stderr=errors)
        process.errors = errors
        test.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    @staticmethod
    def error_text(process):
        process.errors.seek(0)
        return process.errors.read()

    def frames(self):
        """The buffer sizes of the frames so far, of the window or of the one
        output's drawing process (weston 10 gives outputs no names: its log is
        named by the registry's number)."""
        paths = [self.log] if os.path.exists(self.log) else glob.glob(glob.escape(self.log) + '.*')
        if not paths:
            return []
        with open(paths[0]) as text:
            return [tuple(int(v) for v in line.split()[2:]) for line in text if line.strip()]


@unittest.skipUnless(shutil.which('weston'), 'weston is not installed')
class OnWeston(unittest.TestCase):
    def test_window_and_full_screen_at_the_output_scale_from_the_first_frame(self):
        weston = Weston(self)
        # (arguments, the buffer: the output's pixels, or our own window's
        # 1280x720 at the output's scale)
        for args, size in ((['--fullscreen'], (2048, 1280)), (['--window'], (2560, 1440))):
            with self.subTest(args):
                process = weston.start(self, *args)
                wait_until(lambda: len(weston.frames()) > 3 or process.poll() is not None, 20,
                           'nothing drawn')
                self.assertIsNone(process.poll(), weston.error_text(process))
                self.assertEqual(set(weston.frames()), {size})
                if args == ['--fullscreen']:
                    second = weston.start(self, '--fullscreen')
                    self.assertEqual(second.wait(5), 0)
                    self.assertEqual(weston.error_text(second).count('\n'), 1)
                    self.assertIsNone(process.poll())
                process.send_signal(signal.SIGTERM)
                self.assertEqual(ended(process), -signal.SIGTERM)
                self.assertEqual(weston.error_text(process), '')
                self.assertEqual(pids_of(weston.hack), [])


if __name__ == '__main__':
    unittest.main()
