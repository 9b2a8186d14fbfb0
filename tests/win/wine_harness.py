"""Shared pieces of the Wine tests: one Xvfb and one private Wine prefix for
the whole run, and a look at the X windows Wine makes."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import x_display  # noqa: E402
from own_processes import adopt_orphans, running  # noqa: E402
from x_display import lit_fraction, saturated_hues  # noqa: E402,F401

# Wine starts each program from a process that exits at once: its savers
# come back to us, and only ours are counted.
adopt_orphans()

WINDOWS_BUILD = os.environ.get('KEVALO_WINDOWS_BUILD', 'build-win')
SAVER = os.path.join(WINDOWS_BUILD, 'KevaloScreensaver.scr')
PREVIEW_HOST = os.path.join(WINDOWS_BUILD, 'preview_host.exe')


class WineDesk:
    """An Xvfb with a fresh Wine prefix on it."""

    def __init__(self, size='1280x800'):
        self.size = tuple(int(v) for v in size.split('x'))
        self.xvfb, display = x_display.start_xvfb(size)
        self.prefix = tempfile.mkdtemp(prefix='kevalo-wine-')
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=self.prefix, WINEDEBUG='-all',
                        WINEDLLOVERRIDES='mscoree,mshtml=')
        for name in ('WINELOADERNOEXEC', 'WAYLAND_DISPLAY', 'WAYLAND_SOCKET'):
            self.env.pop(name, None)
        subprocess.run(['wineboot', '-i'], env=self.env, check=True, timeout=180,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager, Wine's managed windows make DestroyWindow
        # wait about two seconds.
        subprocess.run(['wine', 'reg', 'add', r'HKCU\Software\Wine\X11 Driver', '/v', 'Managed',
                        '/d', 'N', '/f'], env=self.env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-w'], env=self.env, timeout=60)

    def close(self):
        subprocess.run(['wineserver', '-k'], env=self.env, timeout=30)
        self.xvfb.terminate()
        self.xvfb.wait(10)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def start(self, *args, env=None):
        return subprocess.Popen(['wine'] + list(args), env=env or self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run(self, *args, timeout=30):
        return subprocess.run(['wine'] + list(args), env=self.env, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def xdotool(self, *args):
        subprocess.run(['xdotool'] + list(args), env=self.env, check=True, timeout=20)

    def windows(self):
        """(id, name, width, height, off screen) of every X window, children
        included; off screen is true for those Wine keeps at -1, -1."""
        tree = subprocess.run(['xwininfo', '-root', '-tree'], env=self.env, check=True,
                              stdout=subprocess.PIPE, text=True, timeout=20).stdout
        found = []
        for match in re.finditer(r'^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?'
                                 r'(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', tree, re.M):
            found.append((int(match.group(1), 16), match.group(2), int(match.group(3)),
                          int(match.group(4)), match.group(5) == '-1' and match.group(6) == '-1'))
        return found

    def wait_for_window(self, name=None, size=None, timeout=15):
        """The first window with that name and size; Wine draws a GL child
        into an unnamed off-screen window of the child's size."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window, title, width, height, off_screen in self.windows():
                if (name is None or title == name) and (size is None or (width, height) == size):
                    if name is not None or (title is None and off_screen):
                        return window
            time.sleep(0.2)
        raise AssertionError('no window %r of size %r appeared' % (name, size))

    def screenshot(self, window='root'):
        return x_display.screenshot(self.env['DISPLAY'], window)


def finish(process):
    """Ends a process if it still runs and closes its pipes."""
    if process.poll() is None:
        process.kill()
    if process.stdin is not None and process.stdin.closed:
        process.stdin = None
    process.communicate(timeout=10)


def saver_processes():
    """The savers this test started (Wine names them by their .scr, in Unix
    or Windows form), the preview host that names one among its arguments
    left out."""
    return running(lambda args: args[:1] != [] and 'KevaloScreensaver' in args[0])



