#!/usr/bin/python3
"""The intrinsic images' level-0 bytes from their tables and formulas, in NumPy float32, independent
of the engine's code. Prints one line per image (and cube face): name, face, width, height, hex.
Usage: intrinsic_oracle.py [SMAAPass.js]; intrinsic_oracle.py time prints the milliseconds of one
generation (the fastest of five)."""
import base64
import io
import re
import sys

import numpy as np

f32 = np.float32


def white_black():
    return {"_white": np.full((16, 16, 4), 255, np.uint8), "_black": np.zeros((16, 16, 4), np.uint8)}


def rgba(r, g, b, a):
    return np.stack([np.broadcast_to(np.asarray(c, dtype=np.int64), np.shape(a) if np.ndim(a) else np.shape(r))
                     for c in (r, g, b, a)], axis=-1).astype(np.uint8)


def specular():
    x = np.arange(256, dtype=f32)
    s = (x / f32(255) - f32(0.75)) * f32(4)
    v = np.where(s < 0, 0, (s * s * f32(255)).astype(np.int64) & 0xff)
    return np.repeat(v[None, :, None], 4, axis=2).astype(np.uint8)


def quadratic():
    x = np.arange(32, dtype=f32)
    s = f32(1) - (np.abs(x - f32(15.5)) - f32(0.5)) * f32(0.0625)
    q = (s * s * f32(255)).astype(np.int64)
    row = np.stack([q, q, q, np.full(32, 255)], axis=-1)
    return np.repeat(row[None], 4, axis=0).astype(np.uint8)


def fog():
    t = np.empty(256, f32)
    t[0] = 1
    for k in range(1, 256):
        t[k] = f32(t[k - 1] * f32(0.982))
    y, x = np.mgrid[0:128, 0:128]
    dx, dy = (x - 64).astype(f32), (y - 64).astype(f32)
    r = np.sqrt(dx * dx + dy * dy)
    index = (r / f32(63) * f32(255)).astype(np.int64) & 0xff
    alpha = ((f32(1) - t[index]) * f32(255)).astype(np.int64)
    border = (x == 0) | (y == 0) | (x == 127) | (y == 127)
    alpha = np.where(border, 255, alpha)
    out = np.full((128, 128, 4), 255, np.uint8)
    out[..., 3] = alpha
    return out


def fog_fraction(reference, e, above, bottom, top):
    t = f32(reference) / f32(-30)
    if t >= 1:
        return 255
    inside = f32(f32(e) - f32(above) - (f32(f32(f32(bottom) * f32(0.125) + f32(top) * f32(0.125)) * f32(0.5))
                                        + f32(1)) * f32(f32(top) - f32(bottom)))
    return int(f32(f32(255) * f32(t + f32(f32(f32(1) - t) * inside) / f32(e))))


def fog_enter_value(a, b):
    e = abs(a - b)
    if a > 0 and b > 0:
        return 0
    if a > 0:
        top, above, bottom, ref = 0, a, max(b, -8), min(a, b)
    elif a >= -8:
        if b <= a:
            top, above, bottom, ref = a, 0, max(b, -8), min(a, b)
        elif b <= 0:
            top, above, bottom, ref = b, 0, a, a
        else:
            bottom, top, above, ref = a, 0, b, a
    else:
        if b < -8:
            return 255
        bottom, top, above, ref = -8, min(b, 0), max(b, 0), a
    if e == 0:
        return int(f32(f32(-b) * f32(0.125)) * f32(255))
    return fog_fraction(ref, e, above, bottom, top)


def fog_enter():
    out = np.full((64, 64, 4), 255, np.uint8)
    for y in range(64):
        for x in range(64):
            out[y, x, 3] = fog_enter_value(y - 32, x - 32) & 0xff
    return out


def no_falloff():
    out = np.zeros((16, 64, 4), np.uint8)
    out[1:15, 1:63, :] = 255
    return out


def normal_cube():
    faces = []
    y, x = np.mgrid[0:32, 0:32]
    s = (x.astype(f32) + f32(0.5)) / f32(32) * f32(2) - f32(1)
    h = (y.astype(f32) + f32(0.5)) / f32(32) * f32(2) - f32(1)
    one = np.ones_like(s)
    for v in ((one, -h, -s), (-one, -h, s), (s, one, h), (s, -one, -h), (s, -h, one), (-s, -h, -one)):
        v = [c.astype(f32) for c in v]
        length = np.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
        comps = [(c / length * f32(127) + f32(128)).astype(np.int64) for c in v]
        faces.append(np.stack(comps + [np.full_like(comps[0], 255)], axis=-1).astype(np.uint8))
    return faces


def ambient(vector=(0.5, 0.115, 0.8925)):
    a, g, b = (int(f32(255) * f32(c)) & 0xff for c in vector)
    return [np.tile(np.array([255, g, b, a], np.uint8), (2, 2, 1)) for _ in range(6)]


def smaa(path):
    from PIL import Image
    text = open(path).read()
    pngs = re.findall(r"data:image/png;base64,([A-Za-z0-9+/=]+)", text)
    area = np.array(Image.open(io.BytesIO(base64.b64decode(pngs[0]))))
    search = np.array(Image.open(io.BytesIO(base64.b64decode(pngs[1]))))
    a = np.zeros((560, 160, 4), np.uint8)
    a[..., 0:2] = area[..., 0:2]
    a[..., 3] = 255
    s = np.zeros((16, 64, 4), np.uint8)
    s[..., 0] = search[17:33, 0:64] * 127
    s[..., 3] = 255
    return a, s


def rgba8():
    out = np.zeros((16, 16, 4), np.uint8)
    out[0, 0] = (16, 32, 48, 96)
    return out


def generate(path):
    images = {}
    images.update(white_black())
    images["_flat"] = np.tile(np.array([128, 128, 255, 255], np.uint8), (2, 2, 1))
    images["_alphaNotch"] = np.array([[[255, 255, 255, 0], [255, 255, 255, 255]]], np.uint8)
    ramp = np.arange(256, dtype=np.uint8)
    images["_ramp"] = images["_alphaRamp"] = np.repeat(ramp[None, :, None], 4, axis=2)
    images["_specularTable"] = specular()
    images["_quadratic"] = quadratic()
    images["_fog"] = fog()
    images["_fogEnter"] = fog_enter()
    images["_noFalloff"] = no_falloff()
    for name in ("_cinematic", "_scratch", "_scratch2", "_accum", "_reflectionRender", "_refractionRender",
                 "_mirrorRender"):
        images[name] = rgba8()
    images["_smaaArea"], images["_smaaSearch"] = smaa(path)
    return images, (("_normalCubeMap", normal_cube()), ("_ambient", ambient()))


def main():
    path = "/usr/share/javascript/three/examples/js/postprocessing/SMAAPass.js"
    if len(sys.argv) > 1 and sys.argv[1] == "time":
        # Milliseconds of the fastest of five generations of every table (the SMAA PNGs decoded too).
        import time
        best = None
        for _ in range(5):
            start = time.perf_counter()
            generate(path)
            elapsed = (time.perf_counter() - start) * 1000.0
            best = elapsed if best is None else min(best, elapsed)
        print("%.3f" % best)
        return
    if len(sys.argv) > 1:
        path = sys.argv[1]
    images, cubes = generate(path)
    for name, pixels in images.items():
        print(name, 0, pixels.shape[1], pixels.shape[0], pixels.tobytes().hex())
    for name, faces in cubes:
        for i, face in enumerate(faces):
            print(name, i, face.shape[1], face.shape[0], face.tobytes().hex())


if __name__ == "__main__":
    main()
