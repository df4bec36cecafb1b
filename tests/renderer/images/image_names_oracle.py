"""A reference of the image downsize arithmetic, written from its description alone.

reductions
    Prints, for a grid of sizes, stored level counts and policies, one line per case:
    "width height levels limit picmip minSize | targetWidth targetHeight width height skipped mode".
"""
import sys


def half(side):
    return max(1, side // 2)


def apply_policy(limit, picmip, min_size, width, height):
    # Halve both sides while either exceeds the limit (0: none), never below 1.
    if limit > 0:
        while (width > limit or height > limit) and (width > 1 or height > 1):
            width, height = half(width), half(height)
    # Then up to picmip halvings, each only when the larger side stays at least the smallest size.
    for _ in range(picmip):
        if width == 1 and height == 1:
            break
        w, h = half(width), half(height)
        if max(w, h) < min_size:
            break
        width, height = w, h
    return width, height


def level_side(side, level):
    return max(1, side >> level)


def resolve(limit, picmip, min_size, width, height, levels):
    tw, th = apply_policy(limit, picmip, min_size, width, height)
    bound = levels if levels > 0 else 64
    for s in range(bound):
        if level_side(width, s) == tw and level_side(height, s) == th:
            return tw, th, tw, th, s, 1
    kept = 0
    for s in range(1, levels):
        if level_side(width, s) >= tw and level_side(height, s) >= th:
            kept = s
    return tw, th, level_side(width, kept), level_side(height, kept), kept, 2


def reductions():
    sides = [1, 2, 3, 5, 8, 15, 64, 100, 255, 256, 1000, 2048, 4096, 32768]
    policies = [(0, 0, 1), (256, 0, 1), (512, 1, 64), (0, 2, 1), (0, 3, 128), (100, 1, 1), (1, 0, 1),
                (0, 30, 1), (2048, 4, 32), (3, 2, 2), (0, 1, 4096)]
    for w in sides:
        for h in sides:
            for levels in (0, 1, 3, 9, 16):
                for limit, picmip, min_size in policies:
                    r = resolve(limit, picmip, min_size, w, h, levels)
                    print("%d %d %d %d %d %d | %d %d %d %d %d %d" % ((w, h, levels, limit, picmip, min_size) + r))


if __name__ == "__main__":
    if sys.argv[1] == "reductions":
        reductions()
    else:
        sys.exit("unknown command " + sys.argv[1])
