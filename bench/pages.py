"""Two steps of the benchmark pages that netpbm has no tool for.

  pages.py cut PAGE.pbm FRACTION
      Prints the first row at or below FRACTION of the page's height that
      holds no ink, where the text of a page can end without cutting a line.
  pages.py scan PAGE.pgm OUT.pbm
      Makes a grey page look scanned, as a 1-bit page: turned by a fraction of
      a degree, its strokes thickened and thinned by a threshold that drifts
      across the page, their edges ragged with grain, and specks of dust on
      the paper.

The same input gives the same bytes every time: the randomness comes from a
fixed seed.
"""

import sys

import numpy as np
from PIL import Image, ImageFilter

# The 1200 dpi page is 139 M pixels: ours, not a stranger's file.
Image.MAX_IMAGE_PIXELS = None


def cut(page_name, fraction):
    ink = np.asarray(Image.open(page_name).convert("L")) < 128
    start = int(ink.shape[0] * fraction)
    for row in range(start, ink.shape[0]):
        if not ink[row].any():
            return row
    return ink.shape[0]


def scan(grey_name, out_name):
    rng = np.random.default_rng(33)
    page = Image.open(grey_name).convert("L")
    width, height = page.size
    # A sheet laid slightly askew on the glass, seen a little out of focus.
    page = page.rotate(0.35, resample=Image.BICUBIC, fillcolor=255)
    page = page.filter(ImageFilter.GaussianBlur(0.7))
    darkness = 1.0 - np.asarray(page, dtype=np.float32) / 255.0
    # The lamp and the toner uneven across the sheet: a threshold that drifts
    # smoothly, so that strokes come out thicker in some places, thinner in others.
    coarse = rng.uniform(-1.0, 1.0, size=(24, 17)).astype(np.float32)
    drift = Image.fromarray(coarse, mode="F").resize((width, height), Image.BICUBIC)
    threshold = 0.5 + 0.12 * np.asarray(drift, dtype=np.float32)
    # Grain, which makes every edge ragged.
    darkness += rng.normal(0.0, 0.1, size=darkness.shape).astype(np.float32)
    ink = darkness > threshold
    # Dust: specks of one to three pixels across on the paper.
    specks = 4000
    ys = rng.integers(0, height - 3, size=specks)
    xs = rng.integers(0, width - 3, size=specks)
    sizes = rng.integers(1, 4, size=specks)
    for y, x, size in zip(ys, xs, sizes):
        ink[y : y + size, x : x + size] = True
    Image.fromarray(~ink).convert("1").save(out_name)


def main(argv):
    if len(argv) == 4 and argv[1] == "cut":
        print(cut(argv[2], float(argv[3])))
        return 0
    if len(argv) == 4 and argv[1] == "scan":
        scan(argv[2], argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
