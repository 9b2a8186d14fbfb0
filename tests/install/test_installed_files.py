"""What `cmake --install` puts where, and the .xml and manual page kept in
step with the options kevalo3d takes."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

KEVALO3D = os.environ['KEVALO3D']
BUILD_DIR = os.environ['KEVALO_BUILD_DIR']
SOURCE_DIR = os.environ['KEVALO_SOURCE_DIR']


def help_options():
    text = subprocess.run([KEVALO3D, '--help'], stdout=subprocess.PIPE, text=True, check=True).stdout
    return set(re.findall(r'--([a-z][a-z0-9-]*)', text)), text


# Each manual page of ours and what its SEE ALSO names at least: the saver's
# page leads to every other page of the package and to the settings tool.
PAGES = {
    'kevalo3d.6x': ['kevalo3d-idle(1)', 'kevalo3d-xscreensaver-add(1)', 'xscreensaver-settings(1)'],
    'kevalo3d-idle.1': ['kevalo3d(6x)'],
    'kevalo3d-xscreensaver-add.1': ['kevalo3d(6x)', 'xscreensaver-settings(1)'],
}


def page_sections(path):
    """The page as groff lays it out in plain text, wide and unhyphenated:
    each section's heading and its text in one line."""
    text = subprocess.run(['groff', '-k', '-t', '-man', '-Tutf8', '-P-cbou', '-rLL=300n', '-rHY=0',
                           path], stdout=subprocess.PIPE, text=True, check=True).stdout
    lines = text.rstrip().splitlines()[:-1]  # without the footer
    sections = {}
    heading = None
    for line in lines:
        if re.match(r'[A-Z][A-Z ]+$', line):
            heading = line
            sections[heading] = ''
        elif heading:
            sections[heading] += ' ' + line.strip()
    return {name: ' '.join(body.split()) for name, body in sections.items()}


class InstalledFiles(unittest.TestCase):
    def test_install_puts_each_file_where_xscreensaver_looks(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            hack = os.path.join(prefix, 'libexec/xscreensaver/kevalo3d')
            self.assertTrue(os.access(hack, os.X_OK))
            # Once: the copy on PATH is a relative link to the hack.
            self.assertEqual(os.readlink(os.path.join(prefix, 'bin/kevalo3d')),
                             '../libexec/xscreensaver/kevalo3d')
            theme = os.path.join(prefix, 'share/applications/screensavers/kevalo3d.desktop')
            xml = os.path.join(prefix, 'share/xscreensaver/config/kevalo3d.xml')
            page = os.path.join(prefix, 'share/man/man6/kevalo3d.6x.gz')
            for path in (theme, xml, page, os.path.join(prefix, 'share/doc/kevalo3d/copyright')):
                self.assertTrue(os.path.isfile(path), path)
            for program in ('bin/kevalo3d', 'bin/kevalo3d-xscreensaver-add'):
                installed = subprocess.run([os.path.join(prefix, program), '--help'],
                                           stdout=subprocess.PIPE, text=True)
                self.assertEqual(installed.returncode, 0, program)

            # The theme file is what mate-screensaver lists, naming the hack
            # where this prefix put it; each file passes its format's checker.
            with open(theme) as text:
                entries = dict(line.split('=', 1) for line in text.read().splitlines() if '=' in line)
            self.assertEqual(entries['Name'], 'KEVALO 3D')
            self.assertEqual(entries['Type'], 'Application')
            self.assertEqual(entries['Categories'], 'Screensaver;')
            self.assertEqual(entries['TryExec'], hack)
            self.assertEqual(entries['Exec'], hack + ' --root')
            self.assertTrue(entries['Comment'])
            validated = subprocess.run(['desktop-file-validate', theme], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
            self.assertEqual(validated.returncode, 0, validated.stdout)
            # Only the hint the installed hacks' theme files also get.
            for line in validated.stdout.splitlines():
                self.assertIn('hint: value "Screensaver;" for key "Categories"', line)
            checked = subprocess.run(['xmllint', '--noout', xml], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
            self.assertEqual((checked.returncode, checked.stdout), (0, ''))
            for each in (page, os.path.join(prefix, 'share/man/man1/kevalo3d-xscreensaver-add.1.gz')):
                formatted = subprocess.run('zcat %s | groff -ww -man -Tutf8 -z' % each, shell=True,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertEqual((formatted.returncode, formatted.stdout), (0, ''), each)

    def test_the_idle_watcher_its_user_unit_and_its_page(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            idle = os.path.join(prefix, 'bin/kevalo3d-idle')
            helped = subprocess.run([idle, '--help'], stdout=subprocess.PIPE, text=True)
            self.assertEqual(helped.returncode, 0)
            # Installed for every user, turned on for none: no link of the
            # unit into a target anywhere in the tree.
            unit_path = os.path.join(prefix, 'lib/systemd/user/kevalo3d-idle.service')
            with open(unit_path) as text:
                unit = text.read()
            self.assertIn('\nExecStart=%s\n' % idle, unit)
            self.assertIn('\n[Install]\nWantedBy=graphical-session.target\n', unit)
            # A watcher whose compositor went away (status 1) is started
            # again, within a limit of its own: systemd's default one is never
            # reached at a restart's pace, and a session without idle
            # notification would be tried for ever.
            self.assertIn('\nRestart=on-failure\n', unit.split('[Service]')[1])
            for key in ('StartLimitIntervalSec', 'StartLimitBurst'):
                self.assertRegex(unit.split('[Service]')[0], r'\n%s=[1-9]' % key)
            if shutil.which('systemd-analyze'):
                # Warns on stderr, with status 0, of a key it does not know.
                with tempfile.TemporaryDirectory() as runtime:
                    verified = subprocess.run(
                        ['systemd-analyze', '--user', 'verify', '--man=no', unit_path],
                        env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True)
                self.assertEqual((verified.returncode, verified.stdout), (0, ''))
            links = [os.path.join(folder, name) for folder, dirs, files in os.walk(prefix)
                     for name in files + dirs if name.endswith('.wants')]
            self.assertEqual(links, [])
            page = os.path.join(prefix, 'share/man/man1/kevalo3d-idle.1.gz')
            formatted = subprocess.run('zcat %s | groff -ww -man -Tutf8 -z' % page, shell=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual((formatted.returncode, formatted.stdout), (0, ''))
        # The page's OPTIONS name every option of --help and no other.
        with open(os.path.join(SOURCE_DIR, 'resources/kevalo3d-idle.1')) as source:
            options = source.read().split('.SH OPTIONS')[1].split('.SH ')[0]
        documented = set(re.findall(r'\\-\\-([a-z](?:[a-z]|\\-)*[a-z])', options))
        documented = {name.replace('\\-', '-') for name in documented}
        self.assertEqual(documented, set(re.findall(r'--([a-z][a-z-]*)', helped.stdout)))

    def test_xml_follows_the_installed_hacks_schema_and_our_options(self):
        options, text = help_options()
        root = ElementTree.parse(os.path.join(SOURCE_DIR, 'resources/kevalo3d.xml')).getroot()
        self.assertEqual(root.tag, 'screensaver')
        self.assertEqual(root.get('name'), 'kevalo3d')
        self.assertEqual(root.get('_label'), 'KEVALO 3D')
        self.assertEqual(root.get('gl'), 'yes')
        self.assertEqual(root.find('command').get('arg'), '--root')
        self.assertTrue(root.find('_description').text.strip())
        args = []
        for element in root.iter():
            for attribute in ('arg', 'arg-set', 'arg-unset'):
                if element.get(attribute):
                    args.append(element.get(attribute))
        for arg in args:
            name = re.match(r'--([a-z0-9-]+)', arg).group(1)
            self.assertIn(name, options, arg)
        delay = root.find("number[@id='delay']")
        self.assertEqual(delay.get('arg'), '--delay %')
        self.assertIn('default %s)' % delay.get('default'), text)
        self.assertIsNotNone(root.find("boolean[@arg-set='--fps']"))
        # The delay slider's fast end (inverted: `low`) is the period that
        # steps every frame, the shortest the saver runs at, as --help says.
        self.assertEqual(delay.get('low'), '34000')
        self.assertIn('a shorter period runs at 34000', ' '.join(text.split()))

    def test_manual_page_names_every_option_and_no_other(self):
        options, _ = help_options()
        with open(os.path.join(SOURCE_DIR, 'resources/kevalo3d.6x')) as page:
            text = page.read()
        # The page writes each dash of an option as \-.
        documented = set(re.findall(r'\\-\\-([a-z](?:[a-z0-9]|\\-)*[a-z0-9])', text))
        documented = {name.replace('\\-', '-') for name in documented}
        self.assertEqual(documented, options)
        self.assertIn('Default: 34000', text)

    def test_every_manual_page_formats_cleanly_and_says_who_wrote_it_under_what_licence(self):
        resources = os.path.join(SOURCE_DIR, 'resources')
        pages = [name for name in os.listdir(resources) if re.search(r'\.[1-8][a-z]*$', name)]
        self.assertEqual(sorted(pages), sorted(PAGES))
        # The holder and the licence as the project's LICENSE gives them.
        with open(os.path.join(SOURCE_DIR, 'LICENSE')) as text:
            licence = text.read()
        name = licence.splitlines()[0]
        holder = re.search(r'^Copyright \(c\) (.+)$', licence, re.MULTILINE).group(1)
        for page, see_also in PAGES.items():
            path = os.path.join(resources, page)
            checked = subprocess.run(['groff', '-ww', '-k', '-t', '-man', '-Tutf8', '-z', path],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual((checked.returncode, checked.stdout), (0, ''), page)
            sections = page_sections(path)
            for heading in ('NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS', 'SEE ALSO',
                            'COPYRIGHT', 'AUTHOR'):
                self.assertIn(heading, list(sections), page)
            self.assertEqual(list(sections)[-3:], ['SEE ALSO', 'COPYRIGHT', 'AUTHOR'], page)
            named = sections['SEE ALSO'].split(', ')
            for other in see_also:
                self.assertIn(other, named, page)
            self.assertIn('Copyright \u00a9 %s' % holder, sections['COPYRIGHT'], page)
            self.assertIn(name, sections['COPYRIGHT'], page)
            self.assertIn('/usr/share/doc/kevalo3d/copyright', sections['COPYRIGHT'], page)
            self.assertIn(holder.split(' ', 1)[1], sections['AUTHOR'], page)


if __name__ == '__main__':
    unittest.main()
