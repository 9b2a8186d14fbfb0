"""Shared pieces of the X11 tests: a private Xvfb, screenshots, processes."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

KEVALO3D = os.environ.get('KEVALO3D', 'build/kevalo3d')
TEST_WINDOW = os.environ.get('KEVALO_TEST_WINDOW', 'build/tests/kevalo_test_window')


class Xvfb:
    """An X server of the test's own on a free display number."""

    def __init__(self, size='1280x800'):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', size + 'x24', '-nolisten', 'tcp',
             '-noreset'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ''
        os.close(read_end)
        if not number:
            self.process.kill()
            raise RuntimeError('Xvfb did not start')
        self.display = ':' + number
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop('XSCREENSAVER_WINDOW', None)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def run(self, *args, check=True, timeout=20):
        return subprocess.run(list(args), env=self.env, check=check, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def xdotool(self, *args):
        return self.run('xdotool', *args).stdout

    def wait_for_window(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.run('xdotool', 'search', '--name', name, check=False).stdout.split()
            if found:
                return int(found[0])
            time.sleep(0.1)
        raise AssertionError('no window named %r appeared' % name)

    def geometry(self, window):
        info = self.run('xwininfo', '-id', str(window)).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(':')
            values[key] = value.strip()
        return int(values['Width']), int(values['Height'])

    def screenshot(self, window='root'):
        """(width, height, rgb bytes) of a window, top row first."""
        data = subprocess.run(['import', '-display', self.display, '-window', str(window),
                               '-depth', '8', 'ppm:-'], check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=20).stdout
        # Binary PPM: P6 <width> <height> <max>, one whitespace byte, then pixels.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        return int(fields[1]), int(fields[2]), data[at + 1:]


class Kevalo3d(subprocess.Popen):
    """kevalo3d running; its standard error goes to a file, read by error_text()."""

    def __init__(self, args, env):
        self.error_file = tempfile.TemporaryFile(mode='w+')
        super().__init__([KEVALO3D] + list(args), env=env, stdout=subprocess.DEVNULL,
                         stderr=self.error_file, text=True)

    def error_text(self):
        self.error_file.seek(0)
        return self.error_file.read()

    def end(self):
        if self.poll() is None:
            self.kill()
            self.wait()
        self.error_file.close()


def kevalo3d(xvfb, *args, env=None):
    return Kevalo3d(args, env or xvfb.env)


def lit_fraction(rgb, region=None, width=None):
    """Share of pixels that are not black, optionally within (x0, y0, x1, y1)."""
    total = lit = 0
    for index in range(0, len(rgb), 3):
        if region is not None:
            pixel = index // 3
            x, y = pixel % width, pixel // width
            if not (region[0] <= x < region[2] and region[1] <= y < region[3]):
                continue
        total += 1
        if rgb[index] + rgb[index + 1] + rgb[index + 2] > 24:
            lit += 1
    return lit / max(total, 1)


def saturated_hues(rgb):
    """How many of six coarse hues show up in strongly coloured pixels."""
    hues = set()
    for index in range(0, len(rgb), 3 * 7):
        r, g, b = rgb[index], rgb[index + 1], rgb[index + 2]
        top, low = max(r, g, b), min(r, g, b)
        if top < 60 or top - low < 50:
            continue
        if top == r:
            hues.add('red' if g - low < (top - low) / 2 else 'yellow')
        elif top == g:
            hues.add('green' if b - low < (top - low) / 2 else 'cyan')
        else:
            hues.add('blue' if r - low < (top - low) / 2 else 'magenta')
    return hues


def stop_and_time(process, sig=signal.SIGTERM, timeout=5):
    """Sends `sig` and returns (exit status, seconds until the process ended)."""
    start = time.monotonic()
    process.send_signal(sig)
    status = process.wait(timeout)
    return status, time.monotonic() - start


class TestWindow:
    """A window of the test's own for kevalo3d to draw on."""

    def __init__(self, xvfb, size='640x400'):
        self.process = subprocess.Popen([TEST_WINDOW, size], env=xvfb.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.id = int(self.process.stdout.readline().strip(), 16)

    def command(self, text):
        self.process.stdin.write(text + '\n')
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == 'ok'

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(5)
        self.process.stdout.close()


def scratch_dir():
    path = tempfile.mkdtemp(prefix='kevalo-x11-')
    return path, lambda: shutil.rmtree(path, ignore_errors=True)
