"""What `cmake --install` puts where, and the .xml and manual page kept in
step with the options kevalo3d takes."""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

KEVALO3D = os.environ['KEVALO3D']
BUILD_DIR = os.environ['KEVALO_BUILD_DIR']
SOURCE_DIR = os.environ['KEVALO_SOURCE_DIR']


def help_options():
    text = subprocess.run([KEVALO3D, '--help'], stdout=subprocess.PIPE, text=True, check=True).stdout
    return set(re.findall(r'--([a-z][a-z-]*)', text)), text


class InstalledFiles(unittest.TestCase):
    def test_install_puts_each_file_where_xscreensaver_looks(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            for path in ('libexec/xscreensaver/kevalo3d', 'bin/kevalo3d'):
                full = os.path.join(prefix, path)
                self.assertTrue(os.access(full, os.X_OK), path)
            for path in ('share/xscreensaver/config/kevalo3d.xml', 'share/man/man6/kevalo3d.6x'):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            installed = subprocess.run([os.path.join(prefix, 'bin/kevalo3d'), '--help'],
                                       stdout=subprocess.PIPE, text=True)
            self.assertEqual(installed.returncode, 0)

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
            name = re.match(r'--([a-z-]+)', arg).group(1)
            self.assertIn(name, options, arg)
        delay = root.find("number[@id='delay']")
        self.assertEqual(delay.get('arg'), '--delay %')
        self.assertIn('default %s)' % delay.get('default'), text)
        self.assertIsNotNone(root.find("boolean[@arg-set='--fps']"))

    def test_manual_page_names_every_option_and_no_other(self):
        options, _ = help_options()
        with open(os.path.join(SOURCE_DIR, 'resources/kevalo3d.6x')) as page:
            text = page.read()
        # The page writes each dash of an option as \-.
        documented = set(re.findall(r'\\-\\-([a-z](?:[a-z]|\\-)*[a-z])', text))
        documented = {name.replace('\\-', '-') for name in documented}
        self.assertEqual(documented, options)
        self.assertIn('Default: 34000', text)


if __name__ == '__main__':
    unittest.main()
