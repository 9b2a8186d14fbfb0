"""kevalo3d-xscreensaver-add, which puts KEVALO 3D in a user's XScreenSaver
list: what it makes of each kind of ~/.xscreensaver, and the real daemon
running our hack from the list it made in a fresh home."""

import os
import shutil
import stat
import subprocess
import time
import unittest

from x11_harness import KEVALO3D, NOBODY, UserHome, Xvfb, lit_fraction, saturated_hues, wait_until

INSTALLED = os.environ.get('KEVALO3D_INSTALLED', '')
COMMAND = ('/usr/bin/kevalo3d-xscreensaver-add' if INSTALLED else
           os.path.join(os.path.dirname(os.path.abspath(KEVALO3D)), 'kevalo3d-xscreensaver-add'))
NAME = 'kevalo3d-xscreensaver-add'
# Our entry as the settings tool lays one out; the last of a list has no
# backslash after it.
OURS = '  GL: \t\t   "KEVALO 3D" \tkevalo3d --root\t\t\t\t    \\n'

# A system's defaults in the app-defaults form: the list is "*programs".
DEFAULTS = ('! The system-wide defaults.\n*fade:\t\tTrue\n'
            '*programs:\t\t\t\t      \\\n'
            '\t\t\t\tmaze --root\t\t\t\t    \\n\\\n'
            '  GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n'
            '-\t\t\t\tpyro --root\t\t\t\t    \\n\n'
            '\n*pointerHysteresis:  10\n')
SYSTEM_LIST = ('programs:\t\t\t\t      \\\n'
               '\t\t\t\tmaze --root\t\t\t\t    \\n\\\n'
               '  GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n'
               '-\t\t\t\tpyro --root\t\t\t\t    \\n\\\n' + OURS + '\n')
# A list as the settings tool writes it: every entry continues, and a blank
# line ends the value.
SAVED = ('# XScreenSaver Preferences File\n\nmode:\t\tone\nselected:\t1\n\n'
         'programs:\t\t\t\t\t\t\t\t      \\\n'
         '\t\t\t\tmaze --root\t\t\t\t    \\n\\\n'
         '- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n'
         '\n\npointerHysteresis:  10\n')
SAVED_AFTER = SAVED.replace('    \\n\\\n\n\n', '    \\n\\\n' + OURS + '\\\n\n\n')
ALREADY = 'KEVALO 3D is already in the list in %s: nothing changed.\n'

# (what, the file before or None, the file after or None for unchanged,
#  exit status, what the command prints: stdout when it succeeds, the
#  start of its one stderr line when it refuses).
CASES = [
    ('no file', None, SYSTEM_LIST, 0, 'Made %s from the system\'s list, with KEVALO 3D added at its end.\n'),
    ('no programs', 'mode:\tone\nselected:\t2\n', 'mode:\tone\nselected:\t2\n\n' + SYSTEM_LIST, 0,
     'Added KEVALO 3D at the end of the list in %s.\n'),
    ('no programs, no last newline', 'mode:\tone', 'mode:\tone\n\n' + SYSTEM_LIST, 0, 'Added'),
    ('empty', '', SYSTEM_LIST, 0, 'Added'),
    # Only a list's own first line names it, not a comment or another value.
    ('programs only in a comment and another value',
     '! programs: kevalo3d --root\ntextLiteral:\tour \\\nprograms: here\n',
     '! programs: kevalo3d --root\ntextLiteral:\tour \\\nprograms: here\n\n' + SYSTEM_LIST, 0, 'Added'),
    ('the list as the settings tool saves it', SAVED, SAVED_AFTER, 0, 'Added'),
    # The last entry gains only the backslash that goes on to ours.
    ('a list ending on its last entry',
     'programs:\t\\\n  maze --root \\n\\\n  GL: superquadrics --root \\n\nfade:\tFalse\n',
     'programs:\t\\\n  maze --root \\n\\\n  GL: superquadrics --root \\n\\\n' + OURS +
     '\nfade:\tFalse\n', 0, 'Added'),
    ('a list on one line, its entry unended', 'programs:  maze --root\n',
     'programs:  maze --root \\n\\\n' + OURS + '\n', 0, 'Added'),
    ('an empty list', 'lock:\tFalse\nprograms:\nfade:\tFalse\n',
     'lock:\tFalse\nprograms:\\\n' + OURS + '\nfade:\tFalse\n', 0, 'Added'),
    ('already there, as README writes it',
     'programs:\t\\\n  maze --root \\n\\\n  GL: "KEVALO 3D"    kevalo3d --root    \\n\n', None, 0, ALREADY),
    ('already there, turned off and by its full path',
     'programs: \\\n- GL: "KEVALO 3D" /usr/libexec/xscreensaver/kevalo3d --root --delay 0 \\n\\\n'
     '  maze --root \\n\n', None, 0, ALREADY),
    ('garbage', '\x7fELF\x02\x01\x01\x00\x00\x00programs:\n', None, 1, NAME + ': %s is not a text file'),
    ('not settings', 'programs:\tmaze --root\nthis is no setting\n', None, 1,
     NAME + ': line 2 of %s is not a setting'),
    ('two lists', 'programs:\tmaze --root \\n\n*programs:\tpyro --root \\n\n', None, 1,
     NAME + ': %s names its programs list twice'),
]


class UserListEdits(unittest.TestCase):
    def setUp(self):
        self.dir = UserHome(self).dir
        self.home = os.path.join(self.dir, 'home')
        self.path = os.path.join(self.home, '.xscreensaver')
        self.defaults = os.path.join(self.dir, 'XScreenSaver')
        with open(self.defaults, 'w') as defaults:
            defaults.write(DEFAULTS)
        self.command = os.path.join(self.dir, NAME)
        shutil.copy(COMMAND, self.command)

    def run_command(self, *extra, as_user=(), home=None):
        env = dict(os.environ, HOME=self.home if home is None else home)
        return subprocess.run(list(as_user) + [self.command, '--defaults', self.defaults] + list(extra),
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=20)

    def write(self, text, mode=0o644, path=None):
        """Writes a file under the home, the home owner's (as root, nobody's)."""
        path = path or self.path
        with open(path, 'w', newline='') as file:
            file.write(text)
        os.chmod(path, mode)
        self.own(path)

    def own(self, path):
        if os.geteuid() == 0:
            os.chown(path, NOBODY, NOBODY, follow_symlinks=False)

    def read(self):
        with open(self.path, newline='') as file:
            return file.read()

    def assert_refused(self, result, start, what):
        self.assertEqual(result.returncode, 1, what)
        self.assertEqual(result.stdout, '', what)
        self.assertTrue(result.stderr.startswith(start), (what, result.stderr))
        self.assertEqual(result.stderr.count('\n'), 1, (what, result.stderr))

    def test_each_kind_of_file(self):
        for what, before, after, status, said in CASES:
            if os.path.lexists(self.path):
                os.unlink(self.path)
            if before is not None:
                self.write(before, 0o640)
            result = self.run_command()
            said = said % self.path if '%s' in said else said
            if status:
                self.assert_refused(result, said, what)
            else:
                self.assertEqual((result.returncode, result.stderr), (0, ''), what)
                self.assertTrue(result.stdout.startswith(said), (what, result.stdout))
            self.assertEqual(self.read(), before if after is None else after, what)
            # Written in one step: no scratch file beside it, the mode kept.
            self.assertEqual(os.listdir(self.home), ['.xscreensaver'], what)
            self.assertEqual(os.stat(self.path).st_mode & 0o7777, 0o640 if before is not None else
                             0o666 & ~current_umask(), what)
            if status == 0:
                again = self.run_command()
                self.assertEqual((again.returncode, again.stdout, again.stderr),
                                 (0, ALREADY % self.path, ''), what)
                self.assertEqual(self.read(), before if after is None else after, what)

    def test_a_link_stays_a_link(self):
        os.mkdir(os.path.join(self.home, 'dotfiles'))
        self.own(os.path.join(self.home, 'dotfiles'))
        target = os.path.join(self.home, 'dotfiles', 'xscreensaver')
        self.write(SAVED, path=target)
        os.symlink('dotfiles/xscreensaver', self.path)
        self.own(self.path)
        result = self.run_command()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.readlink(self.path), 'dotfiles/xscreensaver')
        self.assertEqual(self.read(), SAVED_AFTER)
        self.assertEqual(sorted(os.listdir(os.path.dirname(target))), ['xscreensaver'])

    def test_whose_file_and_what_kind_it_is(self):
        """Run by its user, or by root with the user's HOME (sudo -E): only a
        regular file of the home owner's is changed, and it stays theirs."""
        root = os.geteuid() == 0
        other = os.path.join(self.home, 'other-name')
        system = os.path.join(self.dir, 'passwd')
        passwd = 'root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/nonexistent:/bin/false\n'

        def link_to_root_file():
            with open(system, 'w') as file:
                file.write(passwd)
            os.symlink(system, self.path)
            self.own(self.path)
            return {system: passwd}

        def root_link_to_own_file():
            self.write(SAVED, path=other)
            os.symlink(other, self.path)
            return {other: SAVED}

        def user_file_with_its_group():
            self.write(SAVED, 0o640)
            if root:
                os.chown(self.path, NOBODY, 100)

        def second_hard_link():
            self.write(SAVED)
            os.link(self.path, other)
            return {self.path: SAVED, other: SAVED}

        def read_only():
            self.write(SAVED, 0o444)
            return {self.path: SAVED}

        def device():
            os.mknod(self.path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            self.own(self.path)

        def named_pipe():
            os.mkfifo(self.path, 0o644)
            self.own(self.path)

        def folder():
            os.mkdir(self.path)
            self.own(self.path)

        owner = (NOBODY, NOBODY) if root else (os.geteuid(), os.getegid())
        # (what, needs root, makes the files and returns those to stay as
        # they are, the start of the one line refusing it after NAME: ', or
        # the owner and group and mode of the file it writes).
        cases = [
            ('a link to a file of root\'s', True, link_to_root_file,
             '%s belongs to user 0, not to user %d who owns %s' % (system, NOBODY, self.home)),
            ('a link of root\'s', True, root_link_to_own_file,
             'the link %s belongs to user 0, not to user %d' % (self.path, NOBODY)),
            ('the user\'s file, its group another', True, user_file_with_its_group,
             (NOBODY, 100, 0o640)),
            ('no file yet', False, lambda: None, owner + (0o666 & ~current_umask(),)),
            ('read-only', False, read_only, '%s is read-only' % self.path),
            ('a second name', False, second_hard_link,
             '%s has 2 names (hard links), and a new file would replace only one' % self.path),
            ('a named pipe', False, named_pipe, '%s is a named pipe, not a file of settings' % self.path),
            ('a device', True, device, '%s is a device, not a file of settings' % self.path),
            ('a folder', False, folder, '%s is a folder, not a file of settings' % self.path),
        ]
        for what, needs_root, make, expected in cases:
            if needs_root and not root:
                continue
            for path in (self.path, other, system):
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.unlink(path)
            stays = make() or {}
            before = sorted(os.listdir(self.home))
            result = self.run_command()
            if isinstance(expected, str):
                self.assert_refused(result, NAME + ': ' + expected, what)
                for path, text in stays.items():
                    with open(path, newline='') as file:
                        self.assertEqual(file.read(), text, what)
                self.assertEqual(sorted(os.listdir(self.home)), before, what)
            else:
                self.assertEqual((result.returncode, result.stderr), (0, ''), what)
                info = os.stat(self.path)
                self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), expected, what)
                self.assertEqual(os.listdir(self.home), ['.xscreensaver'], what)

    def test_refuses_what_it_cannot_read_or_write_and_changes_nothing(self):
        # As root every file is readable and writable: as nobody, some are not.
        as_user = []
        if os.geteuid() == 0:
            as_user = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
        os.chmod(self.command, 0o755)
        os.chmod(self.defaults, 0o644)
        self.write(SAVED, 0o200)
        self.assert_refused(self.run_command(as_user=as_user), NAME + ': cannot read %s: Permission denied'
                            % self.path, 'unreadable')
        # Readable, in a folder the user cannot write to.
        os.chmod(self.path, 0o644)
        os.chmod(self.home, 0o555)
        self.addCleanup(os.chmod, self.home, 0o755)
        self.assert_refused(self.run_command(as_user=as_user), NAME + ': cannot write beside %s: '
                            'Permission denied' % self.path, 'unwritable folder')
        self.assertEqual(self.read(), SAVED)
        self.assertEqual(os.listdir(self.home), ['.xscreensaver'])
        # No file, and no system list to make one from.
        os.unlink(self.path)
        missing = os.path.join(self.dir, 'none')
        result = self.run_command('--defaults', missing)
        self.assert_refused(result, NAME + ": cannot read the system's list of hacks in %s: "
                            'No such file or directory' % missing, 'no defaults')
        self.assertFalse(os.path.lexists(self.path))
        result = self.run_command(home='')
        self.assert_refused(result, NAME + ': HOME is not set', 'no HOME')

    def test_help_and_bad_arguments(self):
        for args, status, out, err in ((['--help'], 0, 'Usage: ' + NAME, ''),
                                       (['--version'], 0, NAME + ' ', ''),
                                       (['--frob'], 2, '', NAME + ": unknown argument '--frob'")):
            result = subprocess.run([self.command] + args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=dict(os.environ, HOME=self.home))
            self.assertEqual(result.returncode, status, args)
            self.assertTrue(result.stdout.startswith(out), (args, result.stdout))
            self.assertTrue(result.stderr.startswith(err), (args, result.stderr))
            self.assertFalse(os.path.lexists(self.path), args)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def descendants(pid):
    """The live processes below `pid`."""
    parents = {}
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as stat:
                    fields = stat.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if fields[0] != 'Z':
                parents.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        children = parents.get(todo.pop(), [])
        found += children
        todo += children
    return found


def saved_by_settings(path):
    with open(path) as file:
        text = file.read()
    return text if text.startswith('# XScreenSaver Preferences File\n') else None


def end_pid(pid):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def program_of(pid):
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as cmdline:
            return [arg.decode() for arg in cmdline.read().split(b'\0') if arg]
    except OSError:
        return []


@unittest.skipUnless(shutil.which('xscreensaver'), 'the xscreensaver package is not installed')
class DaemonListsKevalo(unittest.TestCase):
    def test_a_new_users_running_daemon_runs_our_hack_from_the_list_made(self):
        # The settings window's layout depends on the screen size.
        xvfb = Xvfb('1280x1024')
        self.addCleanup(xvfb.stop)
        user = UserHome(self)
        # Where the user can run them: the installed ones, or copies of the build's.
        hack = user.hack()
        command = COMMAND
        if not INSTALLED:
            command = os.path.join(user.dir, NAME)
            shutil.copy(COMMAND, command)
            os.chmod(command, 0o755)
        env = dict(xvfb.env, HOME=user.home, PATH=os.path.dirname(hack) + ':' + os.environ['PATH'])
        env.pop('WAYLAND_DISPLAY', None)
        daemon = subprocess.Popen(user.as_user + ['xscreensaver', '-no-splash'], env=env, cwd=user.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.kill)

        def command_result(*args):
            return subprocess.run(user.as_user + ['xscreensaver-command'] + list(args), env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=20).returncode
        wait_until(lambda: command_result('-time') == 0, 15, 'the daemon did not start')
        self.addCleanup(command_result, '-exit')
        # Installing the package changes no list: the daemon, already running
        # as in the user's session, reads the file the command makes.
        added = subprocess.run(user.as_user + [command], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=20)
        self.assertEqual((added.returncode, added.stderr), (0, ''))
        with open(os.path.join(user.home, '.xscreensaver')) as made:
            text = made.read()
        # Ours is the last entry of the list: its number for -select.
        count = text.count('\\n')
        self.assertTrue(text.rstrip('\n').endswith(OURS), text[-300:])
        self.assertEqual(command_result('-select', str(count)), 0)

        def ours():
            return [pid for pid in descendants(daemon.pid)
                    if os.path.basename((program_of(pid) or [''])[0]) == 'kevalo3d']
        pid = wait_until(ours, 10, 'the daemon did not run kevalo3d as hack %d' % count)[0]
        self.addCleanup(end_pid, pid)
        self.assertEqual(program_of(pid)[1:], ['--root'])
        wait_until(lambda: lit_fraction(xvfb.screenshot('root')[2]) > 0.02, 10, 'nothing was drawn')
        self.assertGreaterEqual(len(saturated_hues(xvfb.screenshot('root')[2])), 3)

        self.assertEqual(command_result('-deactivate'), 0)
        wait_until(lambda: not ours(), 5, 'kevalo3d outlived -deactivate')

        # The settings tool reads our line and writes it back as it was when
        # it saves the file (here for one more minute of "Blank After").
        settings = subprocess.Popen(user.as_user + ['xscreensaver-settings'], env=env, cwd=user.dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(settings.wait)
        self.addCleanup(settings.kill)
        wait_until(lambda: xvfb.run('xdotool', 'search', '--onlyvisible', '--name', '^XScreenSaver',
                                    check=False).stdout.split(), 20, 'the settings tool did not open')
        path = os.path.join(user.home, '.xscreensaver')

        def click_and_see_saved():
            # Clicks are lost while the window is still filling in: again.
            xvfb.xdotool('mousemove', '270', '594', 'click', '1')
            time.sleep(1)
            return saved_by_settings(path)
        saved = wait_until(click_and_see_saved, 20, 'the settings tool did not save')
        self.assertNotIn('\ntimeout:\t0:10:00\n', saved)
        self.assertIn('\n' + OURS + '\\\n', saved)


if __name__ == '__main__':
    unittest.main()
