#!/usr/bin/python3
"""Builds the seed corpora for the two fuzz entries in OUT/decode and OUT/convert.

The seeds are the test fixtures written by real PCX writers, the bundled
drawing, and small files written here that reach the decoder's corners:
runs across scan lines, odd and zero BytesPerLine, count bytes of 0xC0, data
that end mid-run, negative origins, the widest and tallest bounds,
uncompressed scan lines (Encoding 0), PCX of every depth (short, and with a
palette the data run into), netpbm's formats of every kind (comments
everywhere, maxval 65535, the largest sizes, plain data ending in garbage),
and images sized for the scaler's whole
steps (wide rows halved by the vector loop among them) and for bitmaps that
fill a shared huge page. Each convert seed is a file with a few
size arguments in front, in the layout the convert entry reads: one byte whose
value mod 3 is the number of arguments, whose value / 3, when odd, asks for
--invert, and whose value / 6 mod 3 asks for the default (0), --mix (1) or
--mix=N (2, N the next byte mod 101), then per argument a length byte (low
four bits) and its text.

Usage: fuzz/make-seeds.py OUT
       fuzz/make-seeds.py --corners fuzz/corpus-regress

With --corners it writes only the small corner files, each plain and with
size arguments in front, into the folder the regression replay reads.
"""

import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def header(xmin, ymin, xmax, ymax, bytes_per_line, bits=1, planes=1, maker=0x0A, encoding=1):
    head = bytearray(128)
    head[0:4] = bytes([maker, 5, encoding, bits])
    struct.pack_into("<hhhhHH", head, 4, xmin, ymin, xmax, ymax, 300, 300)
    head[65] = planes
    struct.pack_into("<HH", head, 66, bytes_per_line, 1)
    return bytes(head)


def encode(decoded):
    """Runs of at most 63, run on across scan lines as the format allows."""
    out = bytearray()
    i = 0
    while i < len(decoded):
        run = 1
        while i + run < len(decoded) and run < 63 and decoded[i + run] == decoded[i]:
            run += 1
        if run > 1 or decoded[i] >= 0xC0:
            out.append(0xC0 | run)
        out.append(decoded[i])
        i += run
    return bytes(out)


def mono(width, height, pattern, bytes_per_line=None, lines=None):
    """A coded 1-bit image, with data for its first `lines` scan lines (all of them by default)."""
    stride = (width + 7) // 8
    bpl = bytes_per_line if bytes_per_line is not None else stride + (stride & 1)
    lines = bytes(pattern(x, y) for y in range(height if lines is None else lines)
                  for x in range(bpl))
    return header(0, 0, width - 1, height - 1, bpl) + encode(lines)


def written():
    checker = lambda x, y: 0x55 if (x + y) % 2 else 0xAA
    yield "one-pixel", mono(1, 1, lambda x, y: 0x00)
    yield "checker-16x8", mono(16, 8, checker)
    yield "checker-35x9-odd-bpl", mono(35, 9, checker, bytes_per_line=5)
    yield "bpl-0", header(0, 0, 15, 3, 0) + bytes([0x00, 0x00, 0xC5, 0x00])
    yield "bpl-1-wide", header(0, 0, 31, 3, 1) + bytes(range(8))
    yield "bpl-longer-than-row", mono(8, 4, checker, bytes_per_line=7)
    yield "count-0xC0", header(0, 0, 7, 3, 2) + bytes([0xC0, 0x00, 0x00, 0xC0, 0xFF, 0x0F])
    yield "run-over-last-row", header(0, 0, 7, 1, 2) + bytes([0xFF, 0x00, 0x11])
    yield "ends-mid-run", header(0, 0, 15, 3, 2) + bytes([0x00, 0x18, 0xC9])
    yield "negative-origin", header(-5, -2, 29, 4, 6) + encode(bytes(42))
    yield "widest", header(-32768, 0, 32766, 0, 8192) + bytes([0xFF, 0x00, 0x3C])
    yield "tallest", header(0, -32768, 0, 32766, 2) + bytes([0xC4, 0x7F, 0x00])
    yield "colour", header(0, 0, 7, 7, 8, bits=8) + bytes(64)
    # A count byte as the last byte of the first 10000-byte read.
    yield "count-at-refill", header(0, 0, 7, 9999, 1) + bytes(9871) + bytes([0xC3, 0xFF]) + bytes(8)
    # Uncompressed: bytes from 0xC0 up stand for themselves.
    raw = lambda *fields: header(*fields, encoding=0)
    yield "stored-16x4", raw(0, 0, 15, 3, 2) + bytes([0xC3, 0x00, 0xFF, 0xC1, 0x5A, 0xA5, 0xC0, 0x01])
    yield "stored-bpl-longer-than-row", raw(0, 0, 7, 2, 5) + bytes(range(0xC0, 0xCF))
    yield "stored-ends-mid-line", raw(0, 0, 31, 3, 4) + bytes([0xC2, 0x11, 0xFE])
    yield "stored-trailing-palette", raw(0, 0, 7, 1, 2) + bytes(4) + bytes([0x0C]) + bytes(768)
    # A scan line that the first 10000-byte read cuts in two.
    yield "stored-line-at-refill", raw(0, 0, 95, 999, 12) + bytes(range(256)) * 47
    # The largest bounds, which only --mix converts: little data, and empty
    # runs past the first read.
    yield "largest", header(-32768, -32768, 32766, 32766, 8192) + bytes([0xE4, 0x00, 0x0F])
    yield "largest-empty-runs", header(-32768, -32768, 32766, 32766, 8192) + bytes([0xC0, 0x00]) * 6000
    # Coded data that end where the AVX2 count search's last piece reads up to
    # the very last byte: tokens of a literal, a count byte and its value.
    tokens = b"".join(bytes([k % 0xC0, 0xC0 | (k * 13 % 64), 0xC0 + k % 64]) for k in range(118))
    yield "count-search-reach", header(0, 0, 7999, 199, 1000) + tokens
    for name, width, height, _ in SIZED:
        if name != "paper-1250x40":
            yield name, mono(width, height, blocks, lines=min(height, 8))
    # Every depth of PCX, 13 x 5: indices or components in runs of five, the
    # header's 16 colours, and for 8 bits a palette at the end or none.
    palette16 = bytes(i * 97 % 256 for i in range(48))
    for bits, planes, bpl in ((1, 2, 2), (1, 3, 2), (1, 4, 2), (2, 1, 4), (4, 1, 8), (8, 1, 14),
                              (8, 3, 14), (8, 4, 14)):
        head = bytearray(header(0, 0, 12, 4, bpl, bits=bits, planes=planes))
        head[16:64] = palette16
        data = encode(bytes(blocks(x, y) for y in range(5) for x in range(bpl * planes)))
        yield f"depth-{bits}x{planes}", bytes(head) + data
        yield f"depth-{bits}x{planes}-short", bytes(head) + data[:7]
    grey = header(0, 0, 12, 4, 14, bits=8)
    lines = encode(bytes(blocks(x, y) for y in range(5) for x in range(14)))
    palette = bytes([0x0C]) + bytes(i * 7 % 256 for i in range(768))
    yield "depth-8x1-palette", grey + lines + palette
    yield "depth-8x1-palette-cuts-run", grey + bytes([0xC5, 0x10, 0xCF]) + palette
    yield "depth-8x1-stored-palette", header(0, 0, 12, 4, 14, bits=8, encoding=0) + bytes(range(70)) + palette
    # netpbm's formats.
    yield "pbm-plain-comments", b"P1#a\n 3#b\n#c\n 2#d\n101 010"
    yield "pbm-plain-garbage", b"P1 4 2\n01x1 1111"
    yield "pbm-raw-odd", b"P4 11 3\n" + bytes([0xA5, 0x5A, 0xFF, 0x00, 0x3C])
    yield "pgm-plain", b"P2 4 2 7\n0 1 2 3 9 12x 5"
    yield "pgm-raw-maxval-1", b"P5 5 2 1\n" + bytes([0, 1, 1, 0, 1, 0, 0, 1, 1, 0])
    yield "pgm-raw-65535", b"P5 3 2 65535\n" + bytes(range(0, 240, 20))
    yield "ppm-plain", b"P3 2 2 255\n255 0 0 0 255 0\n0 0 255 9 9"
    yield "ppm-raw-1000", b"P6 3 1 1000\n" + bytes(range(18))
    yield "pam-grey-alpha-1", (b"P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 1\n"
                               b"TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + bytes([0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1]))
    yield "pam-rgba", (b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + bytes(range(0, 256, 16)))
    yield "pgm-largest", b"P5 65535 65535 255\n" + bytes(range(200))
    yield "pgm-cut-header", b"P5 3 #c\n"
    # Paper as scanners code it, runs of 63 after runs of 63 across scan lines,
    # with runs of ink and single marks whose cells are 8 pixels and more.
    yield "paper-1250x40", mono(1250, 40, paper)


def paper(x, y):
    """Mostly white, several lines in a row: a band of black bytes every seventh
    line, and a mark every fifth."""
    if y % 7 == 3 and 20 <= x < 90:
        return 0x00
    return 0x3C if y % 5 == 0 and x == y * 3 else 0xFF


def blocks(x, y):
    """Bytes in runs of five, of values that tell neighbouring pixels apart."""
    return (x // 5 * 37 + y * 11) % 256


# Files with the size arguments that take the scaler's whole steps and the
# bitmaps' shared huge page, besides the usual ones. The vector halving takes
# 16 target bytes at a time, so only targets of 128 pixels and more reach its
# loop; these leave 0, 2 bytes and 6 pixels, 14 bytes and 4 pixels, and 4
# bytes after it; 256 to 32 takes every eighth pixel by whole bytes. A 2321 x 3591 bitmap takes exactly 1 MiB of a huge page: two
# of them cannot share one, and with a 2023 x 4128 one it is full to its last
# byte. A 64 x 40 image to 16 x 4 with --mix counts cells of 4 pixels across
# whole; inverted, its first row of cells lacks two lines, which count as ink.
# Only the first eight scan lines have data (of the paper page, every line).
# A leading "--mix" asks for --mix.
SIZED = [
    ("halve-256x6", 256, 6, [["128"], ["128", "3"], ["32"]]),
    ("halve-300x5", 300, 5, [["150"], ["150", "2"]]),
    ("halve-1000x3", 1000, 3, [["500"], ["500", "1"]]),
    ("halve-8000x4", 8000, 4, [["4000"], ["4000", "2"]]),
    ("steps-100x6", 100, 6, [["25"], ["20"], ["800"], ["200", "12"], ["400"], ["1600"], ["300"]]),
    ("page-2321x3591", 2321, 3591, [["2321", "3591"], ["2023", "4128"]]),
    ("lanes-64x40", 64, 40, [["--mix", "16", "4"], ["--mix", "16", "4"]]),
    ("paper-1250x40", 1250, 40, [["--mix", "9", "4"], ["--mix", "125", "40"]]),
]


def sized_arguments(name):
    """The extra size arguments of the file `name` (see SIZED)."""
    return next((args for sized, _, _, args in SIZED if sized == name), [])


def with_arguments(args, data, invert=False, mix=None, braille=False):
    """mix: None for the default, "line" for --mix, or a percentage; a leading
    "--mix" in args asks for "line"."""
    if args[:1] == ["--mix"]:
        args, mix = args[1:], "line"
    mode = 0 if mix is None else 1 if mix == "line" else 2
    prefix = bytes([len(args) + (3 if invert else 0) + 6 * mode + (18 if braille else 0)])
    if mode == 2:
        prefix += bytes([mix])
    for text in args:
        prefix += bytes([len(text)]) + text.encode()
    return prefix + data


def write_corners(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in written():
        (folder / f"corner-{name}").write_bytes(data)
        (folder / f"corner-{name}-args-80-25").write_bytes(with_arguments(["80", "25"], data))
        (folder / f"corner-{name}-args-5000").write_bytes(with_arguments(["5000"], data))
        (folder / f"corner-{name}-invert-args-80").write_bytes(
            with_arguments(["80"], data, invert=True))
        (folder / f"corner-{name}-mix-args-80").write_bytes(
            with_arguments(["80"], data, mix="line"))
        (folder / f"corner-{name}-mix-20-invert-args-7-3").write_bytes(
            with_arguments(["7", "3"], data, invert=True, mix=20))
        (folder / f"corner-{name}-braille-args-40").write_bytes(
            with_arguments(["40"], data, mix="line", braille=True))
        (folder / f"corner-{name}-braille-sample-invert-args-7-3").write_bytes(
            with_arguments(["7", "3"], data, invert=True, braille=True))
        (folder / f"corner-{name}-braille-mix-20").write_bytes(
            with_arguments([], data, mix=20, braille=True))
        (folder / f"corner-{name}-braille-sample-args-4000").write_bytes(
            with_arguments(["4000"], data, braille=True))
        for n, args in enumerate(sized_arguments(name)):
            invert = "-invert" if n % 2 else ""
            (folder / f"corner-{name}{invert}-args{''.join('-' + a.lstrip('-') for a in args)}").write_bytes(
                with_arguments(args, data, invert=n % 2 == 1))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--corners":
        write_corners(pathlib.Path(sys.argv[2]))
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    files = {p.stem: p.read_bytes() for p in sorted((ROOT / "tests/data/real").glob("*.pcx"))}
    files.update({p.name: p.read_bytes() for p in sorted((ROOT / "tests/data/real/shade").glob("*"))
                  if ".truth." not in p.name})
    files["drawing"] = (ROOT / "samples/drawing.pcx").read_bytes()
    files.update(written())

    arguments = [[], ["80"], ["80", "25"], ["0"], ["5000"], ["abc", "0"], [" 7"], ["-1", "3"],
                 ["4000", "65535"], ["1"]]
    (out / "decode").mkdir(parents=True, exist_ok=True)
    (out / "convert").mkdir(parents=True, exist_ok=True)
    converts = 0
    for name, data in files.items():
        (out / "decode" / name).write_bytes(data)
        for n, args in enumerate(arguments + sized_arguments(name)):
            mix = [None, "line", 0, 20, 100][n % 5]
            (out / "convert" / f"{name}-{n}").write_bytes(
                with_arguments(args, data, n % 2 == 1, mix))
            converts += 1
        # Braille: sampled and mixed at each kind of level, plain and inverted.
        for n, args in enumerate([[], ["80"], ["40", "7"], ["4000", "261"]]):
            mix = [None, "line", 50, None][n]
            (out / "convert" / f"{name}-braille-{n}").write_bytes(
                with_arguments(args, data, n % 2 == 1, mix, braille=True))
            converts += 1
        # Dithering: a level byte of 202 and up, plain and inverted.
        for n, args in enumerate([["80"], ["7", "3"]]):
            (out / "convert" / f"{name}-dither-{n}").write_bytes(
                with_arguments(args, data, n % 2 == 1, 230))
            converts += 1
    print(f"{len(files)} decode seeds, {converts} convert seeds in {out}")


if __name__ == "__main__":
    main()
