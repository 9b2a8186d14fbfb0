"""The README's troubleshooting table against what the program prints: each
failure provoked for real, its one line found in the table's first column,
and the line itself naming the cause and a way out."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

from x11_harness import KEVALO3D, Xvfb

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'README.md')

# The table's placeholders: a folder, a frame's four digits, a number.
PLACEHOLDERS = [(r'\bDIR\b', r'\\S+'), (r'\bNNNN\b', r'\\d{4}'), (r'\bN\b', r'\\d+')]


def table_patterns():
    """Each `...` of the first column of the Troubleshooting table, as a
    pattern the whole line after `kevalo3d: ` must match (`...` stands for
    any text)."""
    with open(README) as readme:
        text = readme.read()
    section = text.split('\n## Troubleshooting\n', 1)[1].split('\n## ', 1)[0]
    patterns = []
    for row in section.splitlines():
        if not row.startswith('| `'):
            continue
        for shown in re.findall(r'`([^`]+)`', row.split('|')[1]):
            # A `...` takes the spaces beside it: `display ... has` is
            # also `display 'X' has` and `extension ...` also `extension, so`.
            pattern = re.sub(r'(\\ )?\\.\\.\\.(\\ )?', '.*', re.escape(shown))
            for placeholder, replacement in PLACEHOLDERS:
                pattern = re.sub(placeholder, replacement, pattern)
            patterns.append((shown, re.compile(pattern)))
    return patterns


def limit(resource_kind, value):
    """For preexec_fn: the soft and hard limit of one resource."""
    return lambda: resource.setrlimit(resource_kind, (value, value))


class TroubleshootingTable(unittest.TestCase):
    def test_every_failure_line_is_in_the_table_with_its_cause_and_way_out(self):
        patterns = table_patterns()
        self.assertTrue(patterns, 'no Troubleshooting table in README.md')
        no_glx = Xvfb('640x480', ('-extension', 'GLX'))
        self.addCleanup(no_glx.stop)
        scratch = tempfile.mkdtemp(prefix='kevalo-troubleshooting-')
        self.addCleanup(shutil.rmtree, scratch, True)
        frames = os.path.join(scratch, 'frames')
        bare = {'PATH': os.environ['PATH']}
        render = ['--render', '--out', frames, '--size']
        # {what, arguments, environment, limit, what the line must name: the cause, the way out}
        cases = [
            ('no GLX on the X display', ['--x11'], dict(bare, DISPLAY=no_glx.display), None,
             ["'%s' has no GLX extension" % no_glx.display, '+extension GLX', '--render']),
            ('DISPLAY not set', ['--x11'], bare, None,
             ['DISPLAY is not set', 'set DISPLAY or --display']),
            ('nobody at WAYLAND_DISPLAY', ['--wayland'],
             dict(bare, XDG_RUNTIME_DIR=scratch, WAYLAND_DISPLAY='wayland-nobody'), None,
             ['nothing listens at %s/wayland-nobody' % scratch, 'name a running compositor',
              '--x11']),
            ('an address-space limit the driver does not fit', render + ['320x180'], bare,
             limit(resource.RLIMIT_AS, 150000 * 1024),
             ['320x180 surface may need up to ', ' MiB of address space', '(ulimit -v 150000)',
              'raise it']),
            ('a file size limit', render + ['1280x720'], bare, limit(resource.RLIMIT_FSIZE, 4096),
             ['frame-0000.png.partial: File too large', 'ulimit -f, allows 4096 bytes',
              'raise it']),
        ]
        for what, args, env, limits, mentions in cases:
            with self.subTest(what):
                result = subprocess.run([KEVALO3D] + args, env=env, preexec_fn=limits,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.count('\n'), 1, result.stderr)
                self.assertTrue(result.stderr.startswith('kevalo3d: '), result.stderr)
                line = result.stderr[len('kevalo3d: '):].rstrip('\n')
                for mention in mentions:
                    self.assertIn(mention, line)
                matching = [shown for shown, pattern in patterns if pattern.fullmatch(line)]
                self.assertTrue(matching, 'no row of the README\'s Troubleshooting table starts '
                                'like %r' % line)


if __name__ == '__main__':
    unittest.main()
