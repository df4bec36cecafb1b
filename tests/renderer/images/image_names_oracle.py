"""A reference of the image downsize arithmetic, written from its description alone.

reductions
    Prints, for a grid of sizes, stored level counts and policies, one line per case:
    "width height levels limit picmip minSize | targetWidth targetHeight width height skipped mode".

names
    Prints 20,000 random load parameters of an image, one line each:
    "nameHex usage cube flags allow s3tc useCompression useNormalCompression usePrecompressed
    downSize downSizeLimit downSizeSpecular downSizeSpecularLimit downSizeBump downSizeBumpLimit
    picmip picmipFilter picmipMinSize | generatedNameHex limit picmip minSize compression color"
    with the generated name (no in-load markers), the downsize policy and the decoded compression.
"""
import random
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


def strip_extension(name):
    for i in range(len(name) - 1, -1, -1):
        if name[i] == ".":
            return name[:i], name[i:]
        if name[i] in "/\\":
            break
    return name, ""


def generated_name(name, usage, cube, flags, policy):
    limit, picmip, min_size = policy
    base, ext = strip_extension(name)
    base += "#__%02d%02d" % (usage, cube)
    if usage == 16:
        base += "s1"
    if cube != 0:
        base += "r2"
    if limit > 0 or picmip > 0:
        key = (usage ^ ((limit << 8) & 0xFFFFFFFF) ^ 0x766c7102) & 0xFFFFFFFF
        if picmip > 0:
            key ^= ((min_size * 0x85ebca6b) ^ (picmip * 0x9e3779b9)) & 0xFFFFFFFF
        if key != 0:
            base += "d%08x" % key
    if flags != 0:
        base += "f%08x" % flags
    return base + ext


def category(name):
    rest = name
    while True:
        i = 0
        while i < len(rest) and (rest[i].isascii() and (rest[i].isalnum() or rest[i] == "_")):
            i += 1
        if i == 0 or i >= len(rest) or rest[i] != "(":
            break
        i += 1
        while i < len(rest) and rest[i] in " \t":
            i += 1
        rest = rest[i:]
    low = rest.lower()
    if low.startswith("textures") and len(rest) > 8 and rest[8] in "/\\":
        return 1
    if low.startswith("models") and len(rest) > 6 and rest[6] in "/\\":
        return 2
    return 4


def policy_of(inputs, name, usage, allow):
    (down, down_limit, spec, spec_limit, bump, bump_limit, picmip, pfilter, pmin) = inputs
    if not allow:
        return (0, 0, 1)
    general = max(0, down_limit) if down else 0
    limit = general
    if usage == 0 and spec:
        limit = max(0, spec_limit)
    elif usage == 3 and bump:
        limit = max(0, bump_limit)
    halvings = 0
    if usage == 1:
        bits = pfilter & 7
        if bits == 0 or (name != "" and category(name) & bits):
            halvings = max(0, picmip)
    return (limit, halvings, pmin if pmin > 0 else 1)


def compression_of(s3tc, cube, allow, usage, use_compression, use_normal):
    if not s3tc or cube != 0 or not allow:
        return 0, 0
    if usage == 0:
        return (7 if use_compression > 0 else 0), 0
    if usage in (1, 2):
        return (8 if use_compression > 0 else 0), 0
    if usage == 3 and use_normal > 0:
        return 8, 1
    return 0, 0


def names():
    rng = random.Random(107)
    calls = ["", "addnormals( ", "heightmap(", "downsize(\t", "scale( makeAlpha(  ", "a b(", "_x9("]
    folders = ["textures/", "models/", "Textures\\", "MODELS/", "texturesx/", "textures", "gfx/", "", "a.b/",
               "textures/c.d/"]
    bases = ["wall", "wall.tga", "skin_d.png", "x", ".hidden", "n.a.m.e", "long_name_with_digits_123"]
    for _ in range(20000):
        name = rng.choice(calls) + rng.choice(folders) + rng.choice(bases)
        if rng.random() < 0.2:
            name += ", 4 )"
        usage = rng.choice([0, 1, 1, 1, 2, 3, 4, 5, 9, 16, 17])
        cube = rng.choice([0, 0, 0, 1, 2])
        flags = rng.choice([0, 0, 1, 2, 3, 0x80000000])
        allow = rng.random() < 0.85
        s3tc = rng.random() < 0.5
        use_compression = rng.choice([0, 1])
        use_normal = rng.choice([0, 1, 2])
        use_pre = rng.choice([0, 1, 2])
        inputs = (rng.choice([0, 1]), rng.choice([0, 256, 512, 2048, 32768, -4]), rng.choice([0, 1]),
                  rng.choice([0, 64, 128]), rng.choice([0, 1]), rng.choice([0, 256, 1]), rng.choice([0, 1, 2, 16, -1]),
                  rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 9]), rng.choice([0, 1, 32, 4096, -2]))
        policy = policy_of(inputs, name, usage, allow)
        compression, color = compression_of(s3tc, cube, allow, usage, use_compression, use_normal)
        gen = generated_name(name, usage, cube, flags, policy)
        print("%s %d %d %d %d %d %d %d %d %s | %s %d %d %d %d %d" % (
            name.encode().hex(), usage, cube, flags, int(allow), int(s3tc), use_compression, use_normal, use_pre,
            " ".join(str(v) for v in inputs), gen.encode().hex(), policy[0], policy[1], policy[2], compression,
            color))


if __name__ == "__main__":
    if sys.argv[1] == "reductions":
        reductions()
    elif sys.argv[1] == "names":
        names()
    else:
        sys.exit("unknown command " + sys.argv[1])
