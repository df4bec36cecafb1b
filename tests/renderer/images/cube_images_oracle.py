#!/usr/bin/python3
"""Six camera sides for combineCubeImages, and the strip it must make of them.

usage: cube_images_oracle.py write DIR BASE FRAMES SIZE   writes BASE<digit><frame>.tga with Pillow
       cube_images_oracle.py check DIR BASE FRAMES SIZE   compares BASECM<frame>.tga with the reference
"""
import os
import sys

import numpy as np
from PIL import Image


def side(digit, frame, size):
    rng = np.random.default_rng(digit * 10000 + frame)
    return rng.integers(0, 256, size=(size, size, 4), dtype=np.uint8)


def reference(frame, size):
    # Reading order 1, 3, 4, 2, 5, 6 with their turns and mirrors, stacked top to bottom.
    turns = {
        1: lambda a: a.transpose(1, 0, 2),
        3: lambda a: a.transpose(1, 0, 2)[:, ::-1][::-1],
        4: lambda a: a[::-1],
        2: lambda a: a[:, ::-1],
        5: lambda a: a.transpose(1, 0, 2),
        6: lambda a: a.transpose(1, 0, 2),
    }
    return np.concatenate([turns[d](side(d, frame, size)) for d in (1, 3, 4, 2, 5, 6)], axis=0)


def main():
    mode, folder, base, frames, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    for frame in range(1, frames + 1):
        if mode == "write":
            for digit in range(1, 7):
                Image.fromarray(side(digit, frame, size), "RGBA").save(
                    os.path.join(folder, "%s%d%04d.tga" % (base, digit, frame)))
        else:
            got = np.asarray(Image.open(os.path.join(folder, "%sCM%04d.tga" % (base, frame))).convert("RGBA"))
            want = reference(frame, size)
            if got.shape != want.shape or not np.array_equal(got, want):
                print("frame %d differs: %s against %s" % (frame, got.shape, want.shape))
                return
    print("OK")


main()
