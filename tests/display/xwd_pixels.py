#!/usr/bin/env python3
"""Prints the raw pixel bytes of an X window dump (XWD, as Xvfb -fbdir keeps its screen) at the
given points, one hex word per point: xwd_pixels.py FILE X Y [X Y ...]"""
import struct
import sys


def main():
    path = sys.argv[1]
    points = [int(v) for v in sys.argv[2:]]
    if len(points) % 2:
        sys.exit("xwd_pixels: points come in x y pairs")
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 100:
        sys.exit("xwd_pixels: truncated header")
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    ncolors = fields[19]
    if version != 7 or bits_per_pixel != 32:
        sys.exit("xwd_pixels: expected a version 7 dump of 32-bit pixels")
    image = header_size + ncolors * 12
    if image + bytes_per_line * height > len(data):
        sys.exit("xwd_pixels: truncated image")
    out = []
    for i in range(0, len(points), 2):
        x, y = points[i], points[i + 1]
        if not (0 <= x < width and 0 <= y < height):
            sys.exit("xwd_pixels: point %d,%d is outside %dx%d" % (x, y, width, height))
        at = image + y * bytes_per_line + x * 4
        out.append(data[at:at + 4].hex())
    print(" ".join(out))


main()
