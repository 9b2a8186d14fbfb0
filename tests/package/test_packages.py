"""The packages users download: the Debian package and the Windows zip."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import pe_file  # noqa: E402

BUILD_DIR = os.environ['KEVALO_BUILD_DIR']
SOURCE_DIR = os.environ['KEVALO_SOURCE_DIR']
WINDOWS_BUILD = os.environ.get('KEVALO_WINDOWS_BUILD', '')
VERSION = os.environ['KEVALO_VERSION']


def make_package(build_dir, generator):
    """Runs cpack in `build_dir` into a scratch folder; returns the file."""
    out = tempfile.mkdtemp(prefix='kevalo-package-')
    subprocess.run(['cpack', '-G', generator, '-B', out], cwd=build_dir, check=True,
                   stdout=subprocess.DEVNULL)
    made = [name for name in os.listdir(out) if os.path.isfile(os.path.join(out, name))]
    assert len(made) == 1, made
    return out, os.path.join(out, made[0])


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out, cls.deb = make_package(BUILD_DIR, 'DEB')
        cls.tree = os.path.join(cls.out, 'tree')
        subprocess.run(['dpkg-deb', '-x', cls.deb, cls.tree], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return subprocess.run(['dpkg-deb', '-f', self.deb, name], stdout=subprocess.PIPE, text=True,
                              check=True).stdout.strip()

    def test_name_fields_and_dependencies(self):
        arch = subprocess.run(['dpkg', '--print-architecture'], stdout=subprocess.PIPE, text=True,
                              check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), 'kevalo3d_%s_%s.deb' % (VERSION, arch))
        self.assertEqual(self.field('Package'), 'kevalo3d')
        self.assertEqual(self.field('Version'), VERSION)
        self.assertEqual(self.field('Suggests'), 'xscreensaver')
        # Worked out from the shared libraries the program links.
        depends = self.field('Depends')
        for library in ('libc6', 'libx11-6', 'libpng16-16', 'libegl1'):
            self.assertIn(library, depends)

    def test_files_the_binary_once_stripped_and_the_docs_compressed(self):
        found = set()
        for folder, _, files in os.walk(self.tree):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), self.tree))
        self.assertEqual(found, {
            'usr/libexec/xscreensaver/kevalo3d', 'usr/bin/kevalo3d',
            'usr/bin/kevalo3d-xscreensaver-add', 'usr/bin/kevalo3d-idle',
            'usr/lib/systemd/user/kevalo3d-idle.service',
            'usr/share/man/man1/kevalo3d-idle.1.gz',
            'usr/share/xscreensaver/config/kevalo3d.xml',
            'usr/share/applications/screensavers/kevalo3d.desktop',
            'usr/share/man/man6/kevalo3d.6x.gz', 'usr/share/man/man1/kevalo3d-xscreensaver-add.1.gz',
            'usr/share/doc/kevalo3d/copyright', 'usr/share/doc/kevalo3d/changelog.gz'})
        link = os.path.join(self.tree, 'usr/bin/kevalo3d')
        self.assertEqual(os.readlink(link), '../libexec/xscreensaver/kevalo3d')
        for binary in ('usr/libexec/xscreensaver/kevalo3d', 'usr/bin/kevalo3d-xscreensaver-add',
                       'usr/bin/kevalo3d-idle'):
            description = subprocess.run(['file', '-b', os.path.join(self.tree, binary)],
                                         stdout=subprocess.PIPE, text=True).stdout
            self.assertIn(', stripped', description, binary)
        for page, head in (('man6/kevalo3d.6x.gz', '.TH kevalo3d 6x'),
                           ('man1/kevalo3d-xscreensaver-add.1.gz', '.TH kevalo3d-xscreensaver-add 1'),
                           ('man1/kevalo3d-idle.1.gz', '.TH kevalo3d-idle 1')):
            with gzip.open(os.path.join(self.tree, 'usr/share/man', page), 'rt') as text:
                self.assertTrue(text.read().startswith(head), page)
        # The command that adds us to a user's XScreenSaver list runs as shipped.
        helped = subprocess.run([os.path.join(self.tree, 'usr/bin/kevalo3d-xscreensaver-add'), '--help'],
                                stdout=subprocess.PIPE, text=True)
        self.assertEqual(helped.returncode, 0)
        self.assertIn('~/.xscreensaver', helped.stdout)
        with gzip.open(os.path.join(self.tree, 'usr/share/doc/kevalo3d/changelog.gz'), 'rt') as log:
            self.assertTrue(log.read().startswith('kevalo3d (%s) ' % VERSION))
        with open(os.path.join(self.tree, 'usr/share/doc/kevalo3d/copyright')) as copyright_file:
            self.assertTrue(copyright_file.read().startswith(
                'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'))
        with open(os.path.join(self.tree, 'usr/share/applications/screensavers/kevalo3d.desktop')) as theme:
            self.assertIn('Exec=/usr/libexec/xscreensaver/kevalo3d --root\n', theme.read())

    @unittest.skipUnless(shutil.which('lintian'), 'lintian is not installed')
    def test_lintian_even_pedantic_finds_nothing_to_act_on(self):
        # Every tag lintian has, the info and pedantic ones too: among them
        # each program's hardening (bound at start, the checked functions)
        # and the compiler's .comment that Debian's strip drops.
        result = subprocess.run(['lintian', '--pedantic', '--display-info', '--display-experimental',
                                 '--tag-display-limit', '0', self.deb],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r'[EWIPXO]: ', line)]
        self.assertEqual([tag for tag in tags if 'hardening' in tag], [])
        # GCC builds a short string in place from two overlapping pieces,
        # and lintian reads neighbouring pieces as one word; a word that no
        # source file holds is such a seam, not a misspelling of ours.
        self.assertEqual([tag for tag in tags if not is_seam_of_pieces(tag)], [])
        self.assertEqual(result.returncode, 0, result.stderr)


def is_seam_of_pieces(tag):
    found = re.search(r' spelling-error-in-binary (\S+) ', tag)
    if not found:
        return False
    word = re.compile(r'\b%s\b' % re.escape(found.group(1)), re.IGNORECASE)
    for folder in ('host', 'render', 'scene', 'resources'):
        for top, _, files in os.walk(os.path.join(SOURCE_DIR, folder)):
            for name in files:
                if name.endswith(('.cpp', '.h', '.c', '.in', '.rc', '.xml')):
                    with open(os.path.join(top, name), errors='replace') as text:
                        if word.search(text.read()):
                            return False
    return True


def is_string_one(saver, name):
    """Whether `name` is string 1 of the saver's string table, the name the
    display settings list it by: block 1 of the table holds strings 0 to 15,
    each a UTF-16 length and its text, and only string 1 is set."""
    text = name.encode('utf-16-le')
    return (bytes(2) + len(name).to_bytes(2, 'little') + text + bytes(28)) in saver


def lines_end_in_crlf(text):
    return text.endswith(b'\r\n') and text.count(b'\n') == text.count(b'\r\n')


@unittest.skipUnless(WINDOWS_BUILD, 'no Windows build to package')
class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out, cls.path = make_package(WINDOWS_BUILD, 'ZIP')
        cls.folder = 'KevaloScreensaver-%s-win64' % VERSION
        with zipfile.ZipFile(cls.path) as archive:
            cls.names = sorted(name for name in archive.namelist() if not name.endswith('/'))
            cls.files = {name: archive.read(name) for name in cls.names}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_unpacks_into_its_own_folder_and_names_the_saver_as_listed(self):
        folder = self.folder
        self.assertEqual(os.path.basename(self.path), folder + '.zip')
        # One folder, not three files loose in wherever the user unzips.
        self.assertEqual(self.names, [folder + '/KevaloScreensaver.scr', folder + '/LICENSE.txt',
                                      folder + '/README.txt'])
        readme = self.files[folder + '/README.txt'].decode()
        saver = self.files[folder + '/KevaloScreensaver.scr']
        self.assertTrue(readme.startswith('KEVALO 3D Screensaver %s for Windows\r\n' % VERSION))
        self.assertIn(folder, readme)
        named = re.search(r'pick\s+"([^"]+)"\s+in the screen saver settings', readme)
        self.assertIsNotNone(named, readme)
        self.assertTrue(is_string_one(saver, named.group(1)), named.group(1))
        # The version block's strings carry the version, in UTF-16.
        self.assertIn(('FileVersion\0' + VERSION).encode('utf-16-le'), saver.replace(b'\0\0\0', b'\0'))

    def test_text_reads_on_windows_and_says_how_to_install_and_uninstall(self):
        for name in ('LICENSE.txt', 'README.txt'):
            self.assertTrue(lines_end_in_crlf(self.files[self.folder + '/' + name]), name)
        self.assertTrue(self.files[self.folder + '/LICENSE.txt'].startswith(b'MIT License\r\n'))
        readme = ' '.join(self.files[self.folder + '/README.txt'].decode().split())
        for words in ('64-bit Windows', 'choose Install', 'keep the folder where it is',
                      r'copy KevaloScreensaver.scr to C:\Windows\System32', 'administrator rights',
                      'To uninstall', 'win64-setup.exe', '/S', '/CURRENT', 'LICENSE.txt'):
            self.assertIn(words, readme)

    def test_carries_a_stripped_saver_and_leaves_the_build_its_own(self):
        path = os.path.join(self.out, 'KevaloScreensaver.scr')
        with open(path, 'wb') as saver:
            saver.write(self.files[self.folder + '/KevaloScreensaver.scr'])
        machine, _, symbols = pe_file.read_headers(path)
        self.assertEqual(machine, pe_file.AMD64)
        self.assertEqual(pe_file.debug_sections(path), [])
        self.assertEqual(symbols, 0)
        # Packed in Release whatever the build's own type, so without the
        # checks of a debug build: no assertion names its source file.
        self.assertFalse(b'orbit_rings.cpp' in self.files[self.folder + '/KevaloScreensaver.scr'])
        # A build without a type is RelWithDebInfo.
        built = os.path.join(WINDOWS_BUILD, 'KevaloScreensaver.scr')
        build_type = read_cache(WINDOWS_BUILD, 'CMAKE_BUILD_TYPE') or 'RelWithDebInfo'
        if build_type in ('Debug', 'RelWithDebInfo'):
            self.assertNotEqual(pe_file.debug_sections(built), [], 'the developers lost their debug build')


@unittest.skipUnless(WINDOWS_BUILD, 'no Windows build to package')
@unittest.skipUnless(shutil.which('makensis'), 'makensis is not installed (apt-get install nsis)')
class WindowsInstaller(unittest.TestCase):
    def test_is_a_64_bit_program_named_for_the_version(self):
        out, path = make_package(WINDOWS_BUILD, 'NSIS')
        self.addCleanup(shutil.rmtree, out, True)
        self.assertEqual(os.path.basename(path), 'KevaloScreensaver-%s-win64-setup.exe' % VERSION)
        self.assertEqual(pe_file.read_headers(path)[0], pe_file.AMD64)
        # Its own version block, as Windows shows it in the file's properties.
        with open(path, 'rb') as setup:
            self.assertTrue(('ProductVersion\0' + VERSION + '\0').encode('utf-16-le') in setup.read())


def read_cache(build_dir, name):
    with open(os.path.join(build_dir, 'CMakeCache.txt')) as cache:
        for line in cache:
            if line.startswith(name + ':'):
                return line.split('=', 1)[1].strip()
    return ''


if __name__ == '__main__':
    unittest.main()
