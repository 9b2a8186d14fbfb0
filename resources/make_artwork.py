#!/usr/bin/env python3
"""Draws every picture the saver carries and writes them as BMP, ICO and PGM files.

Deterministic: the same files, byte for byte, on every run and machine. The
KEVALO emblem is drawn here from simple shapes: a gold-rimmed disc shading
from teal to violet, an orbit ellipse with a bright spark, and a white K.

  bitmap 107  the emblem, 256 x 256, 24-bit, for the tile faces
  bitmap 114  the streak, 256 x 256, 24-bit, for the orbit rings
  bitmap 115  the emblem, 75 x 75, 8-bit, for the about dialog
  icon 100    the emblem, 32 x 32 4-bit and 48 x 48 8-bit
  overlay-font.pgm  the --fps overlay's printable ASCII, a 128 x 128 8-bit atlas

Usage: make_artwork.py [OUTPUT_DIR]   (default: resources/art beside this file)
"""

import math
import os
import struct
import sys

BACKGROUND = (255, 252, 252)
PELS_PER_METER = 3779  # 96 dots per inch


# ---------------------------------------------------------------- the emblem

def _mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


_TILT = math.radians(-24.0)
_COS_TILT, _SIN_TILT = math.cos(_TILT), math.sin(_TILT)


def _in_letter(u, v, grow):
    """The K: a bar and two arms; `grow` widens it for the outline."""
    if -0.40 - grow <= u <= -0.20 + grow and -0.46 - grow <= v <= 0.46 + grow:
        return True
    if not (-0.46 - grow <= v <= 0.46 + grow and u <= 0.40 + grow):
        return False
    if _segment_distance(u, v, -0.22, -0.02, 0.30, 0.44) <= 0.095 + grow:
        return True
    return _segment_distance(u, v, -0.10, 0.08, 0.32, -0.44) <= 0.095 + grow


def emblem_colour(u, v):
    """Colour of the emblem at (u, v), both -1 to 1, v upward; None outside."""
    r = math.hypot(u, v)
    if r > 0.845:
        return None
    if r > 0.775:
        # Gold rim, lit from the top left.
        shade = 0.5 + 0.5 * (-u * 0.6 + v * 0.8) / r
        return _mix((196, 120, 18), (255, 214, 92), shade)
    # The disc: teal at the top, violet at the bottom, lighter at the centre.
    colour = _mix((178, 84, 224), (52, 196, 238), (v + 0.775) / 1.55)
    colour = _mix(colour, (255, 255, 255), 0.22 * max(0.0, 1.0 - r / 0.775) ** 2)
    # The orbit: a tilted ellipse stroke, with a spark on its right.
    eu = u * _COS_TILT - v * _SIN_TILT
    ev = u * _SIN_TILT + v * _COS_TILT
    ellipse = math.hypot(eu / 0.66, ev / 0.24)
    if abs(ellipse - 1.0) < 0.07:
        colour = _mix(colour, (170, 246, 255), 0.85)
    if math.hypot(eu - 0.60, ev + 0.10) < 0.075:
        colour = (255, 250, 200)
    if _in_letter(u, v, 0.0):
        return (252, 250, 255)
    if _in_letter(u, v, 0.035):
        return (28, 20, 64)
    return colour


def render_emblem(size, samples, background):
    """Rows bottom first of (r, g, b); pixels fully outside are `background`."""
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            total = [0.0, 0.0, 0.0]
            inside = 0
            for sy in range(samples):
                v = ((row + (sy + 0.5) / samples) / size) * 2.0 - 1.0
                for sx in range(samples):
                    u = ((col + (sx + 0.5) / samples) / size) * 2.0 - 1.0
                    c = emblem_colour(u, v)
                    if c is None:
                        c = background
                    else:
                        inside += 1
                    total[0] += c[0]
                    total[1] += c[1]
                    total[2] += c[2]
            if inside == 0:
                line.append(background)
            else:
                n = samples * samples
                line.append(tuple(int(t / n + 0.5) for t in total))
        rows.append(line)
    return rows


def emblem_coverage(size, samples):
    """Rows bottom first of the fraction of each pixel the emblem covers."""
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            inside = 0
            for sy in range(samples):
                v = ((row + (sy + 0.5) / samples) / size) * 2.0 - 1.0
                for sx in range(samples):
                    u = ((col + (sx + 0.5) / samples) / size) * 2.0 - 1.0
                    inside += 1 if math.hypot(u, v) <= 0.845 else 0
            line.append(inside / (samples * samples))
        rows.append(line)
    return rows


# ---------------------------------------------------------------- the streak

# Column: (plateau value, first lit row, first plateau row, last plateau row, last lit row).
STREAK_COLUMNS = {
    120: (39, 44, 57, 208, 221),
    121: (96, 36, 44, 221, 229),
    122: (159, 31, 36, 229, 234),
    123: (216, 30, 32, 233, 235),
    124: (255, 30, 32, 233, 235),
    125: (216, 31, 36, 229, 234),
    126: (159, 36, 44, 221, 229),
    127: (96, 44, 57, 208, 221),
    128: (39, 57, 75, 189, 208),
}

# Ramps drawn by hand, bottom end upward; the top end mirrors the bottom unless
# given, or rises evenly where its length differs.
STREAK_BOTTOM_RAMPS = {124: [129, 240], 122: [6, 49, 82, 118, 148]}
STREAK_TOP_RAMPS = {124: [240, 138]}  # rows 234, 235


def streak_rows():
    rows = [[(0, 0, 0)] * 256 for _ in range(256)]
    for col, (plateau, first, rise_end, fall_start, last) in STREAK_COLUMNS.items():
        def even_ramp(n):
            return [int(plateau * (k + 1) / (n + 1) + 0.5) for k in range(n)]
        bottom = STREAK_BOTTOM_RAMPS.get(col, even_ramp(rise_end - first))
        top_rows = last - fall_start
        top = STREAK_TOP_RAMPS.get(
            col, list(reversed(bottom)) if len(bottom) == top_rows else list(reversed(even_ramp(top_rows))))
        assert len(bottom) == rise_end - first and len(top) == top_rows
        for row in range(first, last + 1):
            if row < rise_end:
                value = bottom[row - first]
            elif row > fall_start:
                value = top[row - fall_start - 1]
            else:
                value = plateau
            rows[row][col] = (value, value, value)
    return rows


# ---------------------------------------------------------------- palettes

def web_palette():
    """256 entries: the emblem's key colours, a 6 x 6 x 6 cube, then grays."""
    palette = [BACKGROUND, (252, 250, 255), (28, 20, 64), (255, 214, 92), (196, 120, 18),
               (52, 196, 238), (178, 84, 224), (170, 246, 255)]
    levels = [0, 51, 102, 153, 204, 255]
    palette += [(r, g, b) for r in levels for g in levels for b in levels]
    while len(palette) < 256:
        gray = int((len(palette) - 224) * 255 / 31 + 0.5)
        palette.append((gray, gray, gray))
    return palette


ICON16_PALETTE = [
    (0, 0, 0), (252, 250, 255), (28, 20, 64), (255, 214, 92),
    (220, 160, 40), (196, 120, 18), (18, 146, 196), (50, 120, 190),
    (80, 90, 180), (110, 60, 175), (126, 36, 170), (170, 246, 255),
    (120, 200, 230), (160, 110, 200), (255, 250, 200), (255, 252, 252),
]


def nearest(palette, colour):
    best, best_distance = 0, None
    for index, p in enumerate(palette):
        d = (p[0] - colour[0]) ** 2 + (p[1] - colour[1]) ** 2 + (p[2] - colour[2]) ** 2
        if best_distance is None or d < best_distance:
            best, best_distance = index, d
    return best


# ---------------------------------------------------------------- the overlay font

# The --fps overlay's letters, drawn by hand on a 5 x 9 grid: capitals and
# ascenders fill the top seven rows, the baseline is under row 6 and
# descenders take the last two. Rows are given top first; missing rows at
# the bottom are blank.
FONT_GLYPHS = {
    ' ': '',
    '!': '..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..',
    '"': '.#.#. .#.#. .#.#.',
    '#': '.#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.',
    '$': '..#.. .#### #.#.. .###. ..#.# ####. ..#..',
    '%': '##... ##..# ...#. ..#.. .#... #..## ...##',
    '&': '.##.. #..#. #.#.. .#... #.#.# #..#. .##.#',
    "'": '..#.. ..#.. .#...',
    '(': '...#. ..#.. .#... .#... .#... ..#.. ...#.',
    ')': '.#... ..#.. ...#. ...#. ...#. ..#.. .#...',
    '*': '..... ..#.. #.#.# .###. #.#.# ..#.. .....',
    '+': '..... ..#.. ..#.. ##### ..#.. ..#.. .....',
    ',': '..... ..... ..... ..... ..... .##.. ..#.. .#...',
    '-': '..... ..... ..... ##### ..... ..... .....',
    '.': '..... ..... ..... ..... ..... .##.. .##..',
    '/': '..... ....# ...#. ..#.. .#... #.... .....',
    '0': '.###. #...# #..## #.#.# ##..# #...# .###.',
    '1': '..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.',
    '2': '.###. #...# ....# ...#. ..#.. .#... #####',
    '3': '##### ...#. ..#.. ...#. ....# #...# .###.',
    '4': '...#. ..##. .#.#. #..#. ##### ...#. ...#.',
    '5': '##### #.... ####. ....# ....# #...# .###.',
    '6': '..##. .#... #.... ####. #...# #...# .###.',
    '7': '##### ....# ...#. ..#.. .#... .#... .#...',
    '8': '.###. #...# #...# .###. #...# #...# .###.',
    '9': '.###. #...# #...# .#### ....# ...#. .##..',
    ':': '..... .##.. .##.. ..... .##.. .##.. .....',
    ';': '..... .##.. .##.. ..... .##.. ..#.. .#...',
    '<': '...#. ..#.. .#... #.... .#... ..#.. ...#.',
    '=': '..... ..... ##### ..... ##### ..... .....',
    '>': '.#... ..#.. ...#. ....# ...#. ..#.. .#...',
    '?': '.###. #...# ....# ...#. ..#.. ..... ..#..',
    '@': '.###. #...# ....# .##.# #.#.# #.#.# .###.',
    'A': '.###. #...# #...# ##### #...# #...# #...#',
    'B': '####. #...# #...# ####. #...# #...# ####.',
    'C': '.###. #...# #.... #.... #.... #...# .###.',
    'D': '###.. #..#. #...# #...# #...# #..#. ###..',
    'E': '##### #.... #.... ####. #.... #.... #####',
    'F': '##### #.... #.... ####. #.... #.... #....',
    'G': '.###. #...# #.... #.### #...# #...# .####',
    'H': '#...# #...# #...# ##### #...# #...# #...#',
    'I': '.###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.',
    'J': '..### ...#. ...#. ...#. ...#. #..#. .##..',
    'K': '#...# #..#. #.#.. ##... #.#.. #..#. #...#',
    'L': '#.... #.... #.... #.... #.... #.... #####',
    'M': '#...# ##.## #.#.# #.#.# #...# #...# #...#',
    'N': '#...# #...# ##..# #.#.# #..## #...# #...#',
    'O': '.###. #...# #...# #...# #...# #...# .###.',
    'P': '####. #...# #...# ####. #.... #.... #....',
    'Q': '.###. #...# #...# #...# #.#.# #..#. .##.#',
    'R': '####. #...# #...# ####. #.#.. #..#. #...#',
    'S': '.#### #.... #.... .###. ....# ....# ####.',
    'T': '##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..',
    'U': '#...# #...# #...# #...# #...# #...# .###.',
    'V': '#...# #...# #...# #...# #...# .#.#. ..#..',
    'W': '#...# #...# #...# #.#.# #.#.# #.#.# .#.#.',
    'X': '#...# #...# .#.#. ..#.. .#.#. #...# #...#',
    'Y': '#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..',
    'Z': '##### ....# ...#. ..#.. .#... #.... #####',
    '[': '.###. .#... .#... .#... .#... .#... .###.',
    '\\': '..... #.... .#... ..#.. ...#. ....# .....',
    ']': '.###. ...#. ...#. ...#. ...#. ...#. .###.',
    '^': '..#.. .#.#. #...#',
    '_': '..... ..... ..... ..... ..... ..... ..... #####',
    '`': '.#... ..#.. ...#.',
    'a': '..... ..... .###. ....# .#### #...# .####',
    'b': '#.... #.... #.##. ##..# #...# #...# ####.',
    'c': '..... ..... .###. #.... #.... #...# .###.',
    'd': '....# ....# .##.# #..## #...# #...# .####',
    'e': '..... ..... .###. #...# ##### #.... .###.',
    'f': '..##. .#..# .#... ###.. .#... .#... .#...',
    'g': '..... ..... .#### #...# #...# #...# .#### ....# .###.',
    'h': '#.... #.... #.##. ##..# #...# #...# #...#',
    'i': '..#.. ..... .##.. ..#.. ..#.. ..#.. .###.',
    'j': '...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..',
    'k': '#.... #.... #..#. #.#.. ##... #.#.. #..#.',
    'l': '.##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.',
    'm': '..... ..... ##.#. #.#.# #.#.# #...# #...#',
    'n': '..... ..... #.##. ##..# #...# #...# #...#',
    'o': '..... ..... .###. #...# #...# #...# .###.',
    'p': '..... ..... ####. #...# #...# #...# ####. #.... #....',
    'q': '..... ..... .#### #...# #...# #...# .#### ....# ....#',
    'r': '..... ..... #.##. ##..# #.... #.... #....',
    's': '..... ..... .###. #.... .###. ....# ####.',
    't': '.#... .#... ###.. .#... .#... .#..# ..##.',
    'u': '..... ..... #...# #...# #...# #..## .##.#',
    'v': '..... ..... #...# #...# #...# .#.#. ..#..',
    'w': '..... ..... #...# #...# #.#.# #.#.# .#.#.',
    'x': '..... ..... #...# .#.#. ..#.. .#.#. #...#',
    'y': '..... ..... #...# #...# #...# #...# .#### ....# .###.',
    'z': '..... ..... ##### ...#. ..#.. .#... #####',
    '{': '...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.',
    '|': '..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..',
    '}': '.#... ..#.. ..#.. ...#. ..#.. ..#.. .#...',
    '~': '..... ..... .#... #.#.# ...#. ..... .....',
}

FONT_GLYPH_WIDTH, FONT_GLYPH_HEIGHT = 5, 9
# Character c sits in the cell at column c % 16, row c // 16 of a
# 128 x 128 atlas: a power of two on each side, as OpenGL 1.1 needs.
FONT_CELL_WIDTH, FONT_CELL_HEIGHT = 8, 16


def font_atlas():
    """The glyphs as 0/255 coverage, 128 x 128, rows top first."""
    atlas = [[0] * 128 for _ in range(128)]
    for char, glyph in FONT_GLYPHS.items():
        rows = glyph.split()
        assert len(rows) <= FONT_GLYPH_HEIGHT and all(len(r) == FONT_GLYPH_WIDTH for r in rows), char
        left = (ord(char) % 16) * FONT_CELL_WIDTH
        top = (ord(char) // 16) * FONT_CELL_HEIGHT
        for y, row in enumerate(rows):
            for x, mark in enumerate(row):
                atlas[top + y][left + x] = 255 if mark == '#' else 0
    return atlas


def pgm_file(rows):
    """A binary 8-bit PGM: header, then the rows top first."""
    header = b'P5\n%d %d\n255\n' % (len(rows[0]), len(rows))
    return header + b''.join(bytes(row) for row in rows)


# ---------------------------------------------------------------- file formats

def info_header(width, height, bits, image_size, pels, colours_used):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, image_size,
                       pels, pels, colours_used, 0)


def dib_24(rows):
    """A 24-bit device-independent bitmap with two zero bytes after the texels."""
    size = len(rows)
    texels = bytearray()
    for line in rows:
        for r, g, b in line:
            texels += bytes((b, g, r))
        texels += b'\0' * ((-len(line) * 3) % 4)
    texels += b'\0\0'
    return info_header(size, size, 24, len(texels), PELS_PER_METER, 0) + bytes(texels)


def colour_table(palette):
    return b''.join(bytes((b, g, r, 0)) for r, g, b in palette)


def dib_8(rows, palette):
    size = len(rows)
    pixels = bytearray()
    for line in rows:
        pixels += bytes(nearest(palette, c) for c in line)
        pixels += b'\0' * ((-len(line)) % 4)
    return info_header(size, size, 8, len(pixels), PELS_PER_METER, 0) + colour_table(palette) + bytes(pixels)


def bmp_file(dib, table_bytes):
    offset = 14 + 40 + table_bytes
    return b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, offset) + dib


def icon_image(size, bits, palette):
    """An icon image: header of double height, colour table, XOR pixels, AND mask."""
    colours = render_emblem(size, 4, (0, 0, 0))
    coverage = emblem_coverage(size, 4)
    xor = bytearray()
    mask = bytearray()
    for line, cover in zip(colours, coverage):
        indices = [nearest(palette, c) if k >= 0.5 else 0 for c, k in zip(line, cover)]
        if bits == 8:
            xor += bytes(indices)
        else:
            xor += bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        xor += b'\0' * ((-len(xor)) % 4)
        bits_row = bytearray((size + 7) // 8)
        for i, k in enumerate(cover):
            if k < 0.5:  # transparent
                bits_row[i // 8] |= 0x80 >> (i % 8)
        bits_row += b'\0' * ((-len(bits_row)) % 4)
        mask += bits_row
    header = info_header(size, size * 2, bits, len(xor) + len(mask), 0, 0)
    return header + colour_table(palette) + bytes(xor) + bytes(mask)


def ico_file(images):
    """images: list of (size, bits, palette length, image bytes)."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, colours, data in images:
        out += struct.pack('<BBBBHHII', size, size, colours if colours < 256 else 0, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    return out + b''.join(data for _, _, _, data in images)


def build_all():
    palette = web_palette()
    icon32 = icon_image(32, 4, ICON16_PALETTE)
    icon48 = icon_image(48, 8, palette)
    return {
        'emblem-107.bmp': bmp_file(dib_24(render_emblem(256, 3, BACKGROUND)), 0),
        'streak-114.bmp': bmp_file(dib_24(streak_rows()), 0),
        'emblem-115.bmp': bmp_file(dib_8(render_emblem(75, 4, BACKGROUND), palette), 1024),
        'kevalo.ico': ico_file([(32, 4, 16, icon32), (48, 8, 256, icon48)]),
        'overlay-font.pgm': pgm_file(font_atlas()),
    }


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'art')
    os.makedirs(out_dir, exist_ok=True)
    for name, data in build_all().items():
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
