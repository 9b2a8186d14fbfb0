"""tools/run-saver.sh, the README's first command, where it cannot open a
window: one line says why it rendered, how many frames and where."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

KEVALO3D = os.environ['KEVALO3D']
SOURCE_DIR = os.environ['KEVALO_SOURCE_DIR']


def unused_display():
    while True:
        number = random.randint(1000, 60000)
        if not os.path.exists('/tmp/.X11-unix/X%d' % number):
            return ':%d' % number


class RunSaver(unittest.TestCase):
    def setUp(self):
        # The script in a tree of its own whose build steps do nothing and
        # whose build holds the program already built: only what it runs and
        # says is under test, and the real build is left alone.
        self.top = tempfile.mkdtemp(prefix='kevalo-run-saver-')
        self.addCleanup(shutil.rmtree, self.top, True)
        tools = os.path.join(self.top, 'tools')
        stubs = os.path.join(self.top, 'stubs')
        for folder in (tools, stubs, os.path.join(self.top, 'build')):
            os.makedirs(folder)
        shutil.copy(os.path.join(SOURCE_DIR, 'tools/run-saver.sh'), tools)
        for stub in (os.path.join(tools, 'install-deps.sh'), os.path.join(stubs, 'cmake')):
            with open(stub, 'w') as text:
                text.write('#!/bin/sh\nexit 0\n')
            os.chmod(stub, 0o755)
        os.symlink(KEVALO3D, os.path.join(self.top, 'build/kevalo3d'))
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        self.env['PATH'] = stubs + os.pathsep + os.environ['PATH']

    def test_says_in_one_line_why_it_rendered_and_what_it_wrote_where(self):
        out = os.path.join(self.top, 'build/frames')
        frames = ['frame-%04d.png' % index for index in range(30)]
        for display, why, stderr in (
                (None, 'neither DISPLAY nor WAYLAND_DISPLAY is set, so no window', ''),
                (unused_display(), 'the saver could not open a window (its line above says why)',
                 'kevalo3d: cannot open the X display')):
            env = dict(self.env)
            if display:
                env['DISPLAY'] = display
            shutil.rmtree(out, ignore_errors=True)
            ran = subprocess.run(['bash', os.path.join(self.top, 'tools/run-saver.sh')], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 timeout=120)
            self.assertEqual(ran.returncode, 0, ran.stderr)
            self.assertEqual(ran.stdout, '%s: rendered 30 frames to %s (%s to %s)\n'
                             % (why, out, frames[0], frames[-1]))
            if stderr:
                self.assertTrue(ran.stderr.startswith(stderr), ran.stderr)
                self.assertEqual(ran.stderr.count('\n'), 1, ran.stderr)
            else:
                self.assertEqual(ran.stderr, '')
            self.assertEqual(sorted(os.listdir(out)), frames)


if __name__ == '__main__':
    unittest.main()
