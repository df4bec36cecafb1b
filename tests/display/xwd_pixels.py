#!/usr/bin/env python3
"""Prints the raw pixel bytes of an X window dump (XWD, as Xvfb -fbdir keeps its screen or xwd
writes a window) at the given points, one hex word per point: xwd_pixels.py FILE X Y [X Y ...]

xwd_pixels.py --colours FILE prints the dump's size ("size WxH") and then every colour in it, as
red, green and blue through the header's masks, with its pixel count ("rrggbb COUNT"), most
frequent first."""
import struct
import sys


def channel(pixel, mask):
    if mask == 0:
        return 0
    shift = (mask & -mask).bit_length() - 1
    return ((pixel & mask) >> shift) * 255 // (mask >> shift)


def colours(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 100:
        sys.exit("xwd_pixels: truncated header")
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    byte_order = fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or bits_per_pixel != 32:
        sys.exit("xwd_pixels: expected a version 7 dump of 32-bit pixels")
    image = header_size + ncolors * 12
    if image + bytes_per_line * height > len(data):
        sys.exit("xwd_pixels: truncated image")
    order = "<I" if byte_order == 0 else ">I"
    counts = {}
    for y in range(height):
        row = data[image + y * bytes_per_line:image + y * bytes_per_line + width * 4]
        for (pixel,) in struct.iter_unpack(order, row):
            counts[pixel] = counts.get(pixel, 0) + 1
    print("size %dx%d" % (width, height))
    for pixel, count in sorted(counts.items(), key=lambda kv: -kv[1]):
        print("%02x%02x%02x %d" % (channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2]), count))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--colours":
        colours(sys.argv[2])
        return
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
