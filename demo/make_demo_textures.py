#!/usr/bin/python3
"""Draws the textures the demo's materials name, into basevlq/pak0, and the demo timeline's files,
into basevlq/pak2.

Each is 64 to 256 texels a side, so that one step of picmip still halves it above the smallest
size, and they are spread over TGA, PNG and JPEG files so the demo reads through every image
decoder. Drawn from fixed seeds, so every run writes the same pixels. Run with Debian's python3
(python3-pil, python3-numpy):

    /usr/bin/python3 demo/make_demo_textures.py
"""
import os

import numpy as np
from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "basevlq", "pak0")


def save(name, rgb, fmt):
    path = os.path.join(ROOT, name + "." + fmt)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img = Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8))
    if fmt == "jpg":
        img.convert("RGB").save(path, quality=88)
    elif fmt == "png":
        img.save(path, optimize=True)
    else:
        img.save(path, compression="tga_rle")


def noise(size, seed, amount):
    return np.random.default_rng(seed).integers(-amount, amount + 1, size=(size, size, 1))


def tiles(size, tile, seed, base, grout):
    y, x = np.mgrid[0:size, 0:size]
    edge = (x % tile < 2) | (y % tile < 2)
    rgb = np.where(edge[:, :, None], np.array(grout), np.array(base)) + noise(size, seed, 10)
    return rgb, edge


def normals(height, strength):
    """A normal map of a height field (0..1), x right and y up, as tangent-space maps are stored."""
    dx = (np.roll(height, 1, axis=1) - np.roll(height, -1, axis=1)) * strength
    dy = (np.roll(height, -1, axis=0) - np.roll(height, 1, axis=0)) * strength
    length = np.sqrt(dx * dx + dy * dy + 1)
    n = np.stack([dx / length, dy / length, 1 / length], axis=2)
    return (n + 1) * 127.5


def bricks(size, seed):
    y, x = np.mgrid[0:size, 0:size]
    row = y // 16
    shifted = (x + (row % 2) * 16) % 32
    mortar = (y % 16 < 2) | (shifted < 2)
    rng = np.random.default_rng(seed)
    shade = rng.integers(-20, 21, size=(size // 16 + 1, size // 32 + 2))
    tone = shade[row, (x + (row % 2) * 16) // 32][:, :, None]
    rgb = np.where(mortar[:, :, None], np.array([150, 146, 140]), np.array([150, 70, 50]) + tone)
    return rgb + noise(size, seed + 1, 8), mortar


def radial(size, power):
    y, x = np.mgrid[0:size, 0:size]
    c = (size - 1) / 2
    r = np.sqrt((x - c) ** 2 + (y - c) ** 2) / c
    v = np.clip(1 - r, 0, 1) ** power * 255
    return np.repeat(v[:, :, None], 3, axis=2)


def main():
    floor, floor_edge = tiles(128, 32, 1, [96, 92, 84], [50, 48, 44])
    save("textures/demo/floor_d", floor, "tga")
    save("textures/demo/floor_n", normals(np.where(floor_edge, 0.0, 1.0), 2.0), "png")
    wall, mortar = bricks(128, 2)
    save("textures/demo/wall_d", wall, "jpg")
    save("textures/demo/wall_n", normals(np.where(mortar, 0.0, 1.0), 3.0), "png")
    spec = np.where(mortar[::2, ::2, None], 20, 90) + noise(64, 3, 12)
    save("textures/demo/wall_s", np.repeat(spec, 3, axis=2), "tga")
    ceiling, ceiling_edge = tiles(128, 64, 4, [180, 178, 170], [120, 118, 110])
    save("textures/demo/ceiling_d", ceiling, "jpg")
    save("textures/demo/ceiling_n", normals(np.where(ceiling_edge[::2, ::2], 0.0, 1.0), 1.5), "png")
    y, x = np.mgrid[0:256, 0:256]
    stripes = ((x // 16 + y // 16) % 2)[:, :, None]
    save("textures/demo/arch_d", np.where(stripes, [110, 112, 120], [70, 72, 80]), "tga")
    glow = radial(64, 1.5) * np.array([1.0, 0.6, 0.2])
    save("textures/demo/arch_glow", glow, "jpg")
    save("lights/round", radial(64, 1.0), "tga")
    square = np.minimum.outer(np.minimum(np.arange(64), 63 - np.arange(64)), np.minimum(np.arange(64), 63 - np.arange(64)))
    save("lights/squarelight1a", np.repeat((np.clip(square / 16, 0, 1) * 255)[:, :, None], 3, axis=2), "png")

    # Particles: a round orange falloff for sparks, a flat green for the markers, a flat blue for
    # the bolt.
    save("textures/particles/demo_spark", radial(32, 1.0) * np.array([1.0, 160 / 255, 60 / 255]), "tga")
    save("textures/particles/demo_flat", np.full((8, 8, 3), [0, 160, 0]), "tga")
    save("textures/particles/demo_bolt", np.full((8, 8, 3), [80, 120, 255]), "tga")

    startup_images()
    pbr_images()
    probe_cube()
    timeline_files()
    arcade_images()
    chat_images()


def probe_cube():
    """The demo reflection probe's cube, from the room's own surfaces as drawn above: the walls
    around, the ceiling above and the floor below."""
    def face(name):
        return np.asarray(Image.open(os.path.join(ROOT, "textures", "demo", name)).convert("RGB"))[:128:2, :128:2]
    wall, ceiling, floor = face("wall_d.jpg"), face("ceiling_d.jpg"), face("floor_d.tga")
    for suffix, rgb in (("px", wall), ("nx", wall[:, ::-1]), ("py", wall[::-1]), ("ny", wall[::-1, ::-1]),
                        ("pz", ceiling), ("nz", floor)):
        save("env/demo_probe_" + suffix, rgb, "tga")


def pbr_images():
    """The physically based panels: raised plates between grooves, perforated by round holes that
    the albedo's alpha cuts (the grate tests it at 0.5, the glass blends by it)."""
    size = 128
    y, x = np.mgrid[0:size, 0:size]
    gx = np.minimum(x % 32, 31 - x % 32)
    gy = np.minimum(y % 32, 31 - y % 32)
    height = np.clip(np.minimum(gx, gy) / 4.0, 0.0, 1.0)
    hole = (x % 32 - 15.5) ** 2 + (y % 32 - 15.5) ** 2 < 36
    base = np.where(height[:, :, None] > 0.5, np.array([150, 156, 168]), np.array([70, 72, 78]))
    albedo = np.concatenate([base + noise(size, 21, 6), np.where(hole, 0, 200)[:, :, None]], axis=2)
    save("textures/demo/pbr_albedo", albedo, "png")
    n = normals(height, 2.0)
    # Tangent RG for the block; alpha repeats x so the classic bump stage (x in alpha) reads it too.
    save("textures/demo/pbr_normal", np.concatenate([n, n[:, :, :1]], axis=2), "png")
    ao = 255 - (1.0 - height) * 90
    rough = 90 + (1.0 - height) * 80 + noise(size, 22, 8)[:, :, 0]
    metal = np.where(height > 0.5, 255, 0)
    save("textures/demo/pbr_orm", np.stack([ao, rough, metal, height * 255], axis=2), "png")
    # The parser packs the height map's red into the ORM map's alpha.
    save("textures/demo/pbr_height", np.repeat((height * 255)[:, :, None], 3, axis=2), "png")
    strip = (np.abs(y % 32 - 15.5) < 2)[:, :, None]
    save("textures/demo/pbr_emissive", np.where(strip, [255, 170, 60], [0, 0, 0]), "png")


def chat_images():
    """The multiplayer chat box's pieces, plain white: the chat window tints them with its colours."""
    save("gfx/guis/mainmenu/tooltip_edge", np.full((16, 64, 3), 255), "tga")
    save("gfx/guis/mainmenu/tooltip_mid", np.full((64, 64, 3), 255), "tga")
    save("gfx/guis/mainmenu/screen", np.full((64, 64, 3), 255), "tga")
    # The retained menu page's badge, one flat colour, so that its fade is read off the screen plainly.
    save("gfx/guis/demo/badge", np.full((64, 64, 3), [230, 115, 40]), "tga")


def startup_images():
    """The images the engine asks for while it starts: the generic load screen, the flashlight's
    projection, the two wipes, the console background and the splash screen."""
    y, x = np.mgrid[0:128, 0:256]
    shade = (40 + 60 * y / 127)[:, :, None] * np.array([0.5, 0.6, 0.9])
    save("gfx/guis/loadscreens/generic", shade + noise(256, 11, 6)[:128], "tga")
    save("gfx/lights/flashlight", radial(64, 2.0), "tga")
    save("gfx/wipes/fade", np.full((64, 64, 3), 255), "tga")
    save("gfx/wipes/fade_blend", np.full((64, 64, 3), 255), "tga")
    save("console", np.array([16, 20, 36]) + noise(128, 12, 10), "tga")
    y, x = np.mgrid[0:128, 0:256]
    stripes = ((x // 32) % 2)[:, :, None]
    save("gfx/splashscreen", np.where(stripes, [60, 66, 90], [30, 34, 50]), "tga")


def timeline_files():
    """The demo timeline's statistics and its two marker pictures, in basevlq/pak2/demo: 600
    samples of four smooth series inside their full scales (100, 125, 12, 100), and markers at
    600 and 1800, named by their times."""
    folder = os.path.join(os.path.dirname(ROOT), "pak2", "demo")
    os.makedirs(folder, exist_ok=True)
    t = np.arange(600) / 600.0
    series = [50 + 40 * np.sin(t * 6.283 * 2), 60 + 50 * np.cos(t * 6.283 * 3), 6 + 5 * np.sin(t * 6.283),
              30 + 25 * np.sin(t * 6.283 * 5 + 1.0)]
    samples = np.stack([np.round(s) for s in series], axis=1).astype("<i2")
    with open(os.path.join(folder, "stats.bin"), "wb") as f:
        f.write(np.array([len(samples)], dtype="<i4").tobytes())
        f.write(samples.tobytes())
    # The picture the graph is drawn into: an image of the timeline's own, so the upload replaces
    # no picture that anything else shows.
    graph = os.path.join(os.path.dirname(ROOT), "pak2", "guis", "demo", "timeline_graph.tga")
    os.makedirs(os.path.dirname(graph), exist_ok=True)
    Image.fromarray(np.zeros((64, 512, 4), dtype=np.uint8)).save(graph, compression="tga_rle")
    for time, color in ((600, [230, 80, 200]), (1800, [80, 220, 230])):
        img = Image.fromarray(np.full((32, 32, 3), color, dtype=np.uint8))
        img.save(os.path.join(folder, "%d.tga" % time), compression="tga_rle")


def arcade_images():
    """The two arcade cabinets' pictures, plain shapes with alpha, in basevlq/pak0/game; the brick
    breaker's three level images, 9 x 12 (one pixel a brick), in basevlq/pak2/guis/assets/bustout.
    The brick and the paddle are plain white, so the bricks show exactly their level colour."""
    def shape(name, w, h, color, mask):
        rgba = np.zeros((h, w, 4))
        rgba[:, :, :3] = color
        rgba[:, :, 3] = np.where(mask, 255, 0)
        save_rgba("game/" + name, rgba)

    def save_rgba(path, rgba):
        full = os.path.join(ROOT, path + ".tga")
        os.makedirs(os.path.dirname(full), exist_ok=True)
        Image.fromarray(np.clip(rgba, 0, 255).astype(np.uint8), "RGBA").save(full, compression="tga_rle")

    def disc(w, h):
        y, x = np.mgrid[0:h, 0:w]
        return ((x - (w - 1) / 2) / (w / 2)) ** 2 + ((y - (h - 1) / 2) / (h / 2)) ** 2 <= 1.0

    def full(w, h):
        return np.ones((h, w), dtype=bool)

    def barrel(w, h):
        y, x = np.mgrid[0:h, 0:w]
        return (np.abs(y - h / 2) < h / 8) & (x >= w / 2) | disc(w, h) & (x < w / 2) & (np.abs(y - h / 2) < h / 4)

    def arrow(w, h):
        y, x = np.mgrid[0:h, 0:w]
        return (np.abs(y - h / 2) < h / 8) | (np.abs(y - h / 2) < (w - x) / 2) & (x >= w * 3 / 4)

    def ring(w, h):
        return disc(w, h) & ~inner(w, h)

    def inner(w, h):
        y, x = np.mgrid[0:h, 0:w]
        return ((x - (w - 1) / 2) / (w / 3)) ** 2 + ((y - (h - 1) / 2) / (h / 3)) ** 2 <= 1.0

    pictures = {
        "bearshoot/turret": ((128, 64), [150, 160, 170], barrel),
        "bearshoot/turret_base": ((64, 64), [90, 100, 110], disc),
        "bearshoot/bear": ((32, 32), [200, 140, 60], disc),
        "bearshoot/helicopter": ((64, 64), [80, 200, 90], full),
        "bearshoot/helicopter_broken": ((64, 64), [120, 120, 120], full),
        "bearshoot/goal": ((64, 64), [230, 220, 60], disc),
        "bearshoot/goal_dead": ((64, 64), [90, 80, 40], disc),
        "bearshoot/wind": ((64, 32), [120, 180, 255], arrow),
        "bearshoot/gun_blast": ((64, 64), [255, 200, 80], disc),
        "bustout/ball": ((32, 32), [255, 255, 255], disc),
        "bustout/brick": ((64, 32), [255, 255, 255], full),
        "bustout/paddle": ((64, 16), [255, 255, 255], full),
        "bustout/doublepaddle": ((128, 16), [255, 255, 255], full),
        "bustout/powerup_bigpaddle": ((64, 32), [60, 220, 255], full),
        "bustout/powerup_multiball": ((64, 32), [255, 90, 200], full),
        # The space shooter: one plain colour each, so a test can find every kind on the screen.
        "SSD/asteroid": ((64, 64), [150, 110, 70], disc),
        "SSD/astronaut": ((64, 64), [240, 240, 255], disc),
        "SSD/fball": ((64, 64), [255, 120, 0], disc),
        "SSD/teleport": ((64, 64), [80, 160, 255], disc),
        "SSD/crosshair_standard": ((64, 64), [0, 255, 0], ring),
        "SSD/crosshair_super": ((64, 64), [255, 0, 255], ring),
    }
    for k, kind in enumerate(["Health", "SuperBlaster", "Nuke", "Rescue", "BonusPoints", "Damage"]):
        tint = [40 + 40 * k, 220 - 30 * k, 120]
        pictures["SSD/powerup%sClosed" % kind] = ((64, 64), tint, full)
        pictures["SSD/powerup%sOpen" % kind] = ((64, 64), tint, ring)
    for name, ((w, h), color, mask) in pictures.items():
        shape(name, w, h, color, mask(w, h))
    save_rgba("textures/common/nodraw", np.zeros((8, 8, 4)))

    folder = os.path.join(os.path.dirname(ROOT), "pak2", "guis", "assets", "bustout")
    os.makedirs(folder, exist_ok=True)
    r, c = np.mgrid[0:12, 0:9]
    levels = [
        # Rows of colours, every brick plain.
        np.stack([40 + r * 18, 200 - r * 12, 90 + c * 15, np.full_like(r, 255)], axis=2),
        # A chequer with big-paddle (alpha 64) and multiball (alpha 192) bricks in its third row.
        np.stack([np.where((r + c) % 2 == 0, 230, 60), 80 + c * 10, 120 + r * 8,
                  np.where(r == 2, np.where(c % 2 == 0, 64, 192), np.where((r + c) % 2 == 0, 255, 0))], axis=2),
        # A frame of bricks round an empty middle.
        np.stack([200 + 0 * r, 120 + c * 12, 40 + r * 10,
                  np.where((r < 2) | (r > 9) | (c == 0) | (c == 8), 255, 0)], axis=2),
    ]
    for k, level in enumerate(levels, 1):
        Image.fromarray(level.astype(np.uint8), "RGBA").save(os.path.join(folder, "level%d.tga" % k))


if __name__ == "__main__":
    main()
