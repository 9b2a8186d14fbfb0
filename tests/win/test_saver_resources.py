"""The resources of the built KevaloScreensaver.scr, read back field by field.

Run with Debian's python3, which has python3-pefile."""

import os
import struct
import unittest

import pefile

WINDOWS_BUILD = os.environ.get('KEVALO_WINDOWS_BUILD', 'build-win')
ART = os.environ.get('KEVALO_ART_DIR', 'resources/art')
RT_BITMAP, RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 2, 3, 5, 6, 14, 16, 24
US_ENGLISH = 1033


def read_resources():
    pe = pefile.PE(os.path.join(WINDOWS_BUILD, 'KevaloScreensaver.scr'))
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                found[(kind.id, entry.id)] = (language.id, data)
    return pe, found


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from('<' + fmt, self.data, self.at)
        self.at += struct.calcsize('<' + fmt)
        return values if len(values) > 1 else values[0]

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b'\0\0':
            end += 2
        value = self.data[self.at:end].decode('utf-16-le')
        self.at = end + 2
        return value

    def name_or_ordinal(self):
        if self.data[self.at:self.at + 2] == b'\xff\xff':
            self.at += 2
            return self.take('H')
        return self.text()

    def align(self):
        self.at = (self.at + 3) & ~3


class SaverResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe, cls.resources = read_resources()

    def resource(self, kind, ident):
        self.assertIn((kind, ident), self.resources)
        return self.resources[(kind, ident)][1]

    def test_every_resource_is_in_us_english(self):
        self.assertGreater(len(self.resources), 5)
        for key, (language, _) in self.resources.items():
            self.assertEqual(language, US_ENGLISH, key)

    def test_dialog_2003_is_the_about_box(self):
        r = Reader(self.resource(RT_DIALOG, 2003))
        style, extended, count, x, y, cx, cy = r.take('IIHhhhh')
        self.assertEqual(style, 0x90C800C0)
        self.assertEqual(extended, 0)
        self.assertNotEqual(style >> 16, 0xFFFF, 'a DIALOG template, not DIALOGEX')
        self.assertEqual((x, y, cx, cy), (28, 25, 200, 80))
        self.assertEqual(r.name_or_ordinal(), '', 'no menu')
        self.assertEqual(r.name_or_ordinal(), '', 'the default dialog class')
        self.assertEqual(r.text(), '', 'an empty caption')
        self.assertEqual(r.take('H'), 10)
        self.assertEqual(r.text(), 'Arial Black')
        expected = [
            (1, 0x80, 0x50030000, (77, 66, 50, 14), 'OK'),
            (0xFFFF, 0x82, 0x50020000, (63, 36, 128, 8), str),
            (0xFFFF, 0x82, 0x50020000, (65, 21, 127, 8), str),
            (0xFFFF, 0x82, 0x5000100E, (3, 9, 51, 47), 115),
            (0xFFFF, 0x82, 0x50020000, (95, 49, 62, 8), str),
            (0xFFFF, 0x82, 0x50020001, (96, 8, 59, 8), 'KEVALO Screensaver'),
        ]
        self.assertEqual(count, len(expected))
        for ident, kind, want_style, place, text in expected:
            r.align()
            style, extended, x, y, cx, cy, got_id = r.take('IIhhhhH')
            got_kind = r.name_or_ordinal()
            got_text = r.name_or_ordinal()
            self.assertEqual(r.take('H'), 0, 'no creation data')
            self.assertEqual((got_id, got_kind, style, extended, (x, y, cx, cy)),
                             (ident, kind, want_style, 0, place))
            if text is str:
                self.assertIsInstance(got_text, str)
                self.assertTrue(got_text)
            else:
                self.assertEqual(got_text, text)

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        # The project's version, 1.0.0, everywhere.
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (1 << 16 | 0, 0 << 16 | 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (1 << 16 | 0, 0))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)  # VOS_NT_WINDOWS32: a 32/64-bit Windows program
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
        tables, translations = {}, []
        for info in self.pe.FileInfo[0]:
            if info.Key == b'StringFileInfo':
                for table in info.StringTable:
                    tables[table.LangID] = {k.decode(): v.decode() for k, v in table.entries.items()}
            elif info.Key == b'VarFileInfo':
                for var in info.Var:
                    translations.append(var.entry.get(b'Translation'))
        self.assertEqual(list(tables), [b'040904b0'])
        strings = tables[b'040904b0']
        expected = {
            'Comments': '', 'CompanyName': 'KEVALO', 'FileDescription': 'KEVALO 3D Screensaver',
            'FileVersion': '1.0.0', 'InternalName': 'opengl', 'LegalTrademarks': '',
            'OriginalFilename': 'KevaloScreensaver.scr', 'PrivateBuild': '',
            'ProductName': 'KEVALO 3D Screensaver', 'ProductVersion': '1.0.0', 'SpecialBuild': '',
        }
        for key, value in expected.items():
            self.assertEqual(strings.get(key), value, key)
        self.assertEqual(translations, ['0x0409 0x04b0'])

    def test_string_1_is_the_description(self):
        # String 1 is the second of the sixteen in block 1 (ids 0 to 15).
        r = Reader(self.resource(RT_STRING, 1))
        strings = []
        for _ in range(16):
            length = r.take('H')
            strings.append(r.data[r.at:r.at + 2 * length].decode('utf-16-le'))
            r.at += 2 * length
        self.assertEqual(strings[1], 'KEVALO 3D Screensaver')

    def test_icon_group_100_holds_the_two_emblem_images(self):
        r = Reader(self.resource(RT_GROUP_ICON, 100))
        self.assertEqual(r.take('HHH'), (0, 1, 2))
        entries = [r.take('BBBBHHIH') for _ in range(2)]
        wanted = [(32, 32, 16, 4, 744), (48, 48, 0, 8, 3752)]
        for (width, height, colours, _, _, bits, size, ident), want in zip(entries, wanted):
            self.assertEqual((width, height, colours, bits, size), want)
            self.assertEqual(len(self.resource(RT_ICON, ident)), size)

    def test_bitmaps_are_the_committed_files_without_their_file_header(self):
        for ident, name in ((107, 'emblem-107.bmp'), (114, 'streak-114.bmp'), (115, 'emblem-115.bmp')):
            with open(os.path.join(ART, name), 'rb') as picture:
                self.assertEqual(self.resource(RT_BITMAP, ident), picture.read()[14:], name)

    def test_manifest_declares_per_monitor_dpi_awareness(self):
        manifest = self.resource(RT_MANIFEST, 1).decode()
        self.assertIn('PerMonitorV2', manifest)
        self.assertIn('true/pm', manifest)


if __name__ == '__main__':
    unittest.main()
