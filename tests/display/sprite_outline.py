#!/usr/bin/env python3
"""Checks that a sprite's pixels lie where the projection of its quad's corners puts them.

sprite_outline.py BEFORE AFTER WX WY W H  VIEW(9: origin, forward, left, up) FOVX FOVY
                  ENTITY(3: origin) WIDTH HEIGHT

BEFORE and AFTER are X window dumps (Xvfb's screen) without and with the sprite; the window's
W x H client area starts at WX, WY. The quad's corners are (0, +-w/2, +-h/2) in the entity's
space (identity axis). Every changed pixel must be lit (not black). Prints "ok N" with the
changed-pixel count, or what is wrong."""
import struct
import sys

import numpy as np


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 100:
        sys.exit("sprite_outline: truncated header")
    fields = struct.unpack(">25I", data[:100])
    header_size, version, width, height = fields[0], fields[1], fields[4], fields[5]
    byte_order, bpp, bpl, ncolors = fields[7], fields[11], fields[12], fields[19]
    if version != 7 or bpp != 32:
        sys.exit("sprite_outline: expected a version 7 dump of 32-bit pixels")
    start = header_size + ncolors * 12
    if start + bpl * height > len(data):
        sys.exit("sprite_outline: truncated image")
    rows = np.frombuffer(data, dtype=("<u4" if byte_order == 0 else ">u4"), count=bpl * height // 4, offset=start)
    return rows.reshape(height, bpl // 4)[:, :width] & 0xFFFFFF


def main():
    a = sys.argv[1:]
    before, after = read_xwd(a[0]), read_xwd(a[1])
    wx, wy, w, h = (int(v) for v in a[2:6])
    o, fwd, left, up = (np.array([float(v) for v in a[6 + 3 * i:9 + 3 * i]]) for i in range(4))
    fovx, fovy = float(a[18]), float(a[19])
    eo = np.array([float(v) for v in a[20:23]])
    sw, sh = float(a[23]), float(a[24])

    changed = before[wy:wy + h, wx:wx + w] != after[wy:wy + h, wx:wx + w]
    tx, ty = np.tan(np.radians(fovx) / 2), np.tan(np.radians(fovy) / 2)
    corners = []
    for cy, cz in ((sw / 2, sh / 2), (-sw / 2, sh / 2), (-sw / 2, -sh / 2), (sw / 2, -sh / 2)):
        d = eo + np.array([0.0, cy, cz]) - o
        depth = d @ fwd
        sx = (1 + (d @ -left) / (depth * tx)) * w / 2
        sy = (1 - (d @ up) / (depth * ty)) * h / 2
        corners.append((sx, sy))
    corners = np.array(corners)

    # Signed distance (pixels, positive inside) of each pixel centre to the convex projected quad.
    py, px = np.mgrid[0:h, 0:w] + 0.5
    dist = np.full((h, w), np.inf)
    area = 0.0
    for i in range(4):
        x0, y0 = corners[i]
        x1, y1 = corners[(i + 1) % 4]
        area += x0 * y1 - x1 * y0
    sign = 1.0 if area > 0 else -1.0
    for i in range(4):
        x0, y0 = corners[i]
        x1, y1 = corners[(i + 1) % 4]
        ex, ey = x1 - x0, y1 - y0
        n = np.hypot(ex, ey)
        dist = np.minimum(dist, sign * (ex * (py - y0) - ey * (px - x0)) / n)
    dark = changed & (after[wy:wy + h, wx:wx + w] == 0)
    stray = changed & (dist < -1.0)
    missing = ~changed & (dist > 1.0)
    if not changed.any():
        print("nothing changed")
    elif dark.any():
        print("dark %d" % dark.sum())
    elif stray.any() or missing.any():
        print("stray %d missing %d corners %s" % (stray.sum(), missing.sum(), np.round(corners, 2).tolist()))
    else:
        print("ok %d" % changed.sum())


main()
