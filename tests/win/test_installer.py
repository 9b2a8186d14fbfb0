"""The installer the Windows build makes (cpack's NSIS generator), and its
uninstaller, under Wine on an Xvfb of the test's own: what lands where in
the files and the registry, the saver it installs running as the unzipped
one does, and what is left once it is uninstalled."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from wine_harness import WINDOWS_BUILD, WineDesk, finish, lit_fraction, saver_processes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import pe_file  # noqa: E402
from own_processes import running  # noqa: E402

VERSION = os.environ.get('KEVALO_VERSION', '')
SOURCE_DIR = os.environ.get('KEVALO_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
UNINSTALL_KEY = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KevaloScreensaver'
DESKTOP_KEY = r'HKCU\Control Panel\Desktop'
INSTALLED = r'C:\windows\system32\KevaloScreensaver.scr'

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


def install(*options):
    result = desk.run(setup, '/S', *options, timeout=120)
    assert result.returncode == 0, result.stderr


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
