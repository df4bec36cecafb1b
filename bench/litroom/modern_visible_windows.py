#!/usr/bin/python3
"""The modern visible frame's benchmark check: two window reads of the same view against each other
and against the lit room's ray cast, over the pixels the ray cast leaves unmasked.

  modern_visible_windows.py CLASSIC MODERN MAP VIEWLINE LIGHTSCALE

CLASSIC and MODERN are raw 640 x 480 RGBA reads (rows from the bottom, as glReadPixels gives them);
MAP the demo map the world was compiled from; VIEWLINE the view as a render demo's view line. The
edges of faces and of the lights' boxes are masked: there the light images' filtering decides, and
the classic passes and the modern path filter them differently. Prints

  windows mean=M p999=P worst=W pixels=N whole=X   (classic against modern; X over every pixel)
  reference classic unmasked=U within2=I worst=D
  reference modern unmasked=U within2=I worst=D
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures", "classic"))
import room_reference as rr  # noqa: E402


def read_window(path, width, height):
    data = np.fromfile(path, np.uint8)
    if data.size != width * height * 4:
        raise SystemExit("%s: expected %d bytes, found %d" % (path, width * height * 4, data.size))
    return data.reshape(height, width, 4)[::-1, :, :3].astype(int)


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    view = rr.parse_view(argv[4])
    width, height = view[0], view[1]
    classic, modern = read_window(argv[1], width, height), read_window(argv[2], width, height)
    boxes, lights = rr.read_map(argv[3])
    image, masked, _, _ = rr.render(boxes, lights, view, dict(rr.FLAT), float(argv[5]), False, None, None,
                                    (None, 2.0, 0.15), False)
    masked |= rr.patch_windows(rr.read_patches(argv[3]), view)
    keep = ~masked
    d = np.abs(classic - modern)
    kept = d[keep]
    print("windows mean=%.4f p999=%.4f worst=%d pixels=%d whole=%d" %
          (kept.mean(), np.percentile(kept, 99.9), kept.max(), keep.sum(), d.max()))
    for name, window in (("classic", classic), ("modern", modern)):
        diff = np.abs(window - image.astype(int)).max(axis=-1)
        print("reference %s unmasked=%d within2=%d worst=%d" %
              (name, keep.sum(), (keep & (diff <= 2)).sum(), diff[keep].max()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
