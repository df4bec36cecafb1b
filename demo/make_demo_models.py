#!/usr/bin/python3
"""Writes the demo's model files: demo/basevlq/pak0/models/demo/crate.ase and crate.lwo.

    /usr/bin/python3 demo/make_demo_models.py [OUT_DIR]

OUT_DIR (default: the demo's models/demo folder) is where the files go; the tests write them to a
scratch folder and compare them with the committed ones. The output is deterministic.

Both files hold the same crate: a cube of 32 units around its origin, six faces of two triangles
each, every face textured once over with the material "models/demo/crate" and carrying its own
flat normal, laid out as the engine's default cube is (the same corners, corner order and texture
corners), so that a reader that loads either file gives the default cube's triangles at twice its
size. Each format gets what its readers expect of it:

- crate.ase, the 3ds Max ASCII scene export: one material whose diffuse bitmap lies in the game
  folder (the material name is that path made relative to the game's folders, without the
  extension), one geometry object with an identity node transform, 24 vertexes, 12 faces, 24
  texture vertexes and the face and vertex normals. The export turns corner order over (a face
  "A B C" is read as A, C, B) and stores texture v flipped, so both are written the other way.
- crate.lwo, a LightWave object (LWO2): the tag and surface "models/demo/crate" in white, one
  layer with 24 points, its bounding box, a "TXUV" map giving each point its texture corner, 12
  "FACE" triangles tagged with the surface. LightWave's y is the engine's z, so positions are
  written (x, z, y); texture v is stored flipped as in the ASE file.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "basevlq", "pak0", "models", "demo")

MATERIAL = "models/demo/crate"
# Where the crate's texture would lie in an artist's install: the reader keeps what follows the
# game folder.
BITMAP = "C:\\velmor\\basevlq\\models\\demo\\crate.tga"
HALF_SIZE = 16.0

# The default cube's faces: four corners each, two triangles (n, n+1, n+2) and (n, n+2, n+3).
FACES = [
    [(-1, 1, 1), (1, 1, 1), (1, -1, 1), (-1, -1, 1)],
    [(-1, 1, -1), (-1, -1, -1), (1, -1, -1), (1, 1, -1)],
    [(1, -1, 1), (1, 1, 1), (1, 1, -1), (1, -1, -1)],
    [(-1, -1, 1), (-1, -1, -1), (-1, 1, -1), (-1, 1, 1)],
    [(-1, -1, 1), (1, -1, 1), (1, -1, -1), (-1, -1, -1)],
    [(-1, 1, 1), (-1, 1, -1), (1, 1, -1), (1, 1, 1)],
]
TEXTURE_CORNERS = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def crate():
    """Vertexes (position, texture corner), triangles (three vertex indexes in the engine's
    order) and one outward normal per triangle."""
    verts = []
    tris = []
    normals = []
    for corners in FACES:
        n = len(verts)
        for corner, st in zip(corners, TEXTURE_CORNERS):
            verts.append((tuple(HALF_SIZE * c for c in corner), st))
        for tri in ((n, n + 1, n + 2), (n, n + 2, n + 3)):
            p0, p1, p2 = (verts[i][0] for i in tri)
            # The engine's front side: (p2 - p0) x (p1 - p0).
            normal = cross(sub(p2, p0), sub(p1, p0))
            length = sum(c * c for c in normal) ** 0.5
            normal = tuple(c / length for c in normal)
            middle = tuple(sum(c) / 3.0 for c in zip(p0, p1, p2))
            if sum(a * b for a, b in zip(normal, middle)) <= 0:
                raise SystemExit("a crate face looks into the crate")
            tris.append(tri)
            normals.append(normal)
    return verts, tris, normals


# --- crate.ase --------------------------------------------------------------------------------

def f4(value):
    return "%.4f" % (value + 0.0)


def ase_text(verts, tris, normals):
    lines = [
        "*3DSMAX_ASCIIEXPORT\t200",
        '*COMMENT "The Velmor demo crate, written by demo/make_demo_models.py"',
        "*SCENE {",
        '\t*SCENE_FILENAME "crate.max"',
        "\t*SCENE_FIRSTFRAME 0",
        "\t*SCENE_LASTFRAME 100",
        "\t*SCENE_FRAMESPEED 30",
        "\t*SCENE_TICKSPERFRAME 160",
        "}",
        "*MATERIAL_LIST {",
        "\t*MATERIAL_COUNT 1",
        "\t*MATERIAL 0 {",
        '\t\t*MATERIAL_NAME "crate"',
        '\t\t*MATERIAL_CLASS "Standard"',
        "\t\t*MAP_DIFFUSE {",
        '\t\t\t*MAP_NAME "crate"',
        '\t\t\t*MAP_CLASS "Bitmap"',
        '\t\t\t*BITMAP "%s"' % BITMAP,
        "\t\t\t*UVW_U_OFFSET 0.0000",
        "\t\t\t*UVW_V_OFFSET 0.0000",
        "\t\t\t*UVW_U_TILING 1.0000",
        "\t\t\t*UVW_V_TILING 1.0000",
        "\t\t\t*UVW_ANGLE 0.0000",
        "\t\t}",
        "\t}",
        "}",
        "*GEOMOBJECT {",
        '\t*NODE_NAME "crate"',
        "\t*NODE_TM {",
        '\t\t*NODE_NAME "crate"',
        "\t\t*TM_ROW0 1.0000 0.0000 0.0000",
        "\t\t*TM_ROW1 0.0000 1.0000 0.0000",
        "\t\t*TM_ROW2 0.0000 0.0000 1.0000",
        "\t\t*TM_ROW3 0.0000 0.0000 0.0000",
        "\t}",
        "\t*MESH {",
        "\t\t*TIMEVALUE 0",
        "\t\t*MESH_NUMVERTEX %d" % len(verts),
        "\t\t*MESH_NUMFACES %d" % len(tris),
        "\t\t*MESH_VERTEX_LIST {",
    ]
    for i, (p, _) in enumerate(verts):
        lines.append("\t\t\t*MESH_VERTEX %4d\t%s\t%s\t%s" % (i, f4(p[0]), f4(p[1]), f4(p[2])))
    lines.append("\t\t}")
    lines.append("\t\t*MESH_FACE_LIST {")
    # The reader keeps A and swaps B and C.
    for i, (a, b, c) in enumerate(tris):
        lines.append("\t\t\t*MESH_FACE %4d:    A: %4d B: %4d C: %4d AB:    1 BC:    1 CA:    0\t"
                     "*MESH_SMOOTHING %d\t*MESH_MTLID 0" % (i, a, c, b, i // 2 + 1))
    lines.append("\t\t}")
    lines.append("\t\t*MESH_NUMTVERTEX %d" % len(verts))
    lines.append("\t\t*MESH_TVERTLIST {")
    for i, (_, (s, t)) in enumerate(verts):
        lines.append("\t\t\t*MESH_TVERT %4d\t%s\t%s\t0.0000" % (i, f4(s), f4(1.0 - t)))
    lines.append("\t\t}")
    lines.append("\t\t*MESH_NUMTVFACES %d" % len(tris))
    lines.append("\t\t*MESH_TFACELIST {")
    for i, (a, b, c) in enumerate(tris):
        lines.append("\t\t\t*MESH_TFACE %4d\t%d\t%d\t%d" % (i, a, c, b))
    lines.append("\t\t}")
    lines.append("\t\t*MESH_NORMALS {")
    for i, (tri, n) in enumerate(zip(tris, normals)):
        normal = "\t".join(f4(c) for c in n)
        lines.append("\t\t\t*MESH_FACENORMAL %4d\t%s" % (i, normal))
        for v in (tri[0], tri[2], tri[1]):
            lines.append("\t\t\t\t*MESH_VERTEXNORMAL %4d\t%s" % (v, normal))
    lines.append("\t\t}")
    lines.append("\t}")
    lines += [
        "\t*PROP_MOTIONBLUR 0",
        "\t*PROP_CASTSHADOW 1",
        "\t*PROP_RECVSHADOW 1",
        "\t*MATERIAL_REF 0",
        "}",
    ]
    return "\n".join(lines) + "\n"


# --- crate.lwo --------------------------------------------------------------------------------

def u2(value):
    return struct.pack(">H", value)


def u4(value):
    return struct.pack(">I", value)


def vec12(v):
    return struct.pack(">3f", *v)


def s0(text):
    """A NUL-terminated string padded to an even length."""
    data = text.encode("latin-1") + b"\0"
    return data + (b"\0" if len(data) % 2 else b"")


def vx(index):
    """A variable-length index: two bytes below 0xFF00, else four starting with 0xFF."""
    return u2(index) if index < 0xFF00 else u4(0xFF000000 | index)


def chunk(ident, data):
    return ident + u4(len(data)) + data + (b"\0" if len(data) % 2 else b"")


def sub_chunk(ident, data):
    return ident + u2(len(data)) + data + (b"\0" if len(data) % 2 else b"")


def lw(p):
    """An engine position as LightWave's axes hold it."""
    return (p[0], p[2], p[1])


def lwo_bytes(verts, tris):
    points = [lw(p) for p, _ in verts]
    lows = tuple(min(p[k] for p in points) for k in range(3))
    highs = tuple(max(p[k] for p in points) for k in range(3))
    txuv = b"TXUV" + u2(2) + s0("txuv")
    for i, (_, (s, t)) in enumerate(verts):
        txuv += vx(i) + struct.pack(">2f", s, 1.0 - t)
    pols = b"FACE"
    for tri in tris:
        pols += u2(len(tri)) + b"".join(vx(i) for i in tri)
    ptag = b"SURF" + b"".join(vx(i) + vx(0) for i in range(len(tris)))
    surf = s0(MATERIAL) + s0("")
    surf += sub_chunk(b"COLR", vec12((1.0, 1.0, 1.0)) + vx(0))
    surf += sub_chunk(b"DIFF", struct.pack(">f", 1.0) + vx(0))
    surf += sub_chunk(b"SIDE", u2(1))
    body = b"LWO2"
    body += chunk(b"TAGS", s0(MATERIAL))
    body += chunk(b"LAYR", u2(0) + u2(0) + vec12((0.0, 0.0, 0.0)) + s0(""))
    body += chunk(b"PNTS", b"".join(vec12(p) for p in points))
    body += chunk(b"BBOX", vec12(lows) + vec12(highs))
    body += chunk(b"VMAP", txuv)
    body += chunk(b"POLS", pols)
    body += chunk(b"PTAG", ptag)
    body += chunk(b"SURF", surf)
    return b"FORM" + u4(len(body)) + body


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else OUT_DIR
    verts, tris, normals = crate()
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "crate.ase"), "w", newline="\n") as out:
        out.write(ase_text(verts, tris, normals))
    with open(os.path.join(out_dir, "crate.lwo"), "wb") as out:
        out.write(lwo_bytes(verts, tris))
    return 0


if __name__ == "__main__":
    sys.exit(main())
