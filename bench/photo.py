#!/usr/bin/env python3
"""Writes a photo-like picture of 2000 x 1500, the same bytes every run: a sky
of soft gradients, blurred discs and bands of colour, and fine grain, as PNG
(Pillow's default zlib level) and as JPEG (quality 90, 4:2:0), for timing the
PNG and JPEG readers.

Usage: photo.py OUT.png OUT.jpg
"""
import sys

import numpy
from PIL import Image, ImageDraw, ImageFilter

WIDTH, HEIGHT = 2000, 1500


def main(png, jpeg):
    rng = numpy.random.default_rng(20270104)
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH].astype(numpy.float32)
    # Low frequencies per channel: a lit sky over a darker ground, with a vignette.
    light = numpy.clip(1.15 - ((x - 0.6 * WIDTH) ** 2 + (y - 0.3 * HEIGHT) ** 2) ** 0.5 / WIDTH, 0, 1)
    channels = []
    for base, tilt in ((205, 40), (190, 25), (170, -10)):
        wave = 18 * numpy.sin(x / rng.uniform(90, 260) + rng.uniform(0, 6.3)) * \
            numpy.cos(y / rng.uniform(90, 260) + rng.uniform(0, 6.3))
        channels.append(base * light + tilt * (y / HEIGHT) + wave)
    photo = Image.fromarray(numpy.clip(numpy.stack(channels, axis=-1), 0, 255).astype(numpy.uint8))
    # Objects: discs and bands of colour, blurred as a lens would.
    draw = ImageDraw.Draw(photo)
    for _ in range(70):
        cx, cy = int(rng.integers(WIDTH)), int(rng.integers(HEIGHT))
        r = int(rng.integers(15, 220))
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=colour)
    for _ in range(12):
        x0, y0 = int(rng.integers(WIDTH)), int(rng.integers(HEIGHT))
        colour = tuple(int(c) for c in rng.integers(0, 256, 3))
        draw.line((x0, y0, x0 + int(rng.integers(-900, 900)), y0 + int(rng.integers(-600, 600))),
                  fill=colour, width=int(rng.integers(3, 30)))
    photo = photo.filter(ImageFilter.GaussianBlur(3))
    # Grain, as a sensor leaves it.
    grain = rng.normal(0, 7, (HEIGHT, WIDTH, 3))
    pixels = numpy.clip(numpy.asarray(photo, dtype=numpy.float32) + grain, 0, 255)
    photo = Image.fromarray(pixels.astype(numpy.uint8))
    photo.save(png)
    photo.save(jpeg, quality=90)


if __name__ == "__main__":
    main(*sys.argv[1:3])
