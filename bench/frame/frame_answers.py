#!/usr/bin/python3
"""The frame benchmark's answers that the screen tests' references give only from a recorded demo:
the same checks with the camera given as a view line.

  frame_answers.py ssao MAP VIEW ON.xwd OFF.xwd   ssao_room.py's "edge pixels=N ratio=R" and
                                                  "middle pixels=N ratio=R" for that view
  frame_answers.py taa MAP VIEW DUMP             upscaled_room.py's "compare ..." and
                                                  "silhouettes ..." lines for that view
  frame_answers.py boxes MAP                      the world's solid boxes as room_reference.py
                                                  reads them: "box X0 Y0 Z0 X1 Y1 Z1" each, the
                                                  casters of the bare program's shadow volumes

SOURCE_ROOT comes from the script's own place (bench/frame below the source tree)."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests/fixtures/classic"))
sys.path.insert(0, os.path.join(ROOT, "tests/fixtures/draw"))

import room_reference as rr  # noqa: E402
import ssao_room  # noqa: E402
import upscaled_room  # noqa: E402


def main(argv):
    if len(argv) == 3 and argv[1] == "boxes":
        boxes, _ = rr.read_map(argv[2])
        for mins, maxs, _ in boxes:
            print("box %g %g %g %g %g %g" % (tuple(mins) + tuple(maxs)))
        return 0
    if len(argv) == 5 and argv[1] == "taa":
        view_line = argv[3]
        rr.first_view = lambda _demo: view_line
        return upscaled_room.main(["upscaled_room.py", argv[4], argv[2], "-"])
    if len(argv) != 6 or argv[1] != "ssao":
        sys.stderr.write(__doc__)
        return 2
    view_line = argv[3]
    rr.first_view = lambda _demo: view_line
    return ssao_room.main(["ssao_room.py", argv[2], "-", argv[4], argv[5]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
