#!/usr/bin/python3
"""How well --ascii draws: line drawings, text and greys beside --mix's '*'
picture, chafa's ASCII symbols and jp2a, at 80 and 160 columns.

Every picture is made here (no downloads), in two sets drawn with other
seeds, angles and sizes: `tune` (what the glyph set was tried on) and `test`
(the figures that count). For each picture and width C, with R =
floor(C H / (2 W)) lines, the picture is cut into 2C x 4R sub-cells with
their edges where --mix puts them (sub-cell k covers pixels floor(k S / T)
up to floor((k + 1) S / T)):

- a sub-cell is inked when the picture has an ink pixel in it;
- a character's sub-cell is printed when the glyph, drawn in DejaVu Sans Mono
  in an 8 x 16 pixel cell and cut at 50 %, has an ink pixel in that 4 x 4
  block;
- IoU = printed and inked / printed or inked; false ink = printed and not
  inked / printed;
- tone: the text drawn at 8 x 16 a character and the picture resized to the
  same size, both blurred by a Gaussian of one character (sigma 8 px), then
  SSIM; for greys after a least-squares gain and offset.

The sheet of thin lines is also read stroke by stroke: the characters of the
cells each stroke crosses must be one 8-connected run, horizontals drawn
with '-' or '_' and verticals with '|'.

Usage: bench/ascii-quality.py [inktyper-binary] [--set tune|test|both] [--keep DIR]
Needs python3-pil, python3-numpy, chafa and jp2a; run by hand or by
bench/compare.sh, never by ctest.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONTS = '/usr/share/fonts/truetype/dejavu/'
MONO = FONTS + 'DejaVuSansMono.ttf'
WIDTHS = (80, 160)


# ------------------------------------------------------------------ pictures
# Each maker returns (ink, grey): ink a bool array (True = black) for line
# drawings, or grey a float array of darkness 0..1 for photos.

def canvas(w, h):
    return Image.new('L', (w, h), 255)


def thin_lines(seed):
    """1 px strokes: lines at every angle, circles, curves, verticals and
    horizontals, each kept apart; returns the drawing and each stroke alone."""
    rng = np.random.default_rng(seed)
    w, h = 1600, 1200
    strokes = []

    def stroke(kind, draw_fn):
        im = canvas(w, h)
        draw_fn(ImageDraw.Draw(im))
        strokes.append((kind, np.asarray(im) < 128))

    # A fan of lines at every angle, 0 to 165 degrees.
    step = 15
    cx, cy = 420 + rng.integers(-20, 20), 380 + rng.integers(-20, 20)
    for a in range(0, 180, step):
        t = math.radians(a + rng.uniform(-3, 3))
        r0, r1 = 60, 330
        kind = 'horizontal' if a == 0 else 'vertical' if a == 90 else 'line'
        for sign in (1, -1):
            x0, y0 = cx + sign * r0 * math.cos(t), cy - sign * r0 * math.sin(t)
            x1, y1 = cx + sign * r1 * math.cos(t), cy - sign * r1 * math.sin(t)
            stroke(kind, lambda d, p=(x0, y0, x1, y1): d.line(p, fill=0, width=1))
    # Circles.
    for r in (60 + rng.integers(0, 20), 140 + rng.integers(0, 30), 230 + rng.integers(0, 30)):
        x, y = 1150 + rng.integers(-20, 20), 360 + rng.integers(-20, 20)
        stroke('circle', lambda d, x=x, y=y, r=r: d.ellipse((x - r, y - r, x + r, y + r), outline=0))
    # Curves: sine waves.
    for k in range(3):
        y0 = 820 + 110 * k + rng.integers(-15, 15)
        amp, period = 30 + 15 * k, 260 + 60 * k + rng.integers(0, 40)
        pts = [(x, y0 + amp * math.sin(2 * math.pi * x / period)) for x in range(60, 760, 2)]
        stroke('curve', lambda d, pts=pts: d.line(pts, fill=0, width=1))
    # Verticals and horizontals at every offset within a cell.
    for k in range(6):
        x = 880 + 57 * k + rng.integers(0, 9)
        stroke('vertical', lambda d, x=x: d.line((x, 760, x, 1150), fill=0, width=1))
    for k in range(6):
        y = 770 + 67 * k + rng.integers(0, 9)
        stroke('horizontal', lambda d, y=y: d.line((1250, y, 1560, y), fill=0, width=1))
    ink = np.zeros((h, w), bool)
    for _, s in strokes:
        ink |= s
    return ink, strokes


def circles(seed):
    rng = np.random.default_rng(seed)
    w, h = 1400, 1000
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    for _ in range(14):
        x, y = rng.integers(100, w - 100), rng.integers(100, h - 100)
        r = rng.integers(30, 260)
        d.ellipse((x - r, y - r, x + r, y + r), outline=0, width=int(rng.integers(2, 5)))
    return np.asarray(im) < 128


def hatched(seed):
    rng = np.random.default_rng(seed)
    w, h = 1400, 1000
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    for _ in range(5):
        x0, y0 = rng.integers(50, w - 400), rng.integers(50, h - 350)
        x1, y1 = x0 + rng.integers(150, 380), y0 + rng.integers(120, 330)
        mask = canvas(w, h)
        ImageDraw.Draw(mask).rectangle((x0, y0, x1, y1), fill=0)
        hatch = canvas(w, h)
        hd = ImageDraw.Draw(hatch)
        gap = int(rng.integers(9, 22))
        slope = rng.choice([-1, 1])
        for c in range(-h, w + h, gap):
            hd.line((c, 0, c + slope * h, h), fill=0, width=2)
        im.paste(hatch, (0, 0), Image.eval(mask, lambda v: 255 - v))
        d.rectangle((x0, y0, x1, y1), outline=0, width=3)
    return np.asarray(im) < 128


TEXT = ("The quick brown fox jumps over the lazy dog. Pack my box with five dozen "
        "liquor jugs. Sphinx of black quartz, judge my vow! How vexingly quick daft "
        "zebras jump; 0123456789 (a+b)/2 = [x] {y} <z> ~ * # @ & % $").split()


def text_page(seed):
    """An A5 page of text at 300 dpi: 12 pt and 24 pt sans and serif lines."""
    rng = np.random.default_rng(seed)
    w, h = 1748, 2480
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    y = 120
    faces = ['DejaVuSans.ttf', 'DejaVuSerif.ttf', 'DejaVuSans-Bold.ttf']
    while y < h - 200:
        size = int(rng.choice([50, 50, 50, 100]))  # 12 pt and 24 pt at 300 dpi
        font = ImageFont.truetype(FONTS + faces[int(rng.integers(0, len(faces)))], size)
        words = list(rng.permutation(TEXT))
        line = ''
        while words and d.textlength(line + ' ' + words[0], font=font) < w - 240:
            line = (line + ' ' + words.pop(0)).strip()
        d.text((120, y), line, fill=0, font=font)
        y += int(size * 1.5)
    return np.asarray(im) < 128


def noisy_scan(seed):
    """A drawing as a poor scanner gives it: blurred, noisy, thresholded."""
    rng = np.random.default_rng(seed)
    w, h = 1500, 1100
    im = canvas(w, h)
    d = ImageDraw.Draw(im)
    # A floor plan: rooms, doors and a few labels.
    d.rectangle((80, 80, w - 80, h - 80), outline=0, width=8)
    x = 80
    while x < w - 300:
        x += int(rng.integers(220, 420))
        d.line((x, 80, x, h - 80), fill=0, width=5)
        y = int(rng.integers(200, h - 200))
        d.line((x, y, x, y + 90), fill=255, width=7)
        d.arc((x - 90, y, x + 90, y + 180), 270, 360, fill=0, width=2)
    y = int(rng.integers(400, 700))
    d.line((80, y, w - 80, y), fill=0, width=5)
    font = ImageFont.truetype(FONTS + 'DejaVuSans.ttf', 44)
    for k in range(4):
        d.text((140 + 330 * k, y - 120), 'ROOM %d' % (k + 1), fill=0, font=font)
    grey = np.asarray(im.filter(ImageFilter.GaussianBlur(1.5)), dtype=np.float64)
    grey += rng.normal(0, 40, grey.shape)
    # Dust and a shadow near the binding.
    grey[rng.random(grey.shape) < 0.002] = 0
    grey -= np.linspace(90, 0, w)[None, :] * (np.arange(w) < 160)[None, :]
    return grey < 128


def photo_portrait(seed):
    """A lit sphere before a graded wall, with a soft shadow: darkness 0..1."""
    rng = np.random.default_rng(seed)
    w, h = 1200, 900
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    cx, cy, r = w * (0.45 + 0.1 * rng.random()), h * 0.5, h * (0.3 + 0.05 * rng.random())
    wall = 0.2 + 0.5 * xx / w
    shadow = np.exp(-(((xx - cx - 0.4 * r) ** 2 + (yy - cy - 0.9 * r) ** 2) / (1.2 * r) ** 2))
    wall = wall + 0.35 * shadow
    dx, dy = (xx - cx) / r, (yy - cy) / r
    inside = dx * dx + dy * dy < 1
    nz = np.sqrt(np.clip(1 - dx * dx - dy * dy, 0, 1))
    light = np.clip(-0.5 * dx - 0.6 * dy + 0.62 * nz, 0, 1)
    grey = np.where(inside, 1 - (0.1 + 0.85 * light), wall)
    return np.clip(grey + rng.normal(0, 0.02, grey.shape), 0, 1)


def photo_landscape(seed):
    """Hills under a sky, by summed waves: darkness 0..1."""
    rng = np.random.default_rng(seed)
    w, h = 1400, 900
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    sky = 0.15 + 0.25 * yy / h
    grey = sky.copy()
    for k, base in enumerate((0.45, 0.6, 0.75)):
        ridge = base * h
        for f in range(1, 5):
            ridge = ridge + h * 0.06 / f * np.sin(2 * np.pi * f * xx / w * (1 + rng.random()) +
                                                    rng.uniform(0, 6))
        tone = 0.4 + 0.2 * k + 0.1 * np.sin(xx / 37.0 + yy / 53.0)
        grey = np.where(yy > ridge, tone - 0.15 * (yy - ridge) / h, grey)
    sun = np.exp(-(((xx - w * 0.7) ** 2 + (yy - h * 0.2) ** 2) / (0.06 * h) ** 2))
    grey = grey - 0.15 * sun
    return np.clip(grey + rng.normal(0, 0.03, grey.shape), 0, 1)


def pictures(which):
    seed = {'tune': 1, 'test': 2}[which]
    lines, strokes = thin_lines(seed)
    return [
        ('thin lines', 'drawing', lines, strokes),
        ('circles', 'drawing', circles(seed), None),
        ('hatched field', 'drawing', hatched(seed), None),
        ('text 300 dpi', 'drawing', text_page(seed), None),
        ('noisy scan', 'drawing', noisy_scan(seed), None),
        ('photo: sphere', 'grey', photo_portrait(seed), None),
        ('photo: hills', 'grey', photo_landscape(seed), None),
    ]


# ------------------------------------------------------------------ glyphs

_glyph_cache = {}


def glyph(ch):
    """Coverage 0..1 of `ch` in an 8 x 16 cell of DejaVu Sans Mono (as
    bench/ascii-glyphs.py places it)."""
    if ch not in _glyph_cache:
        font = ImageFont.truetype(MONO, 13)
        ascent, descent = font.getmetrics()
        im = Image.new('L', (8, 16), 0)
        ImageDraw.Draw(im).text((0, (16 - (ascent + descent)) // 2), ch, fill=255, font=font)
        _glyph_cache[ch] = np.asarray(im, dtype=np.float64) / 255
    return _glyph_cache[ch]


def text_cells(text, cols, rows):
    """The characters of a picture as a rows x cols array, padded with blanks."""
    lines = text.split('\n')
    grid = np.full((rows, cols), ' ', dtype='<U1')
    for r, line in enumerate(lines[:rows]):
        for c, ch in enumerate(line[:cols]):
            grid[r, c] = ch if 0x20 <= ord(ch) < 0x7F else '#'
    return grid


def render_text(grid):
    rows, cols = grid.shape
    out = np.zeros((rows * 16, cols * 8))
    for r in range(rows):
        for c in range(cols):
            if grid[r, c] != ' ':
                out[r * 16:(r + 1) * 16, c * 8:(c + 1) * 8] = glyph(grid[r, c])
    return out


# ------------------------------------------------------------------ metrics

def edges(size, parts):
    return [k * size // parts for k in range(parts + 1)]


def sub_cells_inked(ink, cols, rows):
    h, w = ink.shape
    xs, ys = edges(w, 2 * cols), edges(h, 4 * rows)
    # Cumulative sums: any ink in [y0, y1) x [x0, x1).
    s = np.zeros((h + 1, w + 1), np.int64)
    s[1:, 1:] = np.cumsum(np.cumsum(ink, 0), 1)
    y0, y1 = np.array(ys[:-1]), np.array(ys[1:])
    x0, x1 = np.array(xs[:-1]), np.array(xs[1:])
    total = s[y1][:, x1] - s[y0][:, x1] - s[y1][:, x0] + s[y0][:, x0]
    return total > 0


def sub_cells_printed(text_image):
    """Ink of the text image cut at 50 %, in 4 x 4 blocks."""
    cut = text_image >= 0.5
    rows, cols = cut.shape[0] // 4, cut.shape[1] // 4
    return cut.reshape(rows, 4, cols, 4).any(axis=(1, 3))


def gaussian_blur(a, sigma):
    radius = int(3 * sigma)
    k = np.exp(-np.arange(-radius, radius + 1) ** 2 / (2 * sigma * sigma))
    k /= k.sum()
    pad = np.pad(a, radius, mode='edge')
    tmp = np.apply_along_axis(lambda v: np.convolve(v, k, mode='valid'), 1, pad)
    return np.apply_along_axis(lambda v: np.convolve(v, k, mode='valid'), 0, tmp)


def ssim(a, b):
    """Mean SSIM of two images of 0..1 (Gaussian window, sigma 1.5)."""
    c1, c2 = 0.01 ** 2, 0.03 ** 2
    mu_a, mu_b = gaussian_blur(a, 1.5), gaussian_blur(b, 1.5)
    va = gaussian_blur(a * a, 1.5) - mu_a ** 2
    vb = gaussian_blur(b * b, 1.5) - mu_b ** 2
    cov = gaussian_blur(a * b, 1.5) - mu_a * mu_b
    m = ((2 * mu_a * mu_b + c1) * (2 * cov + c2)) / ((mu_a ** 2 + mu_b ** 2 + c1) * (va + vb + c2))
    return float(m.mean())


def resize_darkness(dark, w, h):
    im = Image.fromarray(np.uint8(np.clip(dark, 0, 1) * 255))
    return np.asarray(im.resize((w, h), Image.BOX), dtype=np.float64) / 255


def tone(dark, text_image, fit):
    h, w = text_image.shape
    src = gaussian_blur(resize_darkness(dark, w, h), 8)
    ours = gaussian_blur(text_image, 8)
    if fit:
        design = np.stack([ours.ravel(), np.ones(ours.size)], 1)
        gain, offset = np.linalg.lstsq(design, src.ravel(), rcond=None)[0]
        ours = np.clip(gain * ours + offset, 0, 1)
    return ssim(ours, src)


def strokes_read(grid, strokes, shape):
    """For each stroke of the thin-line sheet: whether the characters over it
    are one 8-connected run covering it, and (horizontals, verticals)
    whether they are drawn with the right glyphs. Returns counts."""
    h, w = shape
    rows, cols = grid.shape
    xs, ys = edges(w, cols), edges(h, rows)
    connected = right = lined = 0
    for kind, s in strokes:
        cells = sub_cells_inked_cells(s, xs, ys)
        printed = cells & (grid != ' ')
        if printed.sum() >= 0.9 * cells.sum() and components(printed) == 1:
            connected += 1
        if kind in ('horizontal', 'vertical'):
            lined += 1
            allowed = '-_' if kind == 'horizontal' else '|'
            chars = grid[printed]
            if len(chars) and np.isin(chars, list(allowed)).mean() >= 0.9:
                right += 1
    return connected, len(strokes), right, lined


def sub_cells_inked_cells(s, xs, ys):
    h, w = s.shape
    c = np.zeros((h + 1, w + 1), np.int64)
    c[1:, 1:] = np.cumsum(np.cumsum(s, 0), 1)
    y0, y1 = np.array(ys[:-1]), np.array(ys[1:])
    x0, x1 = np.array(xs[:-1]), np.array(xs[1:])
    return (c[y1][:, x1] - c[y0][:, x1] - c[y1][:, x0] + c[y0][:, x0]) > 0


def components(mask):
    seen = np.zeros_like(mask)
    count = 0
    for start in zip(*np.nonzero(mask)):
        if seen[start]:
            continue
        count += 1
        stack = [start]
        seen[start] = True
        while stack:
            r, c = stack.pop()
            for dr in (-1, 0, 1):
                for dc in (-1, 0, 1):
                    rr, cc = r + dr, c + dc
                    if 0 <= rr < mask.shape[0] and 0 <= cc < mask.shape[1] and mask[rr, cc] \
                            and not seen[rr, cc]:
                        seen[rr, cc] = True
                        stack.append((rr, cc))
    return count


# ------------------------------------------------------------------ tools

def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout.decode('utf-8', 'replace')


def tools(ours, kind, files, cols, rows):
    pnm, png = files
    level = '--mix=dither' if kind == 'grey' else '--mix'
    out = {
        'ascii': run([ours, '--ascii'] + (['--mix=dither'] if kind == 'grey' else []) +
                     [pnm, str(cols), str(rows)]),
        '*': run([ours, level, pnm, str(cols), str(rows)]),
    }
    if shutil.which('chafa'):
        # Dark ink on light paper: the inverted form draws the ink.
        out['chafa'] = run(['chafa', '--symbols', 'ascii', '-c', 'none', '--format', 'symbols',
                            '--invert', '--size', '%dx%d' % (cols, rows), '--stretch', png])
    if shutil.which('jp2a'):
        out['jp2a'] = run(['jp2a', '--background=light', '--size=%dx%d' % (cols, rows), png])
    return out


def save(name, kind, data, folder):
    stem = os.path.join(folder, name.replace(' ', '-').replace(':', ''))
    if kind == 'grey':
        g = np.uint8(np.clip(255 * (1 - data), 0, 255))
        Image.fromarray(g).save(stem + '.png')
        h, w = g.shape
        with open(stem + '.pgm', 'wb') as f:
            f.write(b'P5\n%d %d\n255\n' % (w, h) + g.tobytes())
        return stem + '.pgm', stem + '.png'
    g = np.uint8(np.where(data, 0, 255))
    Image.fromarray(g).save(stem + '.png')
    h, w = data.shape
    with open(stem + '.pbm', 'wb') as f:
        f.write(b'P4\n%d %d\n' % (w, h) + np.packbits(data, axis=1).tobytes())
    return stem + '.pbm', stem + '.png'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('binary', nargs='?', default='build/inktyper')
    parser.add_argument('--set', default='test', choices=['tune', 'test', 'both'])
    parser.add_argument('--keep', help='keep the pictures and outputs in this folder')
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp()
    os.makedirs(folder, exist_ok=True)
    sets = ['tune', 'test'] if args.set == 'both' else [args.set]
    names = ('ascii', '*', 'chafa', 'jp2a')
    print('| set | picture | C | ' + ' | '.join(
        '%s IoU | %s false | %s SSIM' % (n, n, n) for n in names) + ' |')
    print('|---|---|---|' + '---|' * (3 * len(names)))
    summary = []
    for which in sets:
        for name, kind, data, strokes in pictures(which):
            files = save(which + '-' + name, kind, data, folder)
            h, w = data.shape
            ink = data if kind == 'drawing' else data >= 0.5
            dark = data.astype(np.float64)
            for cols in WIDTHS:
                rows = cols * h // (2 * w)
                inked = sub_cells_inked(ink, cols, rows)
                cells = []
                for tool, text in tools(args.binary, kind, files, cols, rows).items():
                    if args.keep:
                        with open(os.path.join(folder, '%s-%s-%d.%s.txt' % (
                                which, name.replace(' ', '-').replace(':', ''), cols,
                                tool.replace('*', 'star'))), 'w') as f:
                            f.write(text)
                    grid = text_cells(text, cols, rows)
                    image = render_text(grid)
                    printed = sub_cells_printed(image)
                    both = (printed & inked).sum()
                    iou = both / max(1, (printed | inked).sum())
                    false = (printed & ~inked).sum() / max(1, printed.sum())
                    s = tone(dark, image, kind == 'grey')
                    cells.append((tool, iou, false, s))
                    if strokes is not None and tool == 'ascii':
                        summary.append((which, cols, strokes_read(grid, strokes, data.shape)))
                by = {t: (i, f, s) for t, i, f, s in cells}
                row = []
                for n in names:
                    if n in by:
                        i, f, s = by[n]
                        row.append('%.2f | %.0f %% | %.2f' % (i, 100 * f, s))
                    else:
                        row.append('- | - | -')
                print('| %s | %s | %d | %s |' % (which, name, cols, ' | '.join(row)))
                sys.stdout.flush()
    for which, cols, (connected, total, right, lined) in summary:
        print('%s, %d columns: %d of %d thin strokes one connected run; %d of %d horizontals '
              'and verticals drawn with - _ or |' % (which, cols, connected, total, right, lined))
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == '__main__':
    main()
