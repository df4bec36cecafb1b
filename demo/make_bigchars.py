#!/usr/bin/python3
"""Draws the demo's console character set, fonts/english/bigchars.tga, from DejaVu Sans Mono.

The sheet is 256 x 256 with 16 x 16 cells; glyph n sits at column n mod 16, row n / 16. The
console draws each cell 8 units wide and 16 high, so glyphs are drawn in an 8 x 16 box and
stretched to the cell's width. Glyph 10 is the insert caret, 11 the overstrike block; 33..126 are
ASCII and 160..255 Latin-1. White, with coverage in alpha. Run with Debian's python3 (python3-pil,
fonts-dejavu-core):

    /usr/bin/python3 demo/make_bigchars.py
"""
import os
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "basevlq", "pak0", "fonts", "english",
                   "bigchars.tga")
SCALE = 4  # drawn at four times the size, then reduced, for smooth edges


def glyph(code, font):
    box = Image.new("L", (8 * SCALE, 16 * SCALE), 0)
    draw = ImageDraw.Draw(box)
    if code == 10:
        draw.rectangle([0, 13 * SCALE, 8 * SCALE - 1, 15 * SCALE - 1], fill=255)
    elif code == 11:
        draw.rectangle([0, 1 * SCALE, 8 * SCALE - 1, 15 * SCALE - 1], fill=255)
    else:
        ch = bytes([code]).decode("latin-1")
        left, top, right, bottom = draw.textbbox((0, 0), ch, font=font)
        x = (8 * SCALE - (right - left)) // 2 - left
        draw.text((x, 0), ch, font=font, fill=255)
    return box.resize((16, 16), Image.LANCZOS)


def main():
    font = ImageFont.truetype(FONT, 13 * SCALE)
    sheet = Image.new("RGBA", (256, 256), (255, 255, 255, 0))
    codes = [10, 11] + list(range(33, 127)) + list(range(161, 256))
    for code in codes:
        alpha = glyph(code, font)
        cell = Image.new("RGBA", (16, 16), (255, 255, 255, 0))
        cell.putalpha(alpha)
        sheet.paste(cell, ((code % 16) * 16, (code // 16) * 16))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    sheet.save(OUT, compression="tga_rle")


if __name__ == "__main__":
    main()
