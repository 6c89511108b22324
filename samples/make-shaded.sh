#!/usr/bin/env bash
# Draws the bundled grey sample, a low sun over hills above a lake, as a 480 x 360 PNG of
# 8-bit grey levels: hills.png beside this script. Made by code with a fixed seed, so every run
# with the same Pillow and zlib gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")"

PY=/usr/bin/python3
if [ ! -x "$PY" ] || ! "$PY" -c 'import PIL' 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends python3 python3-pil
fi

"$PY" - hills.png <<'PYEOF'
import math
import random
import sys

from PIL import Image

W, H = 480, 360
rng = random.Random(2027)
img = Image.new("L", (W, H))
px = img.load()

# Hills as sums of slow waves; the lake below the horizon mirrors the sky, darker.
HORIZON = 250
ridges = [
    (170, [(22, 0.011, rng.uniform(0, 6.3)), (9, 0.031, rng.uniform(0, 6.3))], 150),
    (205, [(18, 0.017, rng.uniform(0, 6.3)), (7, 0.043, rng.uniform(0, 6.3))], 40),
]
MX, MY, MR = 330, 120, 34


def sky(x, y):
    """A pale sky, greyer overhead, with a dark sun ringed by a fading halo."""
    level = 228 + 27 * (y / HORIZON) ** 1.4
    d = math.hypot(x - MX, y - MY)
    if d < MR:
        return 25 + 40 * (d / MR) ** 2
    return level - 110 * math.exp(-((d - MR) / 16) ** 2)


def land(x, y):
    """The sky, and the hills in front of it: the nearer ridge darker."""
    v = sky(x, y)
    for top, waves, level in ridges:
        if y > top + sum(a * math.sin(f * x + p) for a, f, p in waves):
            v = level + 20 * ((y - top) / 80)
    return v


for y in range(H):
    for x in range(W):
        if y < HORIZON:
            v = land(x, y)
        else:
            # The lake: the land upside down, paler, broken by ripples.
            ripple = 4 * math.sin(0.45 * y + 0.04 * x)
            v = 0.4 * land(x + ripple, 2 * HORIZON - y) + 150
        v += rng.gauss(0, 3)
        px[x, y] = max(0, min(255, int(round(v))))

img.save(sys.argv[1], format="PNG", optimize=True)
print(f"{sys.argv[1]}: {W} x {H}, 8-bit grey")
PYEOF
