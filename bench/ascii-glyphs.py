#!/usr/bin/python3
"""Derives the sub-cell masks of --ascii's glyphs from DejaVu Sans Mono.

Each glyph is drawn as a terminal draws it: DejaVu Sans Mono at 13 px, whose
advance fills a cell of 8 x 16 pixels, ascent and descent centred in the 16
rows, hinted. Its coverage is cut at 50 % and the cell is cut into 4 x 8
sub-cells of 2 x 2 pixels: a sub-cell is ink where a pixel of it is. Prints
the table of render/ascii.cpp, one glyph a line with its sub-cells drawn.
Run by hand: bench/ascii-glyphs.py; bench/ascii-quality.py draws the same
glyphs to measure the pictures.
"""
import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf'
# The glyph set in the order ties are settled: strokes first, then shapes,
# then letters and the dense glyphs.
GLYPHS = "-_|/\\()<>[]^v'`,.:;!\"~=+LJ7TYXxoO#{}ilrjcuhdbpqgMWNH8@"


def draw(ch):
    """Coverage 0..1 of `ch` in its 8 x 16 cell."""
    font = ImageFont.truetype(FONT, 13)
    ascent, descent = font.getmetrics()
    image = Image.new('L', (8, 16), 0)
    ImageDraw.Draw(image).text((0, (16 - (ascent + descent)) // 2), ch, fill=255, font=font)
    return np.asarray(image, dtype=np.float64) / 255


def mask_of(ch):
    """The 32-bit mask: row r (0 top) in bits 31 - 4r down to 28 - 4r,
    the leftmost sub-cell highest."""
    ink = (draw(ch) >= 0.5).reshape(8, 2, 4, 2).any(axis=(1, 3))
    word = 0
    for r in range(8):
        for c in range(4):
            if ink[r, c]:
                word |= 1 << (31 - 4 * r - c)
    return word


def entries():
    return [(ch, mask_of(ch)) for ch in GLYPHS]


def picture(m):
    return '/'.join(''.join('#' if m >> (31 - 4 * r - c) & 1 else '.' for c in range(4))
                    for r in range(8))


if __name__ == '__main__':
    for ch, m in entries():
        literal = {"'": "'\\''", '\\': "'\\\\'"}.get(ch, "'" + ch + "'")
        print('    {%s, 0x%08X},  // %s' % (literal, m, picture(m)))
