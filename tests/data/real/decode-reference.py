#!/usr/bin/python3
# Writes the pixels of a PNG or TIFF file as another decoder reads them (a
# CMYK TIFF by netpbm's tifftopnm): a
# PBM for a black-and-white image (a 1-bit grey image, or one whose colours
# are only pure black and pure white), else a PAM of grey, grey and alpha,
# RGB or RGB and alpha, the samples as stored (maxval 255; 65535 for 16-bit
# files: Pillow's for grey, netpbm's pngtopam and tifftopnm for colour, of
# which Pillow keeps only 8 bits). Our own reader plays no part in it.
#
# With ROWS, only the first ROWS rows are kept and the rest made white, as a
# reader leaves an image whose data end there.
#
# Usage: decode-reference.py IMAGE OUT [ROWS]
import subprocess
import sys

from PIL import Image


def write_pam(path, width, height, depth, maxval, data):
    kinds = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}
    header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL {maxval}\n"
              f"TUPLTYPE {kinds[depth]}\nENDHDR\n")
    with open(path, "wb") as out:
        out.write(header.encode() + data)


def write_pbm(path, image):
    # Pillow's 1-bit rows: 1 is white; in PBM 1 is black.
    rows = bytes(b ^ 0xFF for b in image.tobytes())
    with open(path, "wb") as out:
        out.write(f"P4\n{image.width} {image.height}\n".encode() + rows)


def sixteen_bit(path):
    with open(path, "rb") as f:
        head = f.read(32)
    if head.startswith(b"\x89PNG"):
        return head[24] == 16
    image = Image.open(path)
    return image.tag_v2.get(258, (8,))[0] == 16


def whitened(image, rows):
    if rows is None or rows >= image.height:
        return image
    white = {"1": 1, "L": 255, "LA": (255, 255), "RGB": (255, 255, 255),
             "RGBA": (255, 255, 255, 255), "I;16": 65535}
    image = image.copy()
    image.paste(white[image.mode], (0, rows, image.width, image.height))
    return image


def main():
    source, target = sys.argv[1], sys.argv[2]
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else None
    if Image.open(source).mode == "CMYK":
        # Pillow's inks to RGB take K as a subtraction; netpbm's as libtiff's do, a product.
        assert rows is None, "CMYK is kept whole"
        with open(target, "wb") as out:
            subprocess.run(["tifftopnm", "-quiet", source], stdout=out, check=True)
        return
    if sixteen_bit(source) and Image.open(source).mode in ("I;16", "I;16B"):
        # Grey of 16 bits: Pillow keeps every bit of it.
        image = whitened(Image.open(source), rows)
        values = image.getdata()
        data = b"".join(int(v).to_bytes(2, "big") for v in values)
        write_pam(target, image.width, image.height, 1, 65535, data)
        return
    if sixteen_bit(source):
        png = source.endswith(".png")
        command = ["pngtopam", "-alphapam", source] if png else ["tifftopnm", "-quiet", source]
        assert rows is None, "16-bit colour is kept whole"
        with open(target, "wb") as out:
            subprocess.run(command, stdout=out, check=True)
        return
    image = Image.open(source)
    image.seek(0)
    if image.mode == "1":
        write_pbm(target, whitened(image, rows))
        return
    if image.mode == "P" and "transparency" not in image.info:
        used = image.convert("RGB").getcolors(1 << 24)
        if all(colour in ((0, 0, 0), (255, 255, 255)) for _, colour in used):
            palette = image.getpalette()[: 3 * (1 + max(image.getdata()))]
            if all(v in (0, 255) for v in palette):
                bits = image.convert("L").point(lambda v: 255 if v else 0, "1")
                write_pbm(target, whitened(bits, rows))
                return
    has_alpha = "A" in image.mode or "transparency" in image.info
    grey = image.mode in ("L", "LA")
    mode = ("LA" if has_alpha else "L") if grey else ("RGBA" if has_alpha else "RGB")
    converted = whitened(image.convert(mode), rows)
    write_pam(target, converted.width, converted.height, len(mode), 255, converted.tobytes())


main()
