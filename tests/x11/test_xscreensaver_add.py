"""kevalo3d-xscreensaver-add, which puts KEVALO 3D in a user's XScreenSaver
list: what it makes of each kind of ~/.xscreensaver, and the real daemon
running our hack from the list it made in a fresh home."""

import ctypes
import os
import select
import shutil
import stat
import struct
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
    # A line of ours would end differently from the file's, and the next run
    # would not find it again: refused, every time.
    ('CR line ends', 'programs: \r\n', None, 1, NAME + ': %s has CR line ends'),
    ('CR line ends in a list', 'mode:\tone\r\nprograms:\t\\\r\n  maze --root \\n\r\n', None, 1,
     NAME + ': %s has CR line ends'),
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

        def user_file_of_a_group_they_are_not_in():
            self.write(SAVED, 0o640)
            os.chown(self.path, NOBODY, 100)
            return {self.path: SAVED}

        def link_to_pagemap():
            os.symlink('/proc/self/pagemap', self.path)
            self.own(self.path)

        def too_large():
            # Settings text all through, which it would otherwise edit.
            self.write(('! ' + 'x' * 1021 + '\n') * (16 * 1024) + '!\n')

        def users_file_in_a_folder_of_roots(mode):
            def make():
                os.mkdir(roots, mode)
                os.chmod(roots, mode)
                with open(in_roots_folder, 'w') as file:
                    file.write(SAVED)
                os.chown(in_roots_folder, NOBODY, NOBODY)
                os.symlink(in_roots_folder, self.path)
                self.own(self.path)
                return {in_roots_folder: SAVED}
            return make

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

        # A folder the user cannot write in (an administrator's), holding a
        # file of theirs that a link of theirs leads to.
        roots = os.path.join(self.dir, 'roots')
        in_roots_folder = os.path.join(roots, 'xscreensaver')
        owner = (NOBODY, NOBODY) if root else (os.geteuid(), os.getegid())
        # (what, needs root, makes the files and returns those to stay as
        # they are, the start of the one line refusing it after NAME: ', or
        # the owner and group and mode of the file it writes).
        cases = [
            ('a link to a file of root\'s', True, link_to_root_file,
             '%s belongs to user 0, not to user %d who owns %s' % (system, NOBODY, self.home)),
            ('a link of root\'s', True, root_link_to_own_file,
             'the link %s belongs to user 0, not to user %d' % (self.path, NOBODY)),
            # As root it is the home's owner, and can do no more than they
            # could: the new file cannot have a group they are not in.
            ('the user\'s file, of a group they are not in', True,
             user_file_of_a_group_they_are_not_in,
             'cannot give the new %s to user %d and group 100: Operation not permitted' %
             (self.path, NOBODY)),
            ('the user\'s file in a folder of root\'s', True, users_file_in_a_folder_of_roots(0o755),
             'cannot write beside %s: Permission denied' % in_roots_folder),
            ('the user\'s file in a folder only root can enter', True,
             users_file_in_a_folder_of_roots(0o700),
             'cannot follow the link to %s: Permission denied' % in_roots_folder),
            # Not read at all as root (the file is root's once it has become
            # the user); never read past 16 MiB.
            ('a link to /proc/self/pagemap', False, link_to_pagemap,
             '/proc/self/pagemap belongs to user 0' if root and suid_dumpable() != 1 else
             '/proc/self/pagemap is larger than 16 MiB'),
            ('a file larger than 16 MiB', False, too_large, '%s is larger than 16 MiB' % self.path),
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
            shutil.rmtree(roots, ignore_errors=True)
            for path in (self.path, other, system):
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.unlink(path)
            stays = make() or {}
            before = sorted(os.listdir(self.home))
            in_roots = folder_state(roots)
            result = self.run_command()
            if isinstance(expected, str):
                self.assert_refused(result, NAME + ': ' + expected, what)
                for path, text in stays.items():
                    with open(path, newline='') as file:
                        self.assertEqual(file.read(), text, what)
                self.assertEqual(sorted(os.listdir(self.home)), before, what)
                self.assertEqual(folder_state(roots), in_roots, what)
            else:
                self.assertEqual((result.returncode, result.stderr), (0, ''), what)
                info = os.stat(self.path)
                self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), expected, what)
                self.assertEqual(os.listdir(self.home), ['.xscreensaver'], what)

    @unittest.skipUnless(os.geteuid() == 0, 'a swap by another user needs root to run the command')
    def test_what_its_user_swaps_while_it_runs_changes_only_what_they_could(self):
        """Run by root on a user's home, the command is held on a step it
        cannot skip (opening the user's file, or the system's defaults)
        while the user swaps a folder or a file under it: nothing outside
        what they could write changes, and an edit of theirs is not lost."""
        dotfiles = os.path.join(self.home, 'dotfiles')
        real = os.path.join(dotfiles, 'xscreensaver')
        away = os.path.join(self.home, 'dotfiles.away')
        # A folder of root's, as an administrator's, and a file of root's in it.
        roots = os.path.join(self.dir, 'roots')
        theirs = 'mode:\tone\n'

        def folder_for_a_link_to_roots():
            os.rename(dotfiles, away)
            os.symlink(roots, dotfiles)
            os.chown(dotfiles, NOBODY, NOBODY, follow_symlinks=False)

        def edited_in_place():
            with open(real, 'a') as file:
                file.write('selected:\t3\n')

        def replaced_by_an_editor():
            with open(real + '~', 'w') as file:
                file.write('selected:\t4\n')
            os.chown(real + '~', NOBODY, NOBODY)
            os.rename(real + '~', real)

        def file_for_a_link_to_roots():
            os.unlink(real)
            os.symlink(os.path.join(roots, 'xscreensaver'), real)
            os.chown(real, NOBODY, NOBODY, follow_symlinks=False)

        changed = NAME + ': %s was changed while this command ran' % real
        # (what, held on opening, the swap, the status, the start of what it
        # says, the user's file afterwards as path and text).
        cases = [
            ('folder swapped as the file is opened', real, folder_for_a_link_to_roots, 0, 'Added',
             os.path.join(away, 'xscreensaver'), theirs + '\n' + SYSTEM_LIST),
            ('folder swapped as the defaults are opened', self.defaults, folder_for_a_link_to_roots,
             0, 'Added', os.path.join(away, 'xscreensaver'), theirs + '\n' + SYSTEM_LIST),
            ('file edited in place', self.defaults, edited_in_place, 1, changed, real,
             theirs + 'selected:\t3\n'),
            ('file replaced by an editor', self.defaults, replaced_by_an_editor, 1, changed, real,
             'selected:\t4\n'),
            ('file swapped for a link to root\'s', self.defaults, file_for_a_link_to_roots, 1,
             changed, os.path.join(roots, 'xscreensaver'), 'root\'s own\n'),
        ]
        for what, held, swap, status, said, path, text in cases:
            for each in (dotfiles, away, self.path, roots):
                if os.path.islink(each) or os.path.isfile(each):
                    os.unlink(each)
                elif os.path.isdir(each):
                    shutil.rmtree(each)
            os.mkdir(roots, 0o755)
            with open(os.path.join(roots, 'xscreensaver'), 'w') as file:
                file.write('root\'s own\n')
            os.mkdir(dotfiles)
            self.own(dotfiles)
            self.write(theirs, path=real)
            os.symlink('dotfiles/xscreensaver', self.path)
            self.own(self.path)
            in_roots = folder_state(roots)
            pause = OpenPause(held)
            try:
                process = subprocess.Popen(
                    [self.command, '--defaults', self.defaults], env=dict(os.environ, HOME=self.home),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(process.wait)
                self.addCleanup(end_pid, process.pid)
                reached = pause.wait(process)
                if reached:
                    swap()
            finally:
                pause.close()
            out, err = process.communicate(timeout=20)
            self.assertTrue(reached, (what, err))
            self.assertEqual(process.returncode, status, (what, err))
            self.assertTrue((out if status == 0 else err).startswith(said), (what, out, err))
            self.assertEqual(err.count('\n'), 0 if status == 0 else 1, (what, err))
            with open(path) as file:
                self.assertEqual(file.read(), text, what)
            self.assertEqual(folder_state(roots), in_roots, what)
            for folder, folders, files in os.walk(self.home):
                for name in folders + files:
                    info = os.lstat(os.path.join(folder, name))
                    self.assertEqual((name, info.st_uid, info.st_gid), (name, NOBODY, NOBODY), what)
                    self.assertNotIn('.kevalo3d-', name, what)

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
                                       (['--frob'], 2, '', NAME + ": unknown argument '--frob'"),
                                       # --help does not pass over a mistake.
                                       (['--help', '--frob'], 2, '', NAME + ": unknown argument '--frob'"),
                                       (['--defaults'], 2, '', NAME + ': --defaults needs a file')):
            result = subprocess.run([self.command] + args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=dict(os.environ, HOME=self.home))
            self.assertEqual(result.returncode, status, args)
            self.assertTrue(result.stdout.startswith(out), (args, result.stdout))
            self.assertTrue(result.stderr.startswith(err), (args, result.stderr))
            self.assertFalse(os.path.lexists(self.path), args)

    def test_what_it_cannot_say_is_a_failure(self):
        """Standard output full or closed: one line on stderr and status 1,
        never 0 for words nobody saw."""
        full = NAME + ': cannot write to standard output: No space left on device\n'
        closed = NAME + ': cannot write to standard output: it is closed\n'
        # (what, the redirection, the line, whether the file is made).
        for args, redirect, err, made in ((['--help'], '>/dev/full', full, False),
                                          (['--version'], '>/dev/full', full, False),
                                          (['--help'], '>&-', closed, False),
                                          # Made, but the line saying so was lost.
                                          ([], '>/dev/full', full, True),
                                          ([], '>&-', closed, True)):
            if os.path.lexists(self.path):
                os.unlink(self.path)
            command = ' '.join([self.command, '--defaults', self.defaults] + args) + ' ' + redirect
            result = subprocess.run(['sh', '-c', command], stderr=subprocess.PIPE, text=True,
                                    env=dict(os.environ, HOME=self.home), timeout=20)
            self.assertEqual((result.returncode, result.stderr), (1, err), (args, redirect))
            self.assertEqual(os.path.exists(self.path), made, (args, redirect))
            if made:
                self.assertEqual(self.read(), SYSTEM_LIST, (args, redirect))


def folder_state(path):
    """What a folder holds, each file's identity, owner, mode and text; None without it."""
    if not os.path.isdir(path):
        return None
    state = {}
    for name in sorted(os.listdir(path)):
        info = os.lstat(os.path.join(path, name))
        text = None
        if stat.S_ISREG(info.st_mode):
            with open(os.path.join(path, name), 'rb') as file:
                text = file.read()
        state[name] = (info.st_ino, info.st_uid, info.st_gid, info.st_mode, text)
    return state


def suid_dumpable():
    with open('/proc/sys/fs/suid_dumpable') as file:
        return int(file.read())


class OpenPause:
    """Holds whoever opens `path` until released (fanotify's permission
    events, root only): the moment a run reaches that step, whatever its
    speed, for a user's swap to land there."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64,
                                            ctypes.c_int, ctypes.c_char_p]
        fan_class_content, fan_open_perm, fan_mark_add, at_fdcwd = 0x4, 0x10000, 0x1, -100
        self.fd = self.libc.fanotify_init(fan_class_content, os.O_RDONLY | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), 'fanotify_init')
        if self.libc.fanotify_mark(self.fd, fan_mark_add, fan_open_perm, at_fdcwd,
                                   os.fsencode(path)) != 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), 'fanotify_mark ' + path)
        self.held = None

    def wait(self, process, timeout=20):
        """Waits until `process` opens the file; False if it ended first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            if select.select([self.fd], [], [], 0.1)[0]:
                data = os.read(self.fd, 4096)
                self.held = struct.unpack('=IBBHQii', data[:24])[5]
                return True
        return False

    def close(self):
        """Lets the held open go on, and every later one."""
        fan_allow = 0x1
        if self.held is not None:
            os.write(self.fd, struct.pack('=iI', self.held, fan_allow))
            os.close(self.held)
            self.held = None
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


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
