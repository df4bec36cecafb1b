#!/usr/bin/python3
"""Writes the demo's model files: demo/basevlq/pak0/models/demo/crate.ase, crate.lwo, crate_old.lwo,
crate.md5mesh, figure.md5mesh, crate_packed.md5r, figure_packed.md5r, terrain.flt, pool.liquid,
torch.md3 and pillar.ma.

    /usr/bin/python3 demo/make_demo_models.py [OUT_DIR]

OUT_DIR (default: the demo's models/demo folder) is where the files go; the tests write them to a
scratch folder and compare them with the committed ones. The output is deterministic.

The files hold the same crate: a cube of 32 units around its origin, six faces of two triangles
each, every face carrying the material "models/demo/crate" and its own flat normal, laid out as the
engine's default cube is (the same corners, corner order and texture corners, each face textured
once over), so that a reader that loads any of them gives the default cube's triangles at twice its
size (the LWOB file without texture coordinates). Each format gets what its readers expect of it:

- crate.ase, the 3ds Max ASCII scene export: one material whose diffuse bitmap is an artist's
  operating-system path through the base game's folder "tzbase" (the reader turns it into
  "models/demo/crate.tga", and the material is that path without the extension), with a texture
  offset and tiling; then two geometry objects of that material, the crate's first three faces and
  its last three, each with an identity node transform, 12 vertexes, 6 faces, 12 texture vertexes
  and the face and vertex normals. Merging model surfaces joins the two into one surface in the
  default cube's order. The first object carries vertex colours (one colour list of four colours,
  one per texture corner, and its colour faces); the second stands in a "*GROUP" and has one
  "*MESH_ANIMATION" frame that repeats its mesh in full (the engine drops frames; assimp reads a
  frame's mesh in place of the object's own and crashes on a partial one). The export turns corner
  order over (a face "A B C" is read as A, C, B) and stores texture v flipped, so both are written
  the other way; texture vertexes are written where the material's offset and tiling take them to
  the texture corners (u x U tiling - U offset, (1 - v) x V tiling + V offset).
- crate.lwo, a LightWave object (LWO2): the tag and surface "models/demo/crate" in white, a first
  layer "crate" with 24 points, its bounding box, a "TXUV" map giving each point its texture corner
  (texture v stored flipped) but one, mended for its triangle by a "VMAD" record, an "RGBA" map,
  12 "FACE" triangles, tagged with the surface and with smoothing groups; a second layer "extra" of
  three points; an envelope of "TCB" keys on the surface's diffuse channel and a still clip for its
  image block. LightWave's y is the engine's z, so
  positions are written (x, z, y).
- crate_old.lwo, the older LightWave object (LWOB): the same points and triangles, the last
  triangle stored as the detail polygon of the one before, and one surface of that name with a
  colour, smoothing and a planar image map. It has no texture coordinates.
- crate.md5mesh, an MD5 mesh: one joint "origin" at the model's origin, one mesh on the crate's
  material whose 24 vertexes each hang on that joint with one weight, their offsets the corners
  themselves, and the 12 triangles in the engine's order.

figure.md5mesh is the demo's skinned figure, 64 units tall on its origin: three joints, "root" at
the origin, "spine" 24 units up and turned 90 degrees about z, and "head" 48 units up in the
spine's orientation. Its first mesh, the body on "models/demo/figure", is a square column of four
rings, the lowest on the root alone, the next on root and spine, the third on root, spine and head,
the top on the head; its texture s runs 1, 0.5, 0, 0.5 round the corners, so the texture folds at
two corners: a mirrored seam whose vertexes the engine duplicates. The second mesh, a cloth hanging
in front of the body's -x side on "models/demo/figure_cloth", a two-sided lit material the engine
draws with generated back sides, is a 3 x 3 grid on the spine and head. Each vertex's weights
(one to three) are written lightest first, and each weight's offset is the vertex's bind-pose
position in its joint's frame, so every weight alone places the vertex where the whole group does.
The joints' frames come from tests/fixtures/models/md5_reader.py, the tests' own MD5 reader.

The packed forms, read by tests/fixtures/models/md5r_reader.py:
- crate_packed.md5r, the crate without joints: a draw buffer of 24 vertexes, positions in Float,
  normals in ShortN, tangents in Float16, a colour word and texture coordinates in UDec_10_10_10N;
  a silhouette-trace buffer of the eight corners, swizzled in blocks of four ("SoA"); a shadow
  buffer of each corner twice (w 1 and 0); a 16-bit draw index buffer and a 32-bit trace index
  buffer; one mesh of two batches (three faces each) with "ShadowVerts" and their silhouette edges,
  its bounds and one "LevelOfDetail".
- figure_packed.md5r, the figure's two meshes over one buffer: positions, blend indices, three stored
  weights and the implicit fourth ("BlendWeight 3 4"), texture coordinates; the three joints as in
  figure.md5mesh, absolute. The model manager takes it for "models/demo/figure.md5mesh" too, its
  packed companion, unless r_forceConvertMD5R is set.

terrain.flt is an elevation grid: 16 x 16 big-endian float heights, row after row, ground at 0.5
(not raised) with a round hill 24 units high in the middle and one missing sample (-9999) in a
corner; the reader turns the 12 x 12 samples above 1.0 into a terrain surface 110 units across.

pool.liquid is the middle room's water: a parameter file for a 16 x 16 grid 256 units on a side,
the smoothing filter (liquid_type 2), 30 steps a second, seed 7 and a drop every half second, on
"models/demo/water".

torch.md3, read by tests/fixtures/models/md3_reader.py, is a vertex-animated torch of two frames
whose flame bends in the second; one surface with two shader records (see torch_md3).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The tests' MD5 reader gives the joints' bind frames; no byte code may be left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fixtures", "models"))
import md5_reader  # noqa: E402
OUT_DIR = os.path.join(HERE, "basevlq", "pak0", "models", "demo")

MATERIAL = "models/demo/crate"
# Where the crate's texture would lie in an artist's install: the reader keeps what follows the
# base game's folder.
BITMAP = "C:\\velmor\\tzbase\\models\\demo\\crate.tga"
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


# The two geometry objects: the crate's first three faces and its last three, the second inside a
# group. Both name material 0, so merging gives one surface in the default cube's order.
OBJECTS = [("crate_front", range(0, 3)), ("crate_back", range(3, 6))]

# The diffuse map's texture transform: the reader takes u x U tiling - U offset and v x V tiling +
# V offset of the stored (u, 1 - v), so the texture vertexes are written where that lands on the
# face's texture corners.
U_OFFSET, V_OFFSET, U_TILING, V_TILING = 0.5, 0.25, 2.0, 4.0

# The first object's colour vertexes, one per texture corner of a face: values whose 255 x r is
# exact or plainly truncated.
COLOURS = [(1.0, 1.0, 1.0), (1.0, 0.75, 0.5), (0.5, 0.25, 1.0), (0.75, 1.0, 0.0)]

# The time of the second object's one animation frame (the engine's reader drops frames).
FRAME_TIME = 160

def stored_tvert(st):
    """The texture vertex (u, v) the file holds for the texture corner st."""
    s, t = st
    return (s + U_OFFSET) / U_TILING, 1.0 - (t - V_OFFSET) / V_TILING


def object_part(verts, tris, normals, faces):
    """One object's own vertexes (position, texture corner, corner number) and triangles (local
    indexes in the engine's order, with their normals)."""
    own = []
    local = {}
    for face in faces:
        for k in range(4):
            local[4 * face + k] = len(own)
            p, st = verts[4 * face + k]
            own.append((p, st, k))
    own_tris = []
    for t in range(2 * faces[0], 2 * faces[-1] + 2):
        own_tris.append((tuple(local[i] for i in tris[t]), normals[t]))
    return own, own_tris


def mesh_lines(indent, own, own_tris, colours):
    """The body of a "*MESH" block after its time value: counts, positions, faces, texture
    vertexes and faces, the colours when asked for, and the normals."""
    m = indent
    lines = [
        m + "*MESH_NUMVERTEX %d" % len(own),
        m + "*MESH_NUMFACES %d" % len(own_tris),
        m + "*MESH_VERTEX_LIST {",
    ]
    for i, (p, _, _) in enumerate(own):
        lines.append(m + "\t*MESH_VERTEX %4d\t%s\t%s\t%s" % (i, f4(p[0]), f4(p[1]), f4(p[2])))
    lines.append(m + "}")
    lines.append(m + "*MESH_FACE_LIST {")
    # The reader keeps A and swaps B and C.
    for i, ((a, b, c), _) in enumerate(own_tris):
        lines.append(m + "\t*MESH_FACE %4d:    A: %4d B: %4d C: %4d AB:    1 BC:    1 CA:    0\t"
                     "*MESH_SMOOTHING %d\t*MESH_MTLID 0" % (i, a, c, b, i // 2 + 1))
    lines.append(m + "}")
    lines.append(m + "*MESH_NUMTVERTEX %d" % len(own))
    lines.append(m + "*MESH_TVERTLIST {")
    for i, (_, st, _) in enumerate(own):
        u, v = stored_tvert(st)
        lines.append(m + "\t*MESH_TVERT %4d\t%s\t%s\t0.0000" % (i, f4(u), f4(v)))
    lines.append(m + "}")
    lines.append(m + "*MESH_NUMTVFACES %d" % len(own_tris))
    lines.append(m + "*MESH_TFACELIST {")
    for i, ((a, b, c), _) in enumerate(own_tris):
        lines.append(m + "\t*MESH_TFACE %4d\t%d\t%d\t%d" % (i, a, c, b))
    lines.append(m + "}")
    if colours:
        lines.append(m + "*MESH_NUMCVERTEX %d" % len(COLOURS))
        lines.append(m + "*MESH_CVERTLIST {")
        for i, rgb in enumerate(COLOURS):
            lines.append(m + "\t*MESH_VERTCOL %4d\t%s" % (i, "\t".join(f4(c) for c in rgb)))
        lines.append(m + "}")
        lines.append(m + "*MESH_NUMCVFACES %d" % len(own_tris))
        lines.append(m + "*MESH_CFACELIST {")
        # Colour faces list their corners in the file's A, B, C order too.
        for i, ((a, b, c), _) in enumerate(own_tris):
            lines.append(m + "\t*MESH_CFACE %4d\t%d\t%d\t%d" % (i, own[a][2], own[c][2], own[b][2]))
        lines.append(m + "}")
    lines.append(m + "*MESH_NORMALS {")
    for i, (tri, n) in enumerate(own_tris):
        normal = "\t".join(f4(c) for c in n)
        lines.append(m + "\t*MESH_FACENORMAL %4d\t%s" % (i, normal))
        for v in (tri[0], tri[2], tri[1]):
            lines.append(m + "\t\t*MESH_VERTEXNORMAL %4d\t%s" % (v, normal))
    lines.append(m + "}")
    return lines


def geom_object(indent, name, own, own_tris, colours, frame):
    t = indent + "\t"
    m = t + "\t"
    lines = [
        indent + "*GEOMOBJECT {",
        t + '*NODE_NAME "%s"' % name,
        t + "*NODE_TM {",
        m + '*NODE_NAME "%s"' % name,
        m + "*TM_ROW0 1.0000 0.0000 0.0000",
        m + "*TM_ROW1 0.0000 1.0000 0.0000",
        m + "*TM_ROW2 0.0000 0.0000 1.0000",
        m + "*TM_ROW3 0.0000 0.0000 0.0000",
        t + "}",
        t + "*MESH {",
        m + "*TIMEVALUE 0",
    ]
    lines += mesh_lines(m, own, own_tris, colours)
    lines.append(t + "}")
    if frame:
        # One frame later, the same mesh in full: other readers (assimp) take a frame's mesh in
        # place of the object's own and stop on a partial one.
        lines.append(t + "*MESH_ANIMATION {")
        lines.append(m + "*MESH {")
        lines.append(m + "\t*TIMEVALUE %d" % FRAME_TIME)
        lines += mesh_lines(m + "\t", own, own_tris, colours)
        lines.append(m + "}")
        lines.append(t + "}")
    lines += [
        t + "*PROP_MOTIONBLUR 0",
        t + "*PROP_CASTSHADOW 1",
        t + "*PROP_RECVSHADOW 1",
        t + "*MATERIAL_REF 0",
        indent + "}",
    ]
    return lines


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
        "\t\t\t*UVW_U_OFFSET %s" % f4(U_OFFSET),
        "\t\t\t*UVW_V_OFFSET %s" % f4(V_OFFSET),
        "\t\t\t*UVW_U_TILING %s" % f4(U_TILING),
        "\t\t\t*UVW_V_TILING %s" % f4(V_TILING),
        "\t\t\t*UVW_ANGLE 0.0000",
        "\t\t}",
        "\t}",
        "}",
    ]
    (first_name, first_faces), (second_name, second_faces) = OBJECTS
    own, own_tris = object_part(verts, tris, normals, list(first_faces))
    lines += geom_object("", first_name, own, own_tris, colours=True, frame=False)
    own, own_tris = object_part(verts, tris, normals, list(second_faces))
    lines.append('*GROUP "crate_group" {')
    lines += geom_object("\t", second_name, own, own_tris, colours=False, frame=True)
    lines.append("}")
    return "\n".join(lines) + "\n"


# --- crate.lwo and crate_old.lwo ---------------------------------------------------------------

def u2(value):
    return struct.pack(">H", value)


def i2(value):
    return struct.pack(">h", value)


def u4(value):
    return struct.pack(">I", value)


def be_f4(value):
    return struct.pack(">f", value)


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


# The LWO2 crate's extras, none of which changes the crate's triangles (it holds triangles only: the
# conversion warns about any larger polygon, and a clean start warns of nothing):
# - a second layer of points that no conversion reads;
# - one point whose "TXUV" value is wrong, mended for its one triangle by a "VMAD" record, so the
#   crate is textured right only when the per-polygon value wins;
# - an "RGBA" map giving each point the colour of its texture corner;
# - the surface's smoothing angle, below the crate's right angles so its faces stay flat, an image
#   block on its colour, an envelope on its diffuse channel, and the block's still image.
TXUV_WRONG_POINT = 1
TXUV_WRONG = (0.5, 0.5)
SMOOTHING_ANGLE = 1.0
LAYER_COLOURS = [(1.0, 1.0, 1.0, 1.0), (1.0, 0.75, 0.5, 1.0), (0.5, 0.25, 1.0, 0.5), (0.75, 1.0, 0.0, 0.25)]
EXTRA_POINTS = [(64.0, 64.0, 64.0), (-64.0, 64.0, 64.0), (64.0, -64.0, 64.0)]
CLIP_INDEX = 1
ENVELOPE_INDEX = 1
# (time, value, tension, continuity, bias), written out of time order: the reader sorts them.
ENVELOPE_KEYS = [(0.0, 1.0, 0.0, 0.0, 0.0), (2.0, 0.5, 0.25, 0.0, -0.5), (1.0, 0.75, -0.5, 0.5, 0.0)]
IMAGE = "models/demo/crate.tga"


def lwo_polygons(tris):
    """The first layer's polygons in file order: (corners, smoothing group, triangle number)."""
    return [(tri, 1, t) for t, tri in enumerate(tris)]


def lwo_bytes(verts, tris):
    points = [lw(p) for p, _ in verts]
    lows = tuple(min(p[k] for p in points) for k in range(3))
    highs = tuple(max(p[k] for p in points) for k in range(3))
    polys = lwo_polygons(tris)
    txuv = b"TXUV" + u2(2) + s0("txuv")
    for i, (_, (s, t)) in enumerate(verts):
        st = TXUV_WRONG if i == TXUV_WRONG_POINT else (s, 1.0 - t)
        txuv += vx(i) + struct.pack(">2f", *st)
    rgba = b"RGBA" + u2(4) + s0("rgba")
    for i in range(len(verts)):
        rgba += vx(i) + struct.pack(">4f", *LAYER_COLOURS[i % 4])
    # The one triangle that uses the wrong point gets its texture corner back.
    mended = next(n for n, (corners, _, _) in enumerate(polys) if TXUV_WRONG_POINT in corners)
    s, t = verts[TXUV_WRONG_POINT][1]
    vmad = b"TXUV" + u2(2) + s0("txuv") + vx(TXUV_WRONG_POINT) + vx(mended) + struct.pack(">2f", s, 1.0 - t)
    pols = b"FACE"
    for corners, _, _ in polys:
        pols += u2(len(corners)) + b"".join(vx(i) for i in corners)
    surf_tags = b"SURF" + b"".join(vx(i) + vx(0) for i in range(len(polys)))
    smoothing = b"SMGP" + b"".join(vx(i) + vx(group) for i, (_, group, _) in enumerate(polys))

    envelope = vx(ENVELOPE_INDEX)
    envelope += sub_chunk(b"TYPE", u2(0x0002))
    envelope += sub_chunk(b"PRE ", u2(1))
    envelope += sub_chunk(b"POST", u2(2))
    for time, value, tension, continuity, bias in ENVELOPE_KEYS:
        envelope += sub_chunk(b"KEY ", struct.pack(">2f", time, value))
        envelope += sub_chunk(b"SPAN", b"TCB " + struct.pack(">3f", tension, continuity, bias))
    envelope += sub_chunk(b"NAME", s0("crate.diffuse"))
    clip = u4(CLIP_INDEX) + sub_chunk(b"STIL", s0(IMAGE))

    header = s0("\x80")
    header += sub_chunk(b"CHAN", b"COLR")
    header += sub_chunk(b"OPAC", u2(0) + be_f4(1.0) + vx(0))
    header += sub_chunk(b"ENAB", u2(1))
    header += sub_chunk(b"NEGA", u2(0))
    tmap = sub_chunk(b"CNTR", vec12((0.0, 0.0, 0.0)) + vx(0))
    tmap += sub_chunk(b"SIZE", vec12((1.0, 1.0, 1.0)) + vx(0))
    tmap += sub_chunk(b"ROTA", vec12((0.0, 0.0, 0.0)) + vx(0))
    tmap += sub_chunk(b"FALL", u2(0) + vec12((0.0, 0.0, 0.0)) + vx(0))
    tmap += sub_chunk(b"OREF", s0("(none)"))
    tmap += sub_chunk(b"CSYS", u2(0))
    block = sub_chunk(b"IMAP", header)
    block += sub_chunk(b"TMAP", tmap)
    block += sub_chunk(b"PROJ", u2(5))  # UV
    block += sub_chunk(b"AXIS", u2(2))
    block += sub_chunk(b"IMAG", vx(CLIP_INDEX))
    block += sub_chunk(b"WRAP", u2(1) + u2(1))
    block += sub_chunk(b"VMAP", s0("txuv"))
    block += sub_chunk(b"AAST", u2(1) + be_f4(1.0))
    block += sub_chunk(b"PIXB", u2(1))

    surf = s0(MATERIAL) + s0("")
    surf += sub_chunk(b"COLR", vec12((1.0, 1.0, 1.0)) + vx(0))
    surf += sub_chunk(b"DIFF", be_f4(1.0) + vx(ENVELOPE_INDEX))
    surf += sub_chunk(b"SMAN", be_f4(SMOOTHING_ANGLE))
    surf += sub_chunk(b"SIDE", u2(1))
    surf += sub_chunk(b"BLOK", block)

    body = b"LWO2"
    body += chunk(b"TAGS", s0(MATERIAL))
    body += chunk(b"LAYR", u2(0) + u2(0) + vec12((0.0, 0.0, 0.0)) + s0("crate"))
    body += chunk(b"PNTS", b"".join(vec12(p) for p in points))
    body += chunk(b"BBOX", vec12(lows) + vec12(highs))
    body += chunk(b"VMAP", txuv)
    body += chunk(b"VMAP", rgba)
    body += chunk(b"POLS", pols)
    body += chunk(b"PTAG", surf_tags)
    body += chunk(b"PTAG", smoothing)
    body += chunk(b"VMAD", vmad)
    body += chunk(b"LAYR", u2(1) + u2(0) + vec12((0.0, 0.0, 0.0)) + s0("extra") + u2(0))
    body += chunk(b"PNTS", b"".join(vec12(p) for p in EXTRA_POINTS))
    body += chunk(b"ENVL", envelope)
    body += chunk(b"CLIP", clip)
    body += chunk(b"SURF", surf)
    return b"FORM" + u4(len(body)) + body


# The LWOB crate: the same points and triangles, the last triangle stored as the detail polygon of
# the one before it (a negative surface number and a detail count precede it), a surface smoothed
# below the crate's right angles (flag 0x4: 1.56207 radians), and a planar image map on its colour
# with a velocity.
TEXTURE_VELOCITY = (0.0, 0.5, 0.0)


def lwob_bytes(verts, tris):
    points = [lw(p) for p, _ in verts]
    pols = b""
    for t, tri in enumerate(tris):
        pols += u2(len(tri)) + b"".join(u2(i) for i in tri)
        if t == len(tris) - 2:
            pols += i2(-1) + i2(1)
        else:
            pols += i2(1)
    surf = s0(MATERIAL)
    surf += sub_chunk(b"COLR", bytes((255, 255, 255, 0)))
    surf += sub_chunk(b"FLAG", u2(0x4))
    surf += sub_chunk(b"CTEX", s0("Planar Image Map"))
    surf += sub_chunk(b"TIMG", s0(IMAGE))
    surf += sub_chunk(b"TVEL", vec12(TEXTURE_VELOCITY))
    body = b"LWOB"
    body += chunk(b"PNTS", b"".join(vec12(p) for p in points))
    body += chunk(b"SRFS", s0(MATERIAL))
    body += chunk(b"POLS", pols)
    body += chunk(b"SURF", surf)
    return b"FORM" + u4(len(body)) + body


# --- crate.md5mesh and figure.md5mesh ------------------------------------------------------------

def f6(value):
    text = "%.6f" % value
    return "0.000000" if text == "-0.000000" else text


def md5_text(comment, joints, meshes):
    """joints: (name, parent, position, quaternion x y z); meshes: (shader, vertexes, triangles)
    with vertexes (s, t, weights) and weights (joint, weight, offset) in file order."""
    lines = ["MD5Version 10", 'commandline "%s"' % comment, "",
             "numJoints %d" % len(joints), "numMeshes %d" % len(meshes), "",
             # assimp's reader needs the blank line before "joints"
             "joints {"]
    for name, parent, pos, quat in joints:
        lines.append('\t"%s"\t%d ( %s ) ( %s )\t\t// %s' % (
            name, parent, " ".join(f6(v) for v in pos), " ".join(f6(v) for v in quat),
            joints[parent][0] if parent >= 0 else ""))
    lines.append("}")
    for shader, verts, tris in meshes:
        lines += ["", "mesh {", '\tshader "%s"' % shader, "", "\tnumverts %d" % len(verts)]
        first = 0
        for i, (s, t, weights) in enumerate(verts):
            lines.append("\tvert %d ( %s %s ) %d %d" % (i, f6(s), f6(t), first, len(weights)))
            first += len(weights)
        lines += ["", "\tnumtris %d" % len(tris)]
        for i, tri in enumerate(tris):
            lines.append("\ttri %d %d %d %d" % ((i,) + tuple(tri)))
        lines += ["", "\tnumweights %d" % first]
        k = 0
        for s, t, weights in verts:
            for joint, weight, off in weights:
                lines.append("\tweight %d %d %s ( %s )" % (k, joint, f6(weight), " ".join(f6(v) for v in off)))
                k += 1
        lines.append("}")
    return "\n".join(lines) + "\n"


def crate_md5(verts, tris):
    joints = [("origin", -1, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0))]
    md5_verts = [(st[0], st[1], [(0, 1.0, pos)]) for pos, st in verts]
    return md5_text("The Velmor demo crate, written by demo/make_demo_models.py", joints,
                    [(MATERIAL, md5_verts, tris)])


FIGURE_MATERIAL = "models/demo/figure"
CLOTH_MATERIAL = "models/demo/figure_cloth"
# The file quaternion (0, 0, -sin 45, cos 45) turns a joint's frame 90 degrees about z: its x axis
# points along the model's y.
TURN_Z = (0.0, 0.0, -0.707107)
FIGURE_JOINTS = [
    ("root", -1, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
    ("spine", 0, (0.0, 0.0, 24.0), TURN_Z),
    ("head", 1, (0.0, 0.0, 48.0), TURN_Z),
]
# The body's rings: height and the (joint, weight) pairs of their vertexes, lightest first.
BODY_RINGS = [
    (0.0, [(0, 1.0)]),
    (24.0, [(0, 0.4), (1, 0.6)]),
    (48.0, [(0, 0.2), (2, 0.3), (1, 0.5)]),
    (64.0, [(2, 1.0)]),
]
BODY_HALF_WIDTH = 8.0
# The cloth's rows, top down: height and weights; its columns run along y.
CLOTH_ROWS = [
    (56.0, [(2, 1.0)]),
    (40.0, [(1, 0.25), (2, 0.75)]),
    (24.0, [(1, 1.0)]),
]
CLOTH_X = -12.0
CLOTH_COLUMNS = [-8.0, 0.0, 8.0]


def weighted(frames, pos, pairs):
    """The weights placing pos: each offset is pos in its joint's bind frame."""
    out = []
    for joint, weight in pairs:
        frame = frames[joint]
        rot = [[frame[r][c] for c in range(3)] for r in range(3)]
        rel = [pos[r] - frame[r][3] for r in range(3)]
        out.append((joint, weight, tuple(sum(rot[r][c] * rel[r] for r in range(3)) for c in range(3))))
    return out


def front_facing(positions, tri, outward):
    """tri in the engine's order: (p2 - p0) x (p1 - p0) along outward."""
    p0, p1, p2 = (positions[i] for i in tri)
    normal = cross(sub(p2, p0), sub(p1, p0))
    return sum(a * b for a, b in zip(normal, outward)) > 0


def quad_tris(positions, a, b, c, d, outward):
    """Two triangles over the quad a b c d (in order round it), facing outward."""
    tris = [(a, b, c), (a, c, d)]
    if not front_facing(positions, tris[0], outward):
        tris = [(a, c, b), (a, d, c)]
    for tri in tris:
        if not front_facing(positions, tri, outward):
            raise SystemExit("a figure quad is not flat")
    return tris


def figure_md5():
    model = md5_reader.Model()
    model.joints = [(name, parent, pos, tuple(q) + (abs(1.0 - sum(v * v for v in q)) ** 0.5,))
                    for name, parent, pos, q in FIGURE_JOINTS]
    frames = [m.tolist() for m in md5_reader.bind_matrices(model)]

    corners = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
    body_verts, body_pos, body_tris = [], [], []
    for ring, (z, pairs) in enumerate(BODY_RINGS):
        for c, (x, y) in enumerate(corners):
            pos = (x * BODY_HALF_WIDTH, y * BODY_HALF_WIDTH, z)
            body_pos.append(pos)
            body_verts.append((abs(c - 2) / 2.0, 1.0 - z / 64.0, weighted(frames, pos, pairs)))
    for ring in range(len(BODY_RINGS) - 1):
        for c in range(4):
            n = (c + 1) % 4
            a, b = ring * 4 + c, ring * 4 + n
            mid = tuple((body_pos[a][k] + body_pos[b][k]) / 2 for k in range(2)) + (0.0,)
            body_tris += quad_tris(body_pos, a, b, b + 4, a + 4, mid)

    cloth_verts, cloth_pos, cloth_tris = [], [], []
    for row, (z, pairs) in enumerate(CLOTH_ROWS):
        for col, y in enumerate(CLOTH_COLUMNS):
            pos = (CLOTH_X, y, z)
            cloth_pos.append(pos)
            cloth_verts.append((col / 2.0, row / 2.0, weighted(frames, pos, pairs)))
    for row in range(len(CLOTH_ROWS) - 1):
        for col in range(len(CLOTH_COLUMNS) - 1):
            a = row * 3 + col
            cloth_tris += quad_tris(cloth_pos, a, a + 1, a + 4, a + 3, (-1.0, 0.0, 0.0))

    return md5_text("The Velmor demo figure, written by demo/make_demo_models.py", FIGURE_JOINTS,
                    [(FIGURE_MATERIAL, body_verts, body_tris), (CLOTH_MATERIAL, cloth_verts, cloth_tris)])


# --- crate_packed.md5r and figure_packed.md5r ----------------------------------------------------------

def i32(word):
    """A 32-bit word as the signed integer token the packed readers take."""
    word &= 0xFFFFFFFF
    return word - (1 << 32) if word & 0x80000000 else word


def short_n(value):
    return int(round(value * 32767.0)) & 0xFFFF


def half(value):
    import struct
    return struct.unpack("<H", struct.pack("<e", value))[0]


def pairs16(values, encode):
    """Two 16-bit fields per word, the first in the high half; an odd count ends half used."""
    out = []
    for i in range(0, len(values), 2):
        hi = encode(values[i])
        lo = encode(values[i + 1]) if i + 1 < len(values) else 0
        out.append(i32((hi << 16) | lo))
    return out


def udec_10_10_10n(values):
    fields = [int(round(v * 1023.0)) & 0x3FF for v in values] + [0] * (3 - len(values))
    return i32((fields[0] << 20) | (fields[1] << 10) | fields[2])


def vec_text(v):
    return "( %s )" % " ".join(f6(c) for c in v)


def sil_edges(tris):
    """The edges of one batch's triangles over its own trace vertices: an edge two triangles share
    carries both, an open edge the batch's triangle count as its second plane."""
    edges = {}
    order = []
    for t, tri in enumerate(tris):
        for k in range(3):
            a, b = tri[k], tri[(k + 1) % 3]
            key = (min(a, b), max(a, b))
            if key in edges:
                edges[key][1] = t
            else:
                edges[key] = [t, len(tris), a, b]
                order.append(key)
    return [tuple(edges[key]) for key in order]


CRATE_COLOUR = 0xFFC0A080  # bytes r g b a from the low end: a warm grey, opaque


def crate_packed():
    verts, tris, normals = crate()
    corners = sorted(set(pos for pos, st in verts))
    trace_of = [corners.index(pos) for pos, st in verts]
    # Each vertex's face normal, and as its tangent the face's s direction (corner 0 to corner 1).
    vnormal = [None] * len(verts)
    vtangent = [None] * len(verts)
    for t, tri in enumerate(tris):
        for i in tri:
            vnormal[i] = normals[t]
    for n in range(0, len(verts), 4):
        d = sub(verts[n + 1][0], verts[n][0])
        length = sum(c * c for c in d) ** 0.5
        for i in range(n, n + 4):
            vtangent[i] = tuple(c / length for c in d)
    lines = ["MD5RVersion 1", 'CommandLine "The Velmor demo packed crate, written by demo/make_demo_models.py"',
             "VertexBuffer [ 3 ]", "{",
             # The draw buffer: every attribute in another storage type.
             "\tVertexBuffer", "\t{", "\t\tVertexFormat", "\t\t{", "\t\t\tPosition 3 Float", "\t\t\tNormal ShortN",
             "\t\t\tTangent Float16", "\t\t\tDiffuseColor", "\t\t\tTexCoord 2 0 UDec_10_10_10N", "\t\t}",
             "\t\tSystemMemory", "\t\tVertex [ %d ]" % len(verts), "\t\t{"]
    for i, (pos, st) in enumerate(verts):
        words = [" ".join(f6(c) for c in pos)]
        words += [str(w) for w in pairs16(vnormal[i], short_n)]
        words += [str(w) for w in pairs16(vtangent[i], half)]
        words.append(str(i32(CRATE_COLOUR)))
        words.append(str(udec_10_10_10n(st)))
        lines.append("\t\t\t" + " ".join(words))
    lines += ["\t\t}", "\t}",
              # The silhouette-trace buffer: the eight corners, swizzled in blocks of four.
              "\tVertexBuffer", "\t{", "\t\tVertexFormat", "\t\t{", "\t\t\tPositionSwizzled Float", "\t\t}",
              "\t\tSoA", "\t\tVertex [ %d ]" % len(corners), "\t\t{"]
    for b in range(0, len(corners), 4):
        block = corners[b:b + 4]
        for axis in range(3):
            lines.append("\t\t\t" + " ".join(f6(c[axis]) for c in block))
    lines += ["\t\t}", "\t}",
              # The shadow buffer: each corner twice, on the crate and cast to infinity.
              "\tVertexBuffer", "\t{", "\t\tVertexFormat", "\t\t{", "\t\t\tPosition 4 Float", "\t\t}",
              "\t\tVertex [ %d ]" % (2 * len(corners)), "\t\t{"]
    for c in corners:
        lines.append("\t\t\t" + " ".join(f6(v) for v in c) + " 1.000000")
        lines.append("\t\t\t" + " ".join(f6(v) for v in c) + " 0.000000")
    lines += ["\t\t}", "\t}", "}"]

    draw = [i for tri in tris for i in tri]
    trace = [trace_of[i] for i in draw]
    lines += ["IndexBuffer [ 2 ]", "{",
              "\tIndexBuffer", "\t{", "\t\tBitDepth 16", "\t\tIndex [ %d ]" % len(draw), "\t\t{",
              "\t\t\t" + " ".join(str(i) for i in draw), "\t\t}", "\t}",
              "\tIndexBuffer", "\t{", "\t\tVideoMemory", "\t\tBitDepth 32", "\t\tIndex [ %d ]" % len(trace),
              "\t\t{", "\t\t\t" + " ".join(str(i) for i in trace), "\t\t}", "\t}", "}"]
    half_tris = len(tris) // 2
    batches = [tris[:half_tris], tris[half_tris:]]
    edges = [sil_edges([tuple(trace_of[i] for i in tri) for tri in batch]) for batch in batches]
    lines += ["SilhouetteEdge [ %d ]" % sum(len(e) for e in edges), "{"]
    for batch_edges in edges:
        for e in batch_edges:
            lines.append("\t%d %d %d %d" % e)
    lines += ["}", "LevelOfDetail [ 1 ]", "{", "\t4096.000000", "}"]
    lo = (-HALF_SIZE,) * 3
    hi = (HALF_SIZE,) * 3
    lines += ["Mesh [ 1 ]", "{", "\tMesh", "\t{", "\t\tLevelOfDetail 0", '\t\tMaterial "%s"' % MATERIAL,
              "\t\tSilTraceBuffers 1 1", "\t\tDrawBuffers 0 0", "\t\tShadowVolumeBuffers 2 -1",
              "\t\tPrimBatch [ 2 ]", "\t\t{"]
    first_edge = 0
    for b, batch in enumerate(batches):
        first_vertex = min(min(tri) for tri in batch)
        num_vertices = max(max(tri) for tri in batch) + 1 - first_vertex
        first_index = 3 * b * half_tris
        lines += ["\t\t\tPrimBatch", "\t\t\t{",
                  "\t\t\t\tSilTraceIndexedTriList 0 %d %d %d" % (len(corners), first_index, len(batch)),
                  "\t\t\t\tDrawIndexedTriList %d %d %d %d" % (first_vertex, num_vertices, first_index, len(batch)),
                  "\t\t\t\tShadowVerts 0",
                  "\t\t\t\tSilhouetteEdge %d %d" % (first_edge, len(edges[b])), "\t\t\t}"]
        first_edge += len(edges[b])
    lines += ["\t\t}", "\t\tBounds %s %s" % (vec_text(lo), vec_text(hi)), "\t}", "}",
              "Bounds %s %s" % (vec_text(lo), vec_text(hi))]
    return "\n".join(lines) + "\n"


def figure_packed():
    """The figure's two meshes over one buffer, skinned by three joints with three stored weights
    and the implicit fourth."""
    model = md5_reader.Model()
    model.joints = [(name, parent, pos, tuple(q) + (abs(1.0 - sum(v * v for v in q)) ** 0.5,))
                    for name, parent, pos, q in FIGURE_JOINTS]
    corners = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
    meshes = []
    pos, st, infl = [], [], []
    body_tris = []
    base = len(pos)
    for ring, (z, pairs) in enumerate(BODY_RINGS):
        for c, (x, y) in enumerate(corners):
            pos.append((x * BODY_HALF_WIDTH, y * BODY_HALF_WIDTH, z))
            st.append((abs(c - 2) / 2.0, 1.0 - z / 64.0))
            infl.append(pairs)
    for ring in range(len(BODY_RINGS) - 1):
        for c in range(4):
            n = (c + 1) % 4
            a, b = ring * 4 + c, ring * 4 + n
            mid = tuple((pos[a][k] + pos[b][k]) / 2 for k in range(2)) + (0.0,)
            body_tris += quad_tris(pos, a, b, b + 4, a + 4, mid)
    meshes.append((FIGURE_MATERIAL, base, len(pos) - base, body_tris))
    base = len(pos)
    cloth_tris = []
    for row, (z, pairs) in enumerate(CLOTH_ROWS):
        for col, y in enumerate(CLOTH_COLUMNS):
            pos.append((CLOTH_X, y, z))
            st.append((col / 2.0, row / 2.0))
            infl.append(pairs)
    for row in range(len(CLOTH_ROWS) - 1):
        for col in range(len(CLOTH_COLUMNS) - 1):
            a = base + row * 3 + col
            cloth_tris += quad_tris(pos, a, a + 1, a + 4, a + 3, (-1.0, 0.0, 0.0))
    meshes.append((CLOTH_MATERIAL, base, len(pos) - base, cloth_tris))

    lines = ["MD5RVersion 1", 'CommandLine "The Velmor demo figure, packed, written by demo/make_demo_models.py"',
             "Joint [ %d ]" % len(FIGURE_JOINTS), "{"]
    for name, parent, p, q in FIGURE_JOINTS:
        lines.append('\t"%s" %d %s %s' % (name, parent, vec_text(p), vec_text(q)))
    lines += ["}", "VertexBuffer [ 1 ]", "{", "\tVertexBuffer", "\t{", "\t\tVertexFormat", "\t\t{",
              "\t\t\tPosition 3 Float", "\t\t\tBlendIndex UByte", "\t\t\tBlendWeight 3 4 Float",
              "\t\t\tTexCoord 2 0 Float", "\t\t}", "\t\tVertex [ %d ]" % len(pos), "\t\t{"]
    for p, t, pairs in zip(pos, st, infl):
        # Palette slots are the joints themselves: every batch's palette is 0 1 2.
        word = 0
        weights = [0.0, 0.0, 0.0]
        for k, (joint, weight) in enumerate(pairs):
            word |= joint << (8 * k)
            weights[k] = weight
        lines.append("\t\t\t%s %d %s %s" % (" ".join(f6(c) for c in p), word, " ".join(f6(w) for w in weights),
                                            " ".join(f6(c) for c in t)))
    lines += ["\t\t}", "\t}", "}"]
    draw = [i for _, _, _, tris in meshes for tri in tris for i in tri]
    trace = [i - first for _, first, _, tris in meshes for tri in tris for i in tri]
    lines += ["IndexBuffer [ 2 ]", "{"]
    for indexes in (draw, trace):
        lines += ["\tIndexBuffer", "\t{", "\t\tIndex [ %d ]" % len(indexes), "\t\t{",
                  "\t\t\t" + " ".join(str(i) for i in indexes), "\t\t}", "\t}"]
    lines += ["}", "Mesh [ %d ]" % len(meshes), "{"]
    first_index = 0
    for material, first, count, tris in meshes:
        lines += ["\tMesh", "\t{", '\t\tMaterial "%s"' % material, "\t\tSilTraceBuffers 0 1",
                  "\t\tDrawBuffers 0 0", "\t\tPrimBatch [ 1 ]", "\t\t{", "\t\t\tPrimBatch", "\t\t\t{",
                  "\t\t\t\tTransform [ 3 ]", "\t\t\t\t{", "\t\t\t\t\t0 1 2", "\t\t\t\t}",
                  "\t\t\t\tSilTraceIndexedTriList %d %d %d %d" % (first, count, first_index, len(tris)),
                  "\t\t\t\tDrawIndexedTriList %d %d %d %d" % (first, count, first_index, len(tris)),
                  "\t\t\t}", "\t\t}", "\t}"]
        first_index += 3 * len(tris)
    lo = tuple(min(p[k] for p in pos) for k in range(3))
    hi = tuple(max(p[k] for p in pos) for k in range(3))
    lines += ["}", "Bounds %s %s" % (vec_text(lo), vec_text(hi))]
    return "\n".join(lines) + "\n"


# --- terrain.flt -------------------------------------------------------------------------------

def terrain_flt():
    side = 16
    heights = []
    for y in range(side):
        for x in range(side):
            d2 = ((x - 7.5) ** 2 + (y - 7.5) ** 2) / 36.0
            # Sixteenths, so every height is exact in single precision.
            heights.append(round(24.0 * (1.0 - d2) * 16.0) / 16.0 if d2 < 1.0 else 0.5)
    heights[side * side - 1] = -9999.0
    return b"".join(struct.pack(">f", h) for h in heights)


# --- pool.liquid -------------------------------------------------------------------------------

def pool_liquid():
    return ("// The middle room's pool.\n"
            "verts_x 16\nverts_y 16\nsize_x 256\nsize_y 256\nliquid_type 2\nupdate_rate 30\n"
            "seed 7\ndrop_delay 0.5\nshader \"models/demo/water\"\n")


# --- torch.md3 ---------------------------------------------------------------------------------

TORCH_HALF_WIDTH = 2.0
TORCH_HEIGHT = 40.0
FLAME_HALF_WIDTH = 3.0
# The flame's tip in each frame: upright, then bent by a draught.
FLAME_TIPS = [(0.0, 0.0, 56.0), (2.0, -1.0, 54.0)]


def torch_md3():
    """The demo torch: a square handle of four side faces from the floor to 40 units, and a flame
    of four triangles from a wider square on its top to a tip that moves between the two frames.
    One surface "torch" with two shader records, the handle's material first; one tag at the tip.
    Positions are stored in 1/64 units; triangles are in the engine's order."""
    corners = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
    frames = [[] for _ in FLAME_TIPS]
    st = []
    tris = []

    def add(pos_by_frame, coord):
        for frame, pos in zip(frames, pos_by_frame):
            frame.append(pos)
        st.append(coord)
        return len(st) - 1

    for side in range(4):
        (x0, y0), (x1, y1) = corners[side], corners[(side + 1) % 4]
        quad = [(x0, y0, 0.0), (x1, y1, 0.0), (x1, y1, TORCH_HEIGHT), (x0, y0, TORCH_HEIGHT)]
        coords = [(0.0, 1.0), (1.0, 1.0), (1.0, 0.0), (0.0, 0.0)]
        first = len(st)
        for (x, y, z), coord in zip(quad, coords):
            p = (x * TORCH_HALF_WIDTH, y * TORCH_HALF_WIDTH, z)
            add([p] * len(FLAME_TIPS), coord)
        outward = (x0 + x1, y0 + y1, 0.0)
        positions = frames[0]
        tris += quad_tris(positions, first, first + 1, first + 2, first + 3, outward)
    base = [add([(x * FLAME_HALF_WIDTH, y * FLAME_HALF_WIDTH, TORCH_HEIGHT)] * len(FLAME_TIPS),
                ((x + 1) * 0.5, 1.0)) for x, y in corners]
    tip = add(FLAME_TIPS, (0.5, 0.0))
    for side in range(4):
        a, b = base[side], base[(side + 1) % 4]
        outward = tuple(c * 0.5 for c in sub(frames[0][a], (0.0, 0.0, 0.0)))
        tri = (a, b, tip)
        for positions in frames:
            if not front_facing(positions, tri, (outward[0], outward[1], 0.0)):
                tri = (a, tip, b)
        for positions in frames:
            if not front_facing(positions, tri, (outward[0], outward[1], 0.0)):
                raise SystemExit("a flame face turns inwards in a frame")
        tris.append(tri)

    stored = [[tuple(int(round(c * 64.0)) for c in p) for p in frame] for frame in frames]
    shaders = [b"models/demo/torch", b"models/demo/torch_flame"]
    shader_bytes = b"".join(struct.pack("<64si", name, k) for k, name in enumerate(shaders))
    tri_bytes = b"".join(struct.pack("<3i", *t) for t in tris)
    st_bytes = b"".join(struct.pack("<2f", *c) for c in st)
    xyz_bytes = b"".join(struct.pack("<4h", *p, 0) for frame in stored for p in frame)
    ofs_shaders = 108
    ofs_tris = ofs_shaders + len(shader_bytes)
    ofs_st = ofs_tris + len(tri_bytes)
    ofs_xyz = ofs_st + len(st_bytes)
    surface_end = ofs_xyz + len(xyz_bytes)
    surface = struct.pack("<4s64si9i", b"IDP3", b"torch", 0, len(frames), len(shaders), len(st), len(tris),
                          ofs_tris, ofs_shaders, ofs_st, ofs_xyz, surface_end)
    surface += shader_bytes + tri_bytes + st_bytes + xyz_bytes

    frame_bytes = b""
    tag_bytes = b""
    for k, frame in enumerate(stored):
        points = [tuple(c / 64.0 for c in p) for p in frame]
        mins = [min(p[i] for p in points) for i in range(3)]
        maxs = [max(p[i] for p in points) for i in range(3)]
        radius = max(sum(c * c for c in p) ** 0.5 for p in points)
        frame_bytes += struct.pack("<10f16s", *mins, *maxs, 0.0, 0.0, 0.0, radius, b"frame%d" % k)
        tag_bytes += struct.pack("<64s12f", b"tag_flame", *FLAME_TIPS[k], 1, 0, 0, 0, 1, 0, 0, 0, 1)
    ofs_frames = 108
    ofs_tags = ofs_frames + len(frame_bytes)
    ofs_surfaces = ofs_tags + len(tag_bytes)
    ofs_end = ofs_surfaces + len(surface)
    header = struct.pack("<4si64si8i", b"IDP3", 15, b"models/demo/torch.md3", 0, len(frames), 1, 1, 0, ofs_frames,
                         ofs_tags, ofs_surfaces, ofs_end)
    return header + frame_bytes + tag_bytes + surface


# --- pillar.ma ---------------------------------------------------------------------------------

def pillar_ma():
    """models/demo/pillar.ma: a square column in a Maya ASCII scene. A root transform turned 45
    degrees about Maya's up axis holds a child transform that stretches the column by 1.25 upwards;
    the mesh under the child has 8 vertices, the 18 edges of six quads split into 12 triangles
    (each triangle naming its edges forwards or backwards), per-corner texture indexes over four
    texture coordinates, two colours on the top and bottom faces, one flat normal per face corner
    (every edge hard), and a vertex offset that leans the top forward. A lambert fed by a file node
    gives it the crate's surface."""
    size, height = 8.0, 64.0
    verts = [((x * 2 - 1) * size, y * height, (z * 2 - 1) * size) for z in (0, 1) for y in (0, 1) for x in (0, 1)]

    def index(x, y, z):
        return x + 2 * y + 4 * z

    quads = []
    for axis in range(3):
        for side in (0, 1):
            corners = []
            for a in (0, 1):
                for b in (0, 1):
                    c = [0, 0, 0]
                    c[axis] = side
                    c[(axis + 1) % 3] = a
                    c[(axis + 2) % 3] = b
                    corners.append(index(*c))
            quad = [corners[0], corners[1], corners[3], corners[2]]
            p = [verts[i] for i in quad]
            n = cross(sub(p[1], p[0]), sub(p[2], p[0]))
            outward = [0.0, 0.0, 0.0]
            outward[axis] = 1.0 if side else -1.0
            if sum(n[i] * outward[i] for i in range(3)) < 0:
                quad.reverse()
            quads.append((quad, outward, axis == 1))
    edges, where, faces = [], {}, []
    for quad, outward, capped in quads:
        for tri, uv in (((quad[0], quad[1], quad[2]), (0, 1, 2)), ((quad[0], quad[2], quad[3]), (0, 2, 3))):
            ids = []
            for k in range(3):
                a, b = tri[k], tri[(k + 1) % 3]
                if (b, a) in where:
                    ids.append(-where[(b, a)] - 1)
                else:
                    where[(a, b)] = len(edges)
                    ids.append(len(edges))
                    edges.append((a, b))
            faces.append((ids, uv, outward, capped))

    def row(values):
        return " ".join("%g" % v for v in values)

    lines = ["//Maya ASCII 2008 scene", "//Name: pillar.ma", 'requires maya "2008";',
             "currentUnit -l centimeter -a degree -t film;",
             'createNode transform -n "pillarRoot";',
             '\tsetAttr ".r" -type "double3" 0 45 0 ;',
             'createNode transform -n "pillar" -p "pillarRoot";',
             '\tsetAttr ".t" -type "double3" 0 0 0 ;',
             '\tsetAttr ".s" -type "double3" 1 1.25 1 ;',
             'createNode mesh -n "pillarShape" -p "pillar";',
             '\tsetAttr -k off ".v";',
             '\tsetAttr ".uvst[0].uvsn" -type "string" "map1";',
             '\tsetAttr -s 4 ".uvst[0].uvsp[0:3]" -type "float2" 0 0 1 0 1 1 0 1;',
             '\tsetAttr -s 2 ".clr[0:1]" 1 1 1 1 0.75 0.5 0.25 1;',
             '\tsetAttr -s 8 ".pt[6:7]" -type "float3" 0 0 2 0 0 2;',
             '\tsetAttr -s %d ".vt[0:%d]" %s;' % (len(verts), len(verts) - 1, "  ".join(row(v) for v in verts)),
             '\tsetAttr -s %d ".ed[0:%d]" %s;' % (len(edges), len(edges) - 1,
                                                  "  ".join("%d %d 0" % e for e in edges))]
    normals = [outward for _, _, outward, _ in faces for _ in range(3)]
    lines.append('\tsetAttr -s %d ".n[0:%d]" -type "float3" %s;' % (len(normals), len(normals) - 1,
                                                                     "  ".join(row(n) for n in normals)))
    face_lines = ['\tsetAttr -s %d ".fc[0:%d]" -type "polyFaces" ' % (len(faces), len(faces) - 1)]
    for ids, uv, _, capped in faces:
        face_lines.append("\t\tf 3 %d %d %d" % tuple(ids))
        face_lines.append("\t\tmu 0 3 %d %d %d" % uv)
        if capped:
            face_lines.append("\t\tfc 3 1 1 0")
    lines.append("\n".join(face_lines) + ";")
    lines += ['\tsetAttr ".cd" -type "dataPolyComponent" Index_Data Edge 0 ;',
              'createNode lambert -n "pillarMat";',
              'createNode shadingEngine -n "pillarSG";',
              '\tsetAttr ".ihi" 0;',
              'createNode file -n "pillarTex";',
              '\tsetAttr ".ftn" -type "string" "C:/velmor/tzbase/models/demo/crate.tga";',
              'connectAttr "pillarTex.oc" "pillarMat.c";',
              'connectAttr "pillarMat.oc" "pillarSG.ss";',
              'connectAttr "pillarShape.iog" "pillarSG.dsm" -na;',
              "select -ne :time1;",
              "// End of pillar.ma"]
    return "\n".join(lines) + "\n"


def main():
    # An option is never a folder name.
    if len(sys.argv) > 2 or any(arg.startswith("-") for arg in sys.argv[1:]):
        print("usage: make_demo_models.py [OUT_DIR]", file=sys.stderr)
        return 2
    out_dir = sys.argv[1] if len(sys.argv) > 1 else OUT_DIR
    verts, tris, normals = crate()
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "crate.ase"), "w", newline="\n") as out:
        out.write(ase_text(verts, tris, normals))
    with open(os.path.join(out_dir, "crate.lwo"), "wb") as out:
        out.write(lwo_bytes(verts, tris))
    with open(os.path.join(out_dir, "crate_old.lwo"), "wb") as out:
        out.write(lwob_bytes(verts, tris))
    with open(os.path.join(out_dir, "crate.md5mesh"), "w", newline="\n") as out:
        out.write(crate_md5(verts, tris))
    with open(os.path.join(out_dir, "figure.md5mesh"), "w", newline="\n") as out:
        out.write(figure_md5())
    with open(os.path.join(out_dir, "crate_packed.md5r"), "w", newline="\n") as out:
        out.write(crate_packed())
    with open(os.path.join(out_dir, "figure_packed.md5r"), "w", newline="\n") as out:
        out.write(figure_packed())
    with open(os.path.join(out_dir, "terrain.flt"), "wb") as out:
        out.write(terrain_flt())
    with open(os.path.join(out_dir, "pool.liquid"), "w", newline="\n") as out:
        out.write(pool_liquid())
    with open(os.path.join(out_dir, "torch.md3"), "wb") as out:
        out.write(torch_md3())
    with open(os.path.join(out_dir, "pillar.ma"), "w", newline="\n") as out:
        out.write(pillar_ma())
    return 0


if __name__ == "__main__":
    sys.exit(main())
