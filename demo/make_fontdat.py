#!/usr/bin/python3
"""Draws a bitmap GUI font: for each of 12, 24 and 48 points a glyph sheet NAME_<size>.tga and its
glyph table NAME_<size>.fontdat, from a TrueType face. Run at build time with Debian's python3
(python3-pil, fonts-dejavu-core):

    /usr/bin/python3 demo/make_fontdat.py FACE.ttf OUT_DIR NAME

The table is 9236 bytes, little-endian: 256 glyph records of nine floats (width, height, advance,
left, top, s0, t0, s1, t1; sizes in points, one point a pixel of the sheet), then pointSize,
lineHeight, ascent, descent as floats and one unused 32-bit integer. Codes 32-126 and 160-255 are
drawn (Latin-1); the others stay zero. Sheets are white with the coverage in alpha, glyphs laid out
left to right in shelves with a pixel of space around each.
"""
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

SIZES = (12, 24, 48)
PAD = 1


def codes():
    return list(range(32, 127)) + list(range(160, 256))


def glyph_boxes(font):
    boxes = {}
    for code in codes():
        ch = bytes([code]).decode("latin-1")
        x0, y0, x1, y1 = font.getbbox(ch, anchor="ls")
        boxes[code] = (ch, x0, y0, x1, y1, font.getlength(ch))
    return boxes


def layout(boxes, side):
    """Shelf positions of the drawn glyphs in a side x side sheet, or None when they do not fit."""
    x, y, row, places = 0, 0, 0, {}
    for code in codes():
        _, x0, y0, x1, y1, _ = boxes[code]
        w, h = x1 - x0, y1 - y0
        if w <= 0 or h <= 0:
            continue
        if x + w + 2 * PAD > side:
            x, y, row = 0, y + row, 0
        if y + h + 2 * PAD > side:
            return None
        places[code] = (x + PAD, y + PAD)
        x += w + 2 * PAD
        row = max(row, h + 2 * PAD)
    return places


def make_size(face, size, out_dir, name):
    font = ImageFont.truetype(face, size)
    boxes = glyph_boxes(font)
    side = 64
    places = layout(boxes, side)
    while places is None:
        side *= 2
        places = layout(boxes, side)
    alpha = Image.new("L", (side, side), 0)
    draw = ImageDraw.Draw(alpha)
    records = [(0.0,) * 9] * 256
    for code in codes():
        ch, x0, y0, x1, y1, advance = boxes[code]
        if code not in places:
            records[code] = (0.0, 0.0, float(advance), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
            continue
        px, py = places[code]
        w, h = x1 - x0, y1 - y0
        draw.text((px - x0, py - y0), ch, font=font, fill=255, anchor="ls")
        records[code] = (float(w), float(h), float(advance), float(x0), float(-y0), px / side, py / side,
                         (px + w) / side, (py + h) / side)
    ascent, descent = font.getmetrics()
    table = b"".join(struct.pack("<9f", *r) for r in records)
    table += struct.pack("<4fi", float(size), float(ascent + descent), float(ascent), float(descent), 0)
    assert len(table) == 9236
    base = os.path.join(out_dir, "%s_%d" % (name, size))
    with open(base + ".fontdat", "wb") as f:
        f.write(table)
    sheet = Image.new("RGBA", (side, side), (255, 255, 255, 0))
    sheet.putalpha(alpha)
    sheet.save(base + ".tga", compression="tga_rle")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    face, out_dir, name = argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    for size in SIZES:
        make_size(face, size, out_dir, name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
