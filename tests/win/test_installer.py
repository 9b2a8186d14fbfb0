"""The installer the Windows build makes (cpack's NSIS generator), and its
uninstaller, under Wine on an Xvfb of the test's own: what lands where in
the files and the registry, the saver it installs running as the unzipped
one does, and what is left once it is uninstalled."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from wine_harness import PREVIEW_HOST, WINDOWS_BUILD, WineDesk, finish, lit_fraction, saver_processes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import pe_file  # noqa: E402
from own_processes import running  # noqa: E402

VERSION = os.environ.get('KEVALO_VERSION', '')
SOURCE_DIR = os.environ.get('KEVALO_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
UNINSTALL_KEY = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KevaloScreensaver'
DESKTOP_KEY = r'HKCU\Control Panel\Desktop'
INSTALLED = r'C:\windows\system32\KevaloScreensaver.scr'
PROGRAM_FOLDER = r'C:\Program Files\KEVALO 3D Screensaver'
SESSION_MANAGER = r'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager'
# What the installer and the uninstaller return when Windows must restart to
# finish (Windows' ERROR_SUCCESS_REBOOT_REQUIRED), and when they refuse
# (NSIS's "aborted by the script").
RESTART_NEEDED = 3010
REFUSED = 2

desk = None
scratch = setup = zipped_saver = None
# What the fresh prefix's registry says of KEVALO before any install.
registry_before = None


def setUpModule():
    global desk, scratch, setup, zipped_saver, registry_before
    if not shutil.which('makensis'):
        raise unittest.SkipTest('makensis is not installed (apt-get install nsis)')
    scratch = tempfile.mkdtemp(prefix='kevalo-installer-')
    subprocess.run(['cpack', '-G', 'NSIS;ZIP', '-B', scratch], cwd=WINDOWS_BUILD, check=True,
                   stdout=subprocess.DEVNULL)
    setup = os.path.join(scratch, 'KevaloScreensaver-%s-win64-setup.exe' % VERSION)
    name = 'KevaloScreensaver-%s-win64' % VERSION
    with zipfile.ZipFile(os.path.join(scratch, name + '.zip')) as archive:
        zipped_saver = archive.read(name + '/KevaloScreensaver.scr')
    desk = WineDesk('1280x800')
    # One server and one set of Wine's own services for the whole module,
    # started with no pipe of ours: each command then starts in a moment,
    # and none waits for services that hold its output open.
    subprocess.run(['wineserver', '-p'], env=desk.env, check=True, timeout=30)
    subprocess.run(['wine', 'cmd', '/c', 'exit'], env=desk.env, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    registry_before = registry_lines_naming_kevalo()


def tearDownModule():
    desk.close()
    shutil.rmtree(scratch, ignore_errors=True)


def unix_path(windows_path):
    """Where a C: path of the prefix is on this machine."""
    drive, rest = windows_path.split(':\\', 1)
    assert drive.upper() == 'C', windows_path
    return os.path.join(desk.prefix, 'drive_c', *rest.split('\\'))


def reg_value(key, name):
    """A value of the prefix's registry as text, or None without it."""
    result = desk.run('reg', 'query', key, '/v', name)
    if result.returncode != 0:
        return None
    match = re.search(r'^\s+%s\s+REG_\w+\s+(.*?)\s*$' % re.escape(name), result.stdout, re.M)
    return match.group(1) if match else ''


def set_current_saver(value, kind='REG_SZ'):
    """SCRNSAVE.EXE as the screen saver settings leave it; None: no saver."""
    if value is None:
        desk.run('reg', 'delete', DESKTOP_KEY, '/v', 'SCRNSAVE.EXE', '/f')
    else:
        result = desk.run('reg', 'add', DESKTOP_KEY, '/v', 'SCRNSAVE.EXE', '/t', kind, '/d', value, '/f')
        assert result.returncode == 0, result.stderr


def windows_path(path):
    return 'Z:' + path.replace('/', '\\') if path.startswith('/') else path


def run_for_status(program, *args):
    """Runs a program with its arguments as typed at a command prompt (the
    rest of the line after /D= or _?= is the folder, spaces and all, where
    Wine would quote an argument with a space) and returns its exit code in
    full, as a batch file of the prefix's own cmd reads it: Wine hands a
    Unix parent only the low eight bits, and 3010 would read as 194."""
    batch = os.path.join(scratch, 'status.bat')
    with open(batch, 'w', newline='\r\n') as text:
        text.write('@echo off\n"%s" %s\necho status %%ERRORLEVEL%%\n'
                   % (windows_path(program), ' '.join(args)))
    result = desk.run('cmd', '/c', windows_path(batch), timeout=120)
    match = re.search(r'^status (-?\d+)\s*$', result.stdout, re.M)
    assert match, (result.stdout, result.stderr)
    return int(match.group(1))


def install(*options, program=None, status=0):
    code = run_for_status(program or setup, '/S', *options)
    assert code == status, code


def installer_of_version(version):
    """The installer this build makes, as cpack makes it for another version
    number: one cpack run, with no second build of the saver."""
    folder = os.path.join(scratch, 'version-' + version)
    if not os.path.isdir(folder):
        subprocess.run(['cpack', '-G', 'NSIS', '-B', folder, '-R', version], cwd=WINDOWS_BUILD,
                       check=True, stdout=subprocess.DEVNULL)
    found = glob.glob(os.path.join(folder, '*-setup.exe'))
    assert len(found) == 1, found
    return found[0]


def neighbour_versions():
    """A version number just before this one and one just after."""
    major, minor, patch = (int(part) for part in VERSION.split('.'))
    older = (major, minor, patch - 1) if patch else (major, minor - 1, 99) if minor else (major - 1, 99, 99)
    return '%d.%d.%d' % older, '%d.%d.%d' % (major, minor, patch + 1)


def uninstall():
    """Runs the uninstaller Apps & features names, silently. Its process
    ends at once, leaving the work to a copy of itself in TEMP
    (~nsuN.tmp\\Un.exe, which Windows deletes at its next start): this waits
    for that copy to end."""
    command = reg_value(UNINSTALL_KEY, 'QuietUninstallString')
    assert command is not None, 'no uninstaller registered'
    program = re.match(r'"([^"]+)" /S$', command)
    assert program, command
    result = desk.run(program.group(1), '/S', timeout=120)
    assert result.returncode == 0, result.stderr
    deadline = time.monotonic() + 60
    while running(lambda args: args[:1] != [] and re.search(r'\\~nsu\w*\.tmp\\', args[0])):
        assert time.monotonic() < deadline, 'the uninstaller did not end'
        time.sleep(0.1)


def uninstall_here(status):
    """Runs the uninstaller as a deployment tool does to read its status
    (NSIS's own way: a copy of it, told where the installation is with _?=),
    and returns once it has ended. The copy is not in use when the folder
    goes."""
    folder = reg_value(UNINSTALL_KEY, 'InstallLocation')
    copy = os.path.join(scratch, 'Un.exe')
    shutil.copyfile(unix_path(folder + '\\Uninstall.exe'), copy)
    code = run_for_status(copy, '/S', '_?=' + folder)
    os.remove(copy)
    assert code == status, code


def pending_renames():
    """What Windows is to do with the saver's files at its next start, as
    (from, to) pairs: to is empty for a deletion, and starts with ! when
    it replaces a file. (The uninstaller leaves its copy in TEMP there
    too: not counted.)"""
    exported = os.path.join(scratch, 'session.reg')
    result = desk.run('regedit', '/E', 'Z:' + exported.replace('/', '\\'), SESSION_MANAGER,
                      timeout=60)
    assert result.returncode == 0, result.stderr
    with open(exported, 'rb') as text:
        exported_text = text.read().decode('utf-16')
    os.remove(exported)
    match = re.search(r'^"PendingFileRenameOperations"=hex\(7\):((?:[0-9a-f,\s]|\\\r?\n)*)',
                      exported_text, re.M)
    if not match:
        return []
    data = bytes(int(byte, 16) for byte in re.findall(r'[0-9a-f]{2}', match.group(1)))
    names = data.decode('utf-16-le').split('\0')
    while names and names[-1] == '':
        names.pop()
    if len(names) % 2:
        names.append('')
    pairs = [(plain(names[i]), names[i + 1][:1] + plain(names[i + 1][1:]) if names[i + 1][:1] == '!'
              else plain(names[i + 1])) for i in range(0, len(names), 2)]
    return [pair for pair in pairs if 'kevaloscreensaver' in (pair[0] + pair[1]).lower()]


def plain(nt_path):
    """A path as the file functions take it, from the NT form the list holds."""
    return nt_path[4:] if nt_path.startswith('\\??\\') else nt_path


def restart_windows():
    """What Windows does at its start with the files left to it, which
    wineboot does as Windows would."""
    result = desk.run('wineboot', '-r', timeout=120)
    assert result.returncode == 0, result.stderr


def leave_nothing_installed():
    """A test's last cleanup: whatever failed, the next starts from none."""
    if reg_value(UNINSTALL_KEY, 'DisplayName') is not None:
        uninstall()


def installed_bytes():
    with open(unix_path(INSTALLED), 'rb') as saver:
        return saver.read()


def files_named_kevalo():
    found = []
    for folder, dirs, files in os.walk(os.path.join(desk.prefix, 'drive_c')):
        found += [os.path.join(folder, name) for name in dirs + files if 'kevalo' in name.lower()]
    return found


def registry_lines_naming_kevalo():
    """Every line of the prefix's whole registry, as regedit exports it,
    that names KEVALO, the prefix's own folder aside."""
    exported = os.path.join(scratch, 'registry.reg')
    result = desk.run('regedit', '/E', 'Z:' + exported.replace('/', '\\'), timeout=120)
    assert result.returncode == 0, result.stderr
    with open(exported, 'rb') as text:
        lines = text.read().decode('utf-16').splitlines()
    os.remove(exported)
    prefix = os.path.basename(desk.prefix).lower()
    return sorted(line for line in lines if 'kevalo' in line.lower() and prefix not in line.lower())


def company_name():
    with open(os.path.join(SOURCE_DIR, 'resources', 'kevalo.rc')) as rc:
        return re.search(r'"CompanyName", "([^"]*)"', rc.read()).group(1)


class Install(unittest.TestCase):
    def test_silent_install_puts_the_stripped_saver_in_system32_and_lists_it(self):
        theirs = r'C:\windows\system32\scrnsave.scr'
        set_current_saver(theirs)
        install()
        self.addCleanup(uninstall)
        installed = unix_path(INSTALLED)
        with open(installed, 'rb') as saver:
            self.assertTrue(saver.read() == zipped_saver, 'not the saver the zip carries')
        machine, _, symbols = pe_file.read_headers(installed)
        self.assertEqual((machine, symbols), (pe_file.AMD64, 0))
        self.assertEqual(pe_file.debug_sections(installed), [])
        # Its entry in Apps & features.
        self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayName'), 'KEVALO 3D Screensaver')
        self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayVersion'), VERSION)
        self.assertEqual(reg_value(UNINSTALL_KEY, 'Publisher'), company_name())
        icon = reg_value(UNINSTALL_KEY, 'DisplayIcon')
        self.assertTrue(icon.endswith(',0'), icon)
        self.assertTrue(os.path.isfile(unix_path(icon[:-2])), icon)
        uninstaller = re.match(r'"([^"]+)"$', reg_value(UNINSTALL_KEY, 'UninstallString'))
        self.assertTrue(os.path.isfile(unix_path(uninstaller.group(1))))
        self.assertEqual(reg_value(UNINSTALL_KEY, 'QuietUninstallString'),
                         '"%s" /S' % uninstaller.group(1))
        # Not asked to, it leaves the user's screen saver as it was.
        self.assertEqual(reg_value(DESKTOP_KEY, 'SCRNSAVE.EXE'), theirs)

    def test_current_makes_it_the_screen_saver(self):
        set_current_saver(None)
        install('/CURRENT')
        self.addCleanup(uninstall)
        self.assertEqual(reg_value(DESKTOP_KEY, 'SCRNSAVE.EXE').lower(), INSTALLED.lower())

    def test_the_wizard_installs_it_and_makes_it_the_screen_saver_by_default(self):
        set_current_saver(None)
        process = desk.start(setup)
        self.addCleanup(finish, process)
        deadline = time.monotonic() + 30
        while not [w for w in desk.windows() if w[1] and w[1].startswith('KEVALO 3D Screensaver Setup')]:
            self.assertLess(time.monotonic(), deadline, 'the installer showed no window')
            time.sleep(0.2)
        # Return takes each page's default: Next, I Agree, Install, Finish.
        # One a second, so that a key sent before a page is ready, or while
        # the files go in, only costs another.
        deadline = time.monotonic() + 60
        while process.poll() is None:
            self.assertLess(time.monotonic(), deadline, 'the installer did not finish')
            desk.xdotool('key', 'Return')
            time.sleep(1)
        self.assertEqual(process.returncode, 0)
        self.addCleanup(uninstall)
        self.assertTrue(os.path.isfile(unix_path(INSTALLED)))
        self.assertEqual(reg_value(DESKTOP_KEY, 'SCRNSAVE.EXE').lower(), INSTALLED.lower())

    def test_installed_saver_runs_full_screen_and_shows_its_about_box(self):
        install()
        self.addCleanup(uninstall)
        desk.xdotool('mousemove', '640', '400')
        process = desk.start(INSTALLED, '/s')
        self.addCleanup(finish, process)
        saver = desk.wait_for_window('Screen Saver')
        self.assertEqual({w[0]: w for w in desk.windows()}[saver][2:4], desk.size)
        surface = desk.wait_for_window(size=desk.size)
        time.sleep(1)
        _, _, rgb = desk.screenshot(surface)
        self.assertGreater(lit_fraction(rgb), 0.02)
        desk.xdotool('key', 'a')
        self.assertEqual(process.wait(10), 0)

        process = desk.start(INSTALLED, '/c')
        self.addCleanup(finish, process)
        deadline = time.monotonic() + 15
        while not [w for w in desk.windows() if w[1] is None and not w[4] and w[2] > 200 and w[3] > 100]:
            self.assertLess(time.monotonic(), deadline, 'the about box did not open')
            time.sleep(0.2)
        time.sleep(0.5)
        desk.xdotool('key', 'Return')
        self.assertEqual(process.wait(10), 1, 'the box returns IDOK')
        deadline = time.monotonic() + 5
        while saver_processes() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(saver_processes(), [])


class InUse(unittest.TestCase):
    """A saver that runs (a preview in the settings, or on screen) holds its
    file: what the installer and the uninstaller cannot replace or remove
    then, Windows does at its next start, and both say so."""

    def start_saver(self, how):
        if how == 'preview':
            host = subprocess.Popen(['wine', PREVIEW_HOST, INSTALLED], env=desk.env,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True, bufsize=1)
            self.addCleanup(finish, host)
            self.assertTrue(host.stdout.readline().strip().isdigit())
            desk.wait_for_window(size=(320, 240))
        else:
            desk.xdotool('mousemove', '640', '400')
            host = desk.start(INSTALLED, '/s')
            self.addCleanup(finish, host)
            desk.wait_for_window('Screen Saver')
        self.assertTrue(saver_processes())
        return host

    def stop_saver(self, host):
        finish(host)
        deadline = time.monotonic() + 10
        while saver_processes():
            self.assertLess(time.monotonic(), deadline, 'the saver did not end')
            time.sleep(0.1)

    def test_replaced_and_removed_at_the_next_restart_and_said_so(self):
        # An earlier build of the saver, told apart by bytes after its image.
        earlier = zipped_saver + b'an earlier build'
        self.addCleanup(leave_nothing_installed)
        for how in ('preview', 'full screen'):
            with self.subTest(how):
                install()
                with open(unix_path(INSTALLED), 'wb') as saver:
                    saver.write(earlier)
                host = self.start_saver(how)
                install(status=RESTART_NEEDED)
                self.assertEqual(installed_bytes(), earlier, 'replaced while it ran?')
                self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayVersion'), VERSION)
                pending = [(source, target) for source, target in pending_renames()
                           if target.lower().endswith('\\kevaloscreensaver.scr')]
                self.assertEqual(len(pending), 1, pending_renames())
                self.assertTrue(pending[0][1].startswith('!'), pending)
                self.stop_saver(host)
                restart_windows()
                self.assertEqual(installed_bytes(), zipped_saver)
                self.assertEqual(pending_renames(), [])

                host = self.start_saver(how)
                uninstall_here(RESTART_NEEDED)
                self.assertIsNone(reg_value(UNINSTALL_KEY, 'DisplayName'))
                self.assertTrue(os.path.exists(unix_path(INSTALLED)))
                self.assertIn(INSTALLED.lower(),
                              [source.lower() for source, target in pending_renames() if not target])
                self.stop_saver(host)
                restart_windows()
                self.assertFalse(os.path.exists(unix_path(INSTALLED)))
                self.assertEqual(pending_renames(), [])
        self.assertEqual(files_named_kevalo(), [])

    def test_a_saver_not_running_is_replaced_at_once(self):
        self.addCleanup(leave_nothing_installed)
        install()
        with open(unix_path(INSTALLED), 'wb') as saver:
            saver.write(zipped_saver + b'an earlier build')
        install()
        self.assertEqual(installed_bytes(), zipped_saver)
        self.assertEqual(pending_renames(), [])


class OverAnEarlierInstall(unittest.TestCase):
    def test_the_first_folder_is_kept_and_one_named_anew_replaces_it(self):
        first, second = r'C:\Other', r'C:\Somewhere Else'
        # (options of the second install, the folder it then uses)
        cases = [([], first), (['/D=' + second], second)]
        self.addCleanup(leave_nothing_installed)
        for options, folder in cases:
            with self.subTest(options):
                install('/D=' + first)
                install(*options)
                self.assertEqual(reg_value(UNINSTALL_KEY, 'InstallLocation'), folder)
                for path in (first, second, PROGRAM_FOLDER):
                    self.assertEqual(os.path.exists(unix_path(path)), path == folder, path)
                uninstall()
                self.assertEqual(files_named_kevalo(), [])
                for path in (first, second, PROGRAM_FOLDER):
                    self.assertFalse(os.path.exists(unix_path(path)), path)

    def test_an_older_installer_changes_nothing_the_same_reinstalls_a_newer_upgrades(self):
        older, newer = neighbour_versions()
        older_setup, newer_setup = installer_of_version(older), installer_of_version(newer)
        self.addCleanup(leave_nothing_installed)
        install()
        before = registry_lines_naming_kevalo(), installed_bytes()
        install(program=older_setup, status=REFUSED)
        self.assertEqual((registry_lines_naming_kevalo(), installed_bytes()), before)
        install()
        self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayVersion'), VERSION)
        install(program=newer_setup)
        self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayVersion'), newer)
        install(status=REFUSED)
        self.assertEqual(reg_value(UNINSTALL_KEY, 'DisplayVersion'), newer)


class Uninstall(unittest.TestCase):
    def test_leaves_nothing_of_ours_and_clears_the_screen_saver_only_if_still_ours(self):
        # The same saver unzipped elsewhere, chosen there with right-click, Install.
        unzipped = r'C:\users\Public\unzipped\KevaloScreensaver.scr'
        os.makedirs(os.path.dirname(unix_path(unzipped)))
        with open(unix_path(unzipped), 'wb') as copy:
            copy.write(zipped_saver)
        cases = [
            (INSTALLED, 'REG_SZ', None),
            (INSTALLED.upper(), 'REG_SZ', None),
            (r'%SystemRoot%\System32\KevaloScreensaver.scr', 'REG_EXPAND_SZ', None),
            (unzipped, 'REG_SZ', unzipped),
            (r'C:\windows\system32\scrnsave.scr', 'REG_SZ', r'C:\windows\system32\scrnsave.scr'),
            (None, None, None),
        ]
        for value, kind, left in cases:
            install()
            set_current_saver(value, kind)
            uninstall()
            self.assertEqual(reg_value(DESKTOP_KEY, 'SCRNSAVE.EXE'), left, value)
            self.assertIsNone(reg_value(UNINSTALL_KEY, 'DisplayName'), value)
            self.assertFalse(os.path.exists(unix_path(INSTALLED)), value)
        shutil.rmtree(os.path.dirname(unix_path(unzipped)))
        set_current_saver(None)
        self.assertEqual(files_named_kevalo(), [])
        self.assertFalse(os.path.exists(unix_path(r'C:\Program Files\KEVALO 3D Screensaver')))
        self.assertEqual(registry_lines_naming_kevalo(), registry_before)


if __name__ == '__main__':
    unittest.main()
