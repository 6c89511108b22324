#!/usr/bin/env bash
# Draws the bundled sample, a lighthouse on rocks with waves, a sailing boat,
# gulls and the sun, as a 640 x 480 one-bit PCX: drawing.pcx beside this script.
# The picture is made by code with a fixed seed, so every run gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")"

PY=/usr/bin/python3
if [ ! -x "$PY" ] || ! "$PY" -c 'import PIL' 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends python3 python3-pil
fi

"$PY" - drawing.pcx <<'EOF'
import math
import random
import sys

from PIL import Image, ImageDraw

W, H = 640, 480
INK, PAPER = 0, 255  # mode "1": 0 is black, stored as a clear bit

rng = random.Random(1987)
img = Image.new("1", (W, H), PAPER)
d = ImageDraw.Draw(img)


class Wobble:
    """Slow, smooth drift, like a pen hand that is not quite steady."""

    def __init__(self, amp):
        self.waves = [(amp * rng.uniform(0.4, 1.0), rng.uniform(0.01, 0.05),
                       rng.uniform(0, 2 * math.pi)) for _ in range(3)]

    def __call__(self, s):
        return sum(a * math.sin(f * s + p) for a, f, p in self.waves)


def resample(points, step=2.0):
    """Points along the polyline about `step` pixels apart, with arc length."""
    out = [(points[0][0], points[0][1], 0.0)]
    run = 0.0
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        seg = math.hypot(x1 - x0, y1 - y0)
        n = max(1, int(seg / step))
        for i in range(1, n + 1):
            t = i / n
            out.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, run + seg * t))
        run += seg
    return out


def wobbled(points, amp=2.0):
    """The polyline pushed sideways by a smooth drift along its length."""
    drift = Wobble(amp)
    pts = resample(points)
    out = []
    for i, (x, y, s) in enumerate(pts):
        xa, ya, _ = pts[max(0, i - 1)]
        xb, yb, _ = pts[min(len(pts) - 1, i + 1)]
        dx, dy = xb - xa, yb - ya
        norm = math.hypot(dx, dy) or 1.0
        off = drift(s)
        out.append((x - dy / norm * off, y + dx / norm * off, s))
    return out


def stroke(points, width=8.0, amp=2.0, color=INK):
    """A pen line whose width swells and thins a little along the way."""
    swell = Wobble(width * 0.12)
    for x, y, s in wobbled(points, amp):
        r = max(1.5, (width + swell(s)) / 2)
        d.ellipse([x - r, y - r, x + r, y + r], fill=color)


def blot(points, amp=2.0, color=INK, edge=7.0):
    """A shape inked solid, its edge gone over with the pen."""
    ring = list(points) + [points[0]]
    edge_pts = [(x, y) for x, y, _ in wobbled(ring, amp)]
    d.polygon(edge_pts, fill=color)
    stroke(ring, edge, amp * 0.5, color)


def arc(cx, cy, rx, ry, a0, a1, n=48):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n)))
            for i in range(n + 1)]


def boulder(cx, cy, rx, ry, corners):
    """A closed, blunt-cornered outline for a rock, flat where it meets the sea."""
    start = rng.uniform(0, 2 * math.pi)
    pts = []
    for i in range(corners):
        a = start + 2 * math.pi * (i + rng.uniform(-0.25, 0.25)) / corners
        k = rng.uniform(0.85, 1.08)
        pts.append((cx + rx * k * math.cos(a), min(cy + ry * 0.6, cy + ry * k * math.sin(a))))
    return pts


# --- sea: horizon either side of the rocks, rows of waves below -------------
HORIZON = 318
stroke([(18, HORIZON), (150, HORIZON + 1)], 7)
stroke([(400, HORIZON + 1), (622, HORIZON)], 7)


def wave_row(y, x0, x1, length, height, width):
    pts = []
    x = x0
    while x < x1:
        for i in range(13):
            t = i / 12
            pts.append((x + t * length, y - height * math.sin(math.pi * t) ** 0.8))
        x += length
    stroke(pts, width)


wave_row(372, 20, 150, 42, 12, 7)
wave_row(372, 450, 620, 42, 12, 7)
wave_row(408, 40, 600, 56, 14, 8)
wave_row(444, 16, 624, 64, 15, 8)

# --- rocks: solid black, cracks scratched out in white -----------------------
# The ledge under the tower first, with a flat top for its footing; then the
# boulders in front, each ringed in white so that it stands clear of the ledge.
blot([(146, 384), (168, 356), (206, 342), (244, 336), (356, 336), (394, 340),
      (428, 352), (456, 384), (300, 394)])
for cx, cy, rx, ry, corners in ((196, 384, 70, 34, 8), (418, 386, 62, 30, 7),
                                (314, 402, 60, 24, 7)):
    outline = boulder(cx, cy, rx, ry, corners)
    stroke(outline + [outline[0]], 22, 0.8, PAPER)
    blot(outline)
for crack in ([(250, 350), (262, 362)],
              [(352, 352), (368, 362), (380, 364)],
              [(170, 378), (184, 392)],
              [(420, 380), (436, 392)]):
    stroke(crack, 6, 1.0, PAPER)

# --- lighthouse -------------------------------------------------------------
BASE_Y, TOP_Y = 348, 156
BASE_L, BASE_R = 244, 356
TOP_L, TOP_R = 266, 334


def tower_x(y, left):
    t = (BASE_Y - y) / (BASE_Y - TOP_Y)
    return (BASE_L + (TOP_L - BASE_L) * t) if left else (BASE_R + (TOP_R - BASE_R) * t)


# Two black bands around the tower.
for y0, y1 in ((184, 216), (250, 282)):
    blot([(tower_x(y0, True), y0), (tower_x(y0, False), y0),
          (tower_x(y1, False), y1), (tower_x(y1, True), y1)], 1.0)
stroke([(BASE_L, BASE_Y), (TOP_L, TOP_Y)], 9, 1.2)
stroke([(BASE_R, BASE_Y), (TOP_R, TOP_Y)], 9, 1.2)
# A small window between the bands, an arched door just above the rocks.
blot([(293, 226), (307, 226), (307, 242), (293, 242)], 0.6)
blot([(286, 334), (286, 312)] + arc(300, 312, 14, 14, 180, 360, 12)[1:-1]
     + [(314, 312), (314, 334)], 0.8)
# Gallery: a slab and a railing.
blot([(248, 146), (352, 146), (348, 160), (252, 160)], 0.8)
stroke([(252, 124), (348, 124)], 7, 0.8)
for x in (256, 280, 300, 320, 344):
    stroke([(x, 126), (x, 146)], 6, 0.5)
# Lantern room, its glass crossed by glazing bars, and the lamp alight.
stroke([(270, 124), (270, 84)], 7, 0.6)
stroke([(330, 124), (330, 84)], 7, 0.6)
stroke([(300, 124), (300, 84)], 5, 0.4)
d.ellipse([288, 92, 312, 116], fill=INK)
# Domed roof with a ball on top.
blot(arc(300, 86, 40, 34, 180, 360, 24), 0.8)
d.ellipse([292, 40, 308, 56], fill=INK)
stroke([(300, 54), (300, 60)], 5, 0.2)
# Beams of light to either side.
for side in (-1, 1):
    for dy in (-26, 0, 26):
        x0 = 300 + side * 52
        stroke([(x0, 104 + dy * 0.35), (x0 + side * 80, 104 + dy * 1.2)], 6, 0.8)

# --- sun, a cloud, gulls ----------------------------------------------------
stroke(arc(548, 78, 36, 36, 0, 360, 40), 8)
for k in range(10):
    a = math.radians(k * 36 + 10)
    stroke([(548 + 50 * math.cos(a), 78 + 50 * math.sin(a)),
            (548 + 68 * math.cos(a), 78 + 68 * math.sin(a))], 7, 0.5)

cloud = ([(30, 60)] + arc(48, 48, 18, 18, 170, 300, 10)
         + arc(84, 34, 24, 24, 205, 330, 12) + arc(122, 40, 20, 20, 220, 335, 10)
         + arc(148, 50, 14, 14, 230, 380, 10) + [(150, 61), (30, 60)])
stroke(cloud, 7, 1.2)


def gull(cx, cy, span, width):
    half = span / 2
    left = arc(cx - half / 2, cy + half * 0.28, half / 2, half * 0.45, 200, 330, 16)
    right = arc(cx + half / 2, cy + half * 0.28, half / 2, half * 0.45, 210, 340, 16)
    stroke(left + right, width, 1.0)


gull(436, 170, 104, 8)
gull(510, 222, 70, 7)
gull(150, 200, 62, 7)

# --- a small sailing boat on the horizon ------------------------------------
blot([(530, 236), (530, 306), (486, 306)], 0.6)
stroke([(534, 250), (534, 308)], 5, 0.3)
blot([(482, 308), (584, 308), (570, 324), (496, 324)], 0.6)

img.save(sys.argv[1], format="PCX")
EOF

# A 1-bit, single-plane PCX, ink stored as clear bits.
"$PY" - drawing.pcx <<'EOF'
import sys

data = open(sys.argv[1], "rb").read()
if data[0] != 0x0A or data[3] != 1 or data[65] != 1:
    sys.exit(f"drawing.pcx: unexpected header {data[0]:#x} {data[3]} {data[65]}")
bpl = data[66] | data[67] << 8
width = (data[8] | data[9] << 8) + 1
height = (data[10] | data[11] << 8) + 1

# Undo the run-length coding of the scan lines.
raw = bytearray()
i = 128
while i < len(data) and len(raw) < bpl * height:
    b = data[i]
    i += 1
    if b >= 0xC0:
        raw += bytes([data[i]]) * (b & 0x3F)
        i += 1
    else:
        raw.append(b)


def black(x, y):
    return not raw[y * bpl + x // 8] >> (7 - x % 8) & 1


# The corner is paper, the middle of the lamp and the rocks are ink.
if black(0, 0) or not black(300, 104) or not black(300, 380):
    sys.exit("drawing.pcx: ink is not stored as clear bits")
print(f"drawing.pcx: {width} x {height}, {bpl} bytes per line, {len(data)} bytes")
EOF
