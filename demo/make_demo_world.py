#!/usr/bin/python3
"""Writes the demo map's compiled world and navigation file next to the map source:
demo/basevlq/pak0/maps/demo.proc and demo/basevlq/pak0/maps/demo.aas48.

    /usr/bin/python3 demo/make_demo_world.py [OUT_DIR [MAP]]

OUT_DIR (default: the map's folder) is where the two files go; the tests write them to a scratch
folder and compare them with the committed ones. MAP (default: the demo's demo.map) is the map
read. The output is deterministic.

The map holds three rooms in a row along x joined by two doorways. OPEN below lists that open
space as boxes; the script checks it against the map's brushes (a flood fill from the player start
through the space no brush fills must give exactly these boxes, so a changed map fails here
instead of giving a wrong world) and writes:

- demo.proc: header PROC "4" and the map's geometry checksum; one area per room, split where a
  brush of the area-portal material stands in a doorway (such a brush fills no space: its middle
  plane bounds the areas on either side); the models "_area0" to "_area2", each with one surface
  per material: the faces between the area's open space and the brushes around it, two triangles
  per rectangle facing into the room, with normals and s and t at the brushes' 1/32 scale, and the
  world's patches, each cut into PATCH_STEPS x PATCH_STEPS quads a quadratic piece and put in the
  area its front side looks into (the front is along du x dv, u down the patch's rows); the
  portals, one per area-portal brush, whose windings fill the doorway's cross-section on the
  brush's middle plane with side 0 facing its positive-side area; and "nodes": an axial tree that
  puts each box of open space in its area and leaves all else solid.
- demo.aas48: for the default bounding box, the places its origin can be: one box area per room
  and one per doorway, joined by faces where they touch and by walk links both ways; one cluster
  holds them all. The checksum is again the map's, so the engine's check accepts it.

The checksum comes from tests/fixtures/mapfile/geometry_crc.py and the navigation text from the
writer of tests/fixtures/aas/make_aas_fixtures.py.
"""

import bisect
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MAP_DIR = os.path.join(HERE, "basevlq", "pak0", "maps")
MAP = os.path.join(MAP_DIR, "demo.map")
CRC_SCRIPT = os.path.join(ROOT, "tests", "fixtures", "mapfile", "geometry_crc.py")

# The fixture writer lives in the test tree; no byte code may be left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "aas"))
import make_aas_fixtures as aas  # noqa: E402

# The open space: (mins, maxs) of each box, rooms and doorways.
WEST, WEST_DOOR, MIDDLE, EAST_DOOR, EAST = range(5)
OPEN = [
    ((0, 0, 0), (504, 512, 256)),
    ((504, 192, 0), (520, 320, 128)),
    ((520, 0, 0), (1016, 512, 256)),
    ((1016, 192, 0), (1032, 320, 128)),
    ((1032, 0, 0), (1536, 512, 256)),
]
DOORS = [(WEST, WEST_DOOR, MIDDLE), (MIDDLE, EAST_DOOR, EAST)]

AREA_FLOOR = 0x1
AREA_REACHABLE_WALK = 0x40
FACE_FLOOR = 0x4
TFL_WALK = 0x2
# How far into each area a walk link starts and ends, and its height above the floor.
LINK_REACH = 8
LINK_HEIGHT = 0.25


def geometry_crc(path):
    out = subprocess.run([sys.executable, CRC_SCRIPT, path], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


# --- the map's brushes -----------------------------------------------------------------------

SIDE = re.compile(r'^\(\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*\)\s*\(.*"([^"]*)"\s*$')
AREA_PORTAL_MATERIAL = "textures/demo/areaportal"
# The brushes' texture scale: one texel a unit at 1/32.
TEXTURE_SCALE = 0.03125
KEY_VALUE = re.compile(r'^"([^"]*)"\s+"([^"]*)"$')


def read_map(path):
    """The boxes of the world's brushes with their materials, the world's patches and the player
    start. The map writer puts every brace, every brush side and every patch row on a line of its
    own; every brush must be an axial box of one material."""
    with open(path, encoding="latin-1") as f:
        lines = [line.strip() for line in f.read().split("\n")]
    brushes = []
    patches = []
    entities = []
    depth = 0
    sides = None
    patch = None
    for line in lines:
        if line == "{":
            depth += 1
            if depth == 1:
                entities.append({})
        elif line == "}":
            if depth == 3 and sides is not None:
                brushes.append(brush_box(sides))
                sides = None
            if depth == 3 and patch is not None:
                patches.append(patch_grid(patch))
                patch = None
            depth -= 1
        elif line == "patchDef2":
            if len(entities) != 1:
                raise SystemExit("the demo world is made of the world's brushes and patches only")
            patch = {"material": None, "size": None, "rows": []}
        elif depth == 3 and patch is not None:
            read_patch_line(patch, line)
        elif depth == 1:
            m = KEY_VALUE.match(line)
            if m:
                entities[-1][m.group(1).lower()] = m.group(2)
        elif line == "brushDef3":
            if len(entities) != 1:
                raise SystemExit("the demo world is made of the world's brushes only")
            sides = []
        elif depth == 3 and sides is not None and line.startswith("("):
            m = SIDE.match(line)
            if m is None:
                raise SystemExit("unexpected brush side: %s" % line)
            sides.append((tuple(float(v) for v in m.groups()[:4]), m.group(5)))
    starts = [e["origin"] for e in entities if e.get("classname") == "info_player_start" and "origin" in e]
    if not starts:
        raise SystemExit("the map has no player start")
    return brushes, patches, tuple(float(v) for v in starts[0].split())


PATCH_ROW = re.compile(r"\(([^()]*)\)")
# Each quadratic piece of a patch is cut this many times along each of its two directions.
PATCH_STEPS = 8


def read_patch_line(patch, line):
    if line.startswith('"'):
        patch["material"] = line.strip('"')
    elif line.startswith("( ("):
        row = []
        for group in PATCH_ROW.findall(line):
            values = [float(v) for v in group.split()]
            if len(values) != 5:
                raise SystemExit("a patch point is x y z s t: %s" % line)
            row.append(values)
        patch["rows"].append(row)
    elif line.startswith("(") and line.endswith(")") and patch["size"] is None:
        values = line.strip("()").split()
        if len(values) != 5:
            raise SystemExit("unexpected patch size line: %s" % line)
        patch["size"] = (int(values[0]), int(values[1]))
    elif line not in ("(", ")"):
        raise SystemExit("unexpected patch line: %s" % line)


def patch_grid(patch):
    """(material, rows of control points): width rows of height points, both odd and at least 3,
    as quadratic pieces share their edge points."""
    if patch["material"] is None or patch["size"] is None:
        raise SystemExit("a patch needs a material and a size")
    width, height = patch["size"]
    rows = patch["rows"]
    if (width < 3 or height < 3 or width % 2 == 0 or height % 2 == 0 or len(rows) != width
            or any(len(row) != height for row in rows)):
        raise SystemExit("a demo patch is a grid of quadratic pieces of %dx%d points: %s" %
                         (width, height, patch["material"]))
    return patch["material"], rows


def quadratic(a, b, c, t):
    return [(1 - t) * (1 - t) * a[k] + 2 * t * (1 - t) * b[k] + t * t * c[k] for k in range(len(a))]


def patch_mesh(rows):
    """The patch cut into quads: a grid of (x y z s t) points, a row per step down the patch's
    rows (u) holding the points along them (v)."""
    def along(points):
        out = []
        for piece in range(0, len(points) - 1, 2):
            for step in range(PATCH_STEPS + (1 if piece == len(points) - 3 else 0)):
                out.append(quadratic(points[piece], points[piece + 1], points[piece + 2], step / PATCH_STEPS))
        return out
    columns = [along([row[j] for row in rows]) for j in range(len(rows[0]))]
    return [along([column[i] for column in columns]) for i in range(len(columns[0]))]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def patch_rows(grid):
    """Vertexes and triangles of a patch's quads, each triangle facing along du x dv (the
    renderer's (v2 - v0) x (v1 - v0)); triangles a collapsed edge leaves without area are dropped
    and each vertex takes the mean of its triangles' normals."""
    du, dv = len(grid), len(grid[0])
    tris = []
    for a in range(du - 1):
        for b in range(dv - 1):
            for t in (((a, b), (a, b + 1), (a + 1, b)), ((a + 1, b), (a, b + 1), (a + 1, b + 1))):
                p = [grid[i][j][:3] for i, j in t]
                n = cross([p[2][k] - p[0][k] for k in range(3)], [p[1][k] - p[0][k] for k in range(3)])
                if math.sqrt(sum(v * v for v in n)) > 1e-6:
                    tris.append((t, n))
    sums = {}
    for t, n in tris:
        for corner in t:
            acc = sums.setdefault(corner, [0.0, 0.0, 0.0])
            for k in range(3):
                acc[k] += n[k]
    index_of, verts = {}, []
    for corner in sorted(sums):
        n = sums[corner]
        length = math.sqrt(sum(v * v for v in n))
        index_of[corner] = len(verts)
        i, j = corner
        verts.append(grid[i][j][:5] + [v / length for v in n])
    indexes = [index_of[c] for t, _ in tris for c in t]
    return verts, indexes


def patch_surfaces(patches, area_at):
    """Per (area, material), the vertexes and triangles of the patches whose front looks into it."""
    out = {}
    for material, rows in patches:
        verts, indexes = patch_rows(patch_mesh(rows))
        if not indexes:
            raise SystemExit("a patch has no area: %s" % material)
        middle = verts[len(verts) // 2]
        area = area_at(tuple(middle[k] + middle[5 + k] for k in range(3)))
        have = out.setdefault((area, material), ([], []))
        base = len(have[0])
        have[0].extend(verts)
        have[1].extend(base + i for i in indexes)
    return out


def brush_box(sides):
    lo, hi = [None] * 3, [None] * 3
    materials = {material for _, material in sides}
    if len(materials) != 1:
        raise SystemExit("every demo brush has one material: %s" % (sides,))
    for (a, b, c, d), _ in sides:
        normal = (a, b, c)
        axis = [k for k in range(3) if normal[k] != 0]
        if len(axis) != 1 or abs(normal[axis[0]]) != 1:
            raise SystemExit("the demo world needs axial brushes: %s" % (sides,))
        k = axis[0]
        # a*x + b*y + c*z + d = 0 with the normal out of the brush.
        if normal[k] > 0:
            hi[k] = -d
        else:
            lo[k] = d
    if None in lo or None in hi:
        raise SystemExit("a brush is not closed: %s" % (sides,))
    return (tuple(lo), tuple(hi)), materials.pop()


def inside(point, box):
    return all(box[0][k] < point[k] < box[1][k] for k in range(3))


def check_open_space(brushes, start):
    """The cells no brush fills, flooded from the player start, must be exactly the OPEN boxes."""
    coords = [sorted({b[s][k] for b in brushes + OPEN for s in (0, 1)}) for k in range(3)]
    dims = [len(c) - 1 for c in coords]

    def center(cell):
        return tuple((coords[k][cell[k]] + coords[k][cell[k] + 1]) / 2 for k in range(3))

    def solid(cell):
        return any(inside(center(cell), b) for b in brushes)

    seed = tuple(next(j for j in range(dims[k]) if coords[k][j] < start[k] < coords[k][j + 1]) for k in range(3))
    flooded = set()
    todo = [seed]
    while todo:
        cell = todo.pop()
        if cell in flooded or solid(cell):
            continue
        if any(cell[k] in (0, dims[k] - 1) for k in range(3)):
            raise SystemExit("the map leaks: open space reaches the edge of its brushes")
        flooded.add(cell)
        for k in range(3):
            for step in (-1, 1):
                nxt = list(cell)
                nxt[k] += step
                todo.append(tuple(nxt))
    described = {(i, j, k) for i in range(dims[0]) for j in range(dims[1]) for k in range(dims[2])
                 if any(inside(center((i, j, k)), b) for b in OPEN)}
    if flooded != described:
        raise SystemExit("OPEN does not describe the map's open space")


# --- an axial tree over disjoint boxes -------------------------------------------------------

def build_tree(boxes, region, leaf, emit):
    """Cuts space down to the boxes: emit(axis, value, front, back) adds a node whose front side is
    the side of larger coordinates and returns its reference; leaf(box) names a box's leaf. Returns
    the reference of the subtree, None for solid space."""
    if not boxes:
        return None
    if len(boxes) == 1 and boxes[0] == region:
        return leaf(boxes[0])
    best = None
    for axis in range(3):
        for value in sorted({b[s][axis] for b in boxes for s in (0, 1)}):
            if not region[0][axis] < value < region[1][axis]:
                continue
            if any(b[0][axis] < value < b[1][axis] for b in boxes):
                continue
            front = [b for b in boxes if b[0][axis] >= value]
            back = [b for b in boxes if b[1][axis] <= value]
            # Separate the boxes evenly first; a lone box is cut out of its region.
            score = min(len(front), len(back))
            if best is None or score > best[0]:
                best = (score, axis, value, front, back)
    if best is None:
        raise SystemExit("the boxes cannot be separated by axial planes")
    _, axis, value, front, back = best
    hi = list(region[1])
    hi[axis] = value
    lo = list(region[0])
    lo[axis] = value
    return emit(axis, value, lambda: build_tree(front, (tuple(lo), region[1]), leaf, emit),
                lambda: build_tree(back, (region[0], tuple(hi)), leaf, emit))


UNBOUNDED = ((-math.inf,) * 3, (math.inf,) * 3)


def number(value):
    return "%d" % value if value == int(value) else repr(value)


# --- the compiled world ----------------------------------------------------------------------

def portal_plane(box):
    """The axis and coordinate of an area-portal brush's middle plane: across its thinnest side."""
    sizes = [box[1][k] - box[0][k] for k in range(3)]
    axis = sizes.index(min(sizes))
    return axis, (box[0][axis] + box[1][axis]) / 2


def split_boxes(boxes, cuts):
    """The boxes cut by every plane (axis, value) that crosses them."""
    for axis, value in cuts:
        out = []
        for lo, hi in boxes:
            if lo[axis] < value < hi[axis]:
                a, b = list(hi), list(lo)
                a[axis] = value
                b[axis] = value
                out += [(lo, tuple(a)), (tuple(b), hi)]
            else:
                out.append((lo, hi))
        boxes = out
    return boxes


def touching_face(a, b):
    """The axis and coordinate of the face two disjoint boxes share with some area, or None."""
    for axis in range(3):
        for value in (a[1][axis],) if a[1][axis] == b[0][axis] else (a[0][axis],) if a[0][axis] == b[1][axis] else ():
            others = [k for k in range(3) if k != axis]
            if all(min(a[1][k], b[1][k]) > max(a[0][k], b[0][k]) for k in others):
                return axis, value
    return None


def areas_of(boxes, portal_brushes):
    """Areas: boxes joined through faces that lie on no portal brush's middle plane, numbered by
    their lowest x."""
    planes = [(portal_plane(p), p) for p in portal_brushes]
    parent = list(range(len(boxes)))

    def find(i):
        while parent[i] != i:
            i = parent[i]
        return i

    for i in range(len(boxes)):
        for j in range(i + 1, len(boxes)):
            face = touching_face(boxes[i], boxes[j])
            if face is None:
                continue
            blocked = any(face == plane and all(p[0][k] <= max(boxes[i][0][k], boxes[j][0][k]) and
                                                min(boxes[i][1][k], boxes[j][1][k]) <= p[1][k]
                                                for k in range(3) if k != plane[0])
                          for plane, p in planes)
            if not blocked:
                parent[find(i)] = find(j)
    roots = sorted({find(i) for i in range(len(boxes))},
                   key=lambda r: min(boxes[i][0] for i in range(len(boxes)) if find(i) == r))
    return [roots.index(find(i)) for i in range(len(boxes))]


def area_surfaces(boxes, area_of_box, solid):
    """Per area and material, the rectangles where the area's open space meets a brush, as
    (axis, coordinate, facing sign, (u0, v0), (u1, v1)): facing +1 looks up the axis into the room."""
    coords = [sorted({b[s][k] for b in boxes + [box for box, _ in solid] for s in (0, 1)}) for k in range(3)]
    dims = [len(c) - 1 for c in coords]

    def center(cell):
        return tuple((coords[k][cell[k]] + coords[k][cell[k] + 1]) / 2 for k in range(3))

    def open_area(cell):
        if any(cell[k] < 0 or cell[k] >= dims[k] for k in range(3)):
            return None
        c = center(cell)
        for n, box in enumerate(boxes):
            if inside(c, box):
                return area_of_box[n]
        return None

    def brush_material(cell):
        if any(cell[k] < 0 or cell[k] >= dims[k] for k in range(3)):
            return None
        c = center(cell)
        for box, material in solid:
            if inside(c, box):
                return material
        return None

    pieces = {}
    for i in range(dims[0]):
        for j in range(dims[1]):
            for k in range(dims[2]):
                cell = (i, j, k)
                area = open_area(cell)
                if area is None:
                    continue
                for axis in range(3):
                    for step in (-1, 1):
                        nxt = list(cell)
                        nxt[axis] += step
                        material = brush_material(tuple(nxt))
                        if material is None:
                            continue
                        u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
                        plane = cell[axis] + (1 if step > 0 else 0)
                        pieces.setdefault((area, material, axis, plane, -step), set()).add((cell[u_axis], cell[v_axis]))
    rects = {}
    for key in sorted(pieces):
        area, material, axis, plane, facing = key
        cells = pieces[key]
        u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
        while cells:
            u0, v0 = min(cells)
            u1 = u0
            while (u1 + 1, v0) in cells:
                u1 += 1
            v1 = v0
            while all((u, v1 + 1) in cells for u in range(u0, u1 + 1)):
                v1 += 1
            for u in range(u0, u1 + 1):
                for v in range(v0, v1 + 1):
                    cells.discard((u, v))
            rects.setdefault((area, material), []).append(
                (axis, coords[axis][plane], facing, (coords[u_axis][u0], coords[v_axis][v0]),
                 (coords[u_axis][u1 + 1], coords[v_axis][v1 + 1])))
    return rects


def rect_corners(rect):
    axis, value, _, (u0, v0), (u1, v1) = rect
    u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
    corners = []
    for u, v in ((u0, v0), (u1, v0), (u1, v1), (u0, v1)):
        p = [0, 0, 0]
        p[axis] = value
        p[u_axis] = u
        p[v_axis] = v
        corners.append(tuple(p))
    return corners


def junction_points(rects):
    """Every rectangle's corners, by the axis-aligned line they lie on: for each axis k and the other
    two coordinates, the sorted coordinates along k. Where a corner lies inside another rectangle's
    edge, that edge is split there."""
    lines = {}
    for c in {c for rect in rects for c in rect_corners(rect)}:
        for k in range(3):
            lines.setdefault((k,) + tuple(c[i] for i in range(3) if i != k), []).append(c[k])
    return {key: sorted(values) for key, values in lines.items()}


def edge_points(a, b, lines):
    """The corners strictly inside the axis-aligned edge from A to B, in order from A."""
    k = next(i for i in range(3) if a[i] != b[i])
    along = lines.get((k,) + tuple(a[i] for i in range(3) if i != k), [])
    lo, hi = min(a[k], b[k]), max(a[k], b[k])
    inner = along[bisect.bisect_right(along, lo):bisect.bisect_left(along, hi)]
    if a[k] > b[k]:
        inner.reverse()
    points = []
    for x in inner:
        p = list(a)
        p[k] = x
        points.append(tuple(p))
    return points


def surface_rows(rects, junctions=None):
    """Four vertexes and two triangles a rectangle. A triangle faces along (v2 - v0) x (v1 - v0),
    as the renderer derives its plane. A rectangle whose edge holds another's corner (a T-junction)
    is fanned from its centre through that corner too: an edge split on one side only leaves
    rasterisation cracks along it, and a shadow map sees the light through them."""
    verts, indexes = [], []
    for rect in rects:
        axis, value, facing, (u0, v0), (u1, v1) = rect
        u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
        normal = [0, 0, 0]
        normal[axis] = facing
        corners = rect_corners(rect)
        ring = []
        for n in range(4):
            ring.append(corners[n])
            ring += edge_points(corners[n], corners[(n + 1) % 4], junctions or {})
        base = len(verts)

        def row(p):
            return list(p) + [p[u_axis] * TEXTURE_SCALE, p[v_axis] * TEXTURE_SCALE] + normal

        # (u, v) runs counter-clockwise about the axis, so (c2 - c0) x (c1 - c0) points down it.
        if len(ring) == 4:
            verts += [row(p) for p in ring]
            tris = [(0, 1, 2), (0, 2, 3)] if facing < 0 else [(0, 2, 1), (0, 3, 2)]
        else:
            centre = [0, 0, 0]
            centre[axis] = value
            centre[u_axis] = (u0 + u1) / 2
            centre[v_axis] = (v0 + v1) / 2
            verts += [row(centre)] + [row(p) for p in ring]
            m = len(ring)
            tris = [(0, 1 + n, 1 + (n + 1) % m) if facing < 0 else (0, 1 + (n + 1) % m, 1 + n) for n in range(m)]
        for t in tris:
            indexes += [base + t[0], base + t[1], base + t[2]]
    return verts, indexes


def portal_winding(box, axis, value, front_area):
    """The doorway's cross-section on the plane, ordered so that the renderer's winding plane faces
    the positive side (up the axis)."""
    u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
    points = []
    for u, v in ((box[0][u_axis], box[0][v_axis]), (box[0][u_axis], box[1][v_axis]),
                 (box[1][u_axis], box[1][v_axis]), (box[1][u_axis], box[0][v_axis])):
        p = [0, 0, 0]
        p[axis] = value
        p[u_axis] = u
        p[v_axis] = v
        points.append(p)
    # The renderer's normal is (p1 - c) x (p0 - c).
    c = [sum(p[k] for p in points) / 4 for k in range(3)]
    a = [points[1][k] - c[k] for k in range(3)]
    b = [points[0][k] - c[k] for k in range(3)]
    normal = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
    if normal[axis] < 0:
        points.reverse()
    return points


def proc_text(crc, solid, portal_brushes, patches):
    cuts = [portal_plane(p) for p in portal_brushes]
    boxes = split_boxes(OPEN, cuts)
    area_of_box = areas_of(boxes, portal_brushes)
    num_areas = max(area_of_box) + 1

    def area_at(point):
        for n, box in enumerate(boxes):
            if inside(point, box):
                return area_of_box[n]
        raise SystemExit("a portal brush or a patch's front stands outside the open space: %s" % (point,))

    nodes = []

    def emit(axis, value, front, back):
        # Nodes are numbered in the order they are reached from node 0, the root.
        index = len(nodes)
        nodes.append(None)
        plane = [0, 0, 0, -value]
        plane[axis] = 1
        f, b = front(), back()
        nodes[index] = (plane, 0 if f is None else f, 0 if b is None else b)
        return index

    leaf_of = {box: -1 - area_of_box[n] for n, box in enumerate(boxes)}
    build_tree(boxes, UNBOUNDED, lambda box: leaf_of[box], emit)

    rects = area_surfaces(boxes, area_of_box, solid)
    junctions = junction_points([r for rows in rects.values() for r in rows])
    curved = patch_surfaces(patches, area_at)
    out = ['PROC "4"', "%d" % crc, ""]
    for area in range(num_areas):
        materials = sorted({m for a, m in list(rects) + list(curved) if a == area})
        out.append('model { /* name = */ "_area%d" /* numSurfaces = */ %d' % (area, len(materials)))
        for material in materials:
            verts, indexes = surface_rows(rects.get((area, material), []), junctions)
            more, more_indexes = curved.get((area, material), ([], []))
            indexes = indexes + [len(verts) + i for i in more_indexes]
            verts = verts + more
            out.append('/* surface */ { "%s" /* numVerts = */ %d /* numIndexes = */ %d' %
                       (material, len(verts), len(indexes)))
            for row in verts:
                out.append("( %s )" % " ".join(number(v) for v in row))
            for i in range(0, len(indexes), 12):
                out.append(" ".join(str(x) for x in indexes[i:i + 12]))
            out.append("}")
        out.append("}")
        out.append("")

    out.append("interAreaPortals { /* numAreas = */ %d /* numIAP = */ %d" % (num_areas, len(portal_brushes)))
    out.append("// numPoints positiveSideArea negativeSideArea ( point ) ...")
    for p in portal_brushes:
        axis, value = portal_plane(p)
        center = [(p[0][k] + p[1][k]) / 2 for k in range(3)]
        front, back = list(center), list(center)
        front[axis] = p[1][axis]
        back[axis] = p[0][axis]
        front[axis] += 0.5
        back[axis] -= 0.5
        pos, neg = area_at(tuple(front)), area_at(tuple(back))
        points = portal_winding(p, axis, value, pos)
        out.append("%d %d %d %s" % (len(points), pos, neg, " ".join("( %s )" % " ".join(number(v) for v in q)
                                                                    for q in points)))
    out.append("}")
    out.append("")
    out += ["// ( a b c d ) frontChild backChild: the front side is a*x + b*y + c*z + d > 0; a child",
            "// above 0 is a node, 0 is solid and a negative child is area -1 - child.",
            "nodes {", "/* numNodes = */ %d" % len(nodes)]
    for i, (plane, front, back) in enumerate(nodes):
        out.append("/* node %d */ ( %s ) %d %d" % (i, " ".join(number(v) for v in plane), front, back))
    out.append("}")
    return "\n".join(out) + "\n"


# --- the navigation file ---------------------------------------------------------------------

def area_boxes(settings):
    """Where the origin of the first bounding box can be: each room and doorway shrunk by the box,
    a doorway stretched through the walls on both sides into the rooms it joins."""
    mins, maxs = settings.bboxes[0]

    def shrink(box):
        return (tuple(box[0][k] - mins[k] for k in range(3)), tuple(box[1][k] - maxs[k] for k in range(3)))

    areas = {i: shrink(OPEN[i]) for i in (WEST, MIDDLE, EAST)}
    for before, door, after in DOORS:
        lo, hi = (list(c) for c in shrink(OPEN[door]))
        lo[0], hi[0] = areas[before][1][0], areas[after][0][0]
        areas[door] = (tuple(lo), tuple(hi))
    return [areas[i] for i in range(len(OPEN))]


def check_areas(areas, settings):
    """Every place of every area keeps the bounding box in the open space."""
    mins, maxs = settings.bboxes[0]
    swept = [(tuple(a[0][k] + mins[k] for k in range(3)), tuple(a[1][k] + maxs[k] for k in range(3)))
             for a in areas]
    coords = [sorted({b[s][k] for b in swept + OPEN for s in (0, 1)}) for k in range(3)]
    for box in swept:
        for i in range(len(coords[0]) - 1):
            for j in range(len(coords[1]) - 1):
                for k in range(len(coords[2]) - 1):
                    c = tuple((coords[n][(i, j, k)[n]] + coords[n][(i, j, k)[n] + 1]) / 2 for n in range(3))
                    if inside(c, box) and not any(inside(c, o) for o in OPEN):
                        raise SystemExit("an area lets the bounding box into solid space at %s" % (c,))


def aas_file(crc):
    f = aas.AASFile()
    f.crc = crc
    boxes = area_boxes(f.settings)
    check_areas(boxes, f.settings)
    area_of_box = {box: n + 1 for n, box in enumerate(boxes)}

    plane_of = {}

    def plane(axis, value):
        # Planes come in opposite pairs; faces and nodes use the one whose normal points up the axis.
        if (axis, value) not in plane_of:
            plane_of[(axis, value)] = len(f.planes)
            normal = [0.0, 0.0, 0.0]
            normal[axis] = 1.0
            f.planes.append(tuple(normal) + (float(value),))
            f.planes.append(tuple(aas.neg(c) for c in normal) + (aas.neg(value),))
        return plane_of[(axis, value)]

    # The tree comes first so that its planes lead the list; node 0 is the dummy, the root is 1.
    f.nodes = [(0, 0, 0)]

    def emit(axis, value, front, back):
        index = len(f.nodes)
        f.nodes.append(None)
        p = plane(axis, value)
        fr, bk = front(), back()
        f.nodes[index] = (p, 0 if fr is None else fr, 0 if bk is None else bk)
        return index

    build_tree(sorted(boxes), UNBOUNDED, lambda box: -area_of_box[box], emit)

    # Faces lie on a grid through every area corner, so neighbouring faces share whole edges.
    coords = [sorted({b[s][k] for b in boxes for s in (0, 1)}) for k in range(3)]

    def area_at(cell):
        c = tuple((coords[k][cell[k]] + coords[k][cell[k] + 1]) / 2 for k in range(3))
        for box in boxes:
            if inside(c, box):
                return area_of_box[box]
        return 0

    vertex_of = {}

    def vertex(p):
        if p not in vertex_of:
            vertex_of[p] = len(f.vertices)
            f.vertices.append(tuple(float(v) for v in p))
        return vertex_of[p]

    edge_ref = aas.edge_table(f)

    # Face pieces: (axis, plane index along the axis, front area, back area) -> grid cells (u, v).
    pieces = {}
    dims = [len(c) - 1 for c in coords]
    for axis in range(3):
        u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
        for p in range(dims[axis] + 1):
            for u in range(dims[u_axis]):
                for v in range(dims[v_axis]):
                    below, above = [0, 0, 0], [0, 0, 0]
                    below[u_axis] = above[u_axis] = u
                    below[v_axis] = above[v_axis] = v
                    below[axis], above[axis] = p - 1, p
                    back = area_at(below) if p > 0 else 0
                    front = area_at(above) if p < dims[axis] else 0
                    if front != back:
                        pieces.setdefault((axis, p, front, back), set()).add((u, v))

    f.faces.append((0, 0, 0, 0, 0, 0))
    faces_of_area = {n: [] for n in range(1, len(boxes) + 1)}
    for (axis, p, front, back) in sorted(pieces):
        cells = pieces[(axis, p, front, back)]
        u_axis, v_axis = (axis + 1) % 3, (axis + 2) % 3
        while cells:
            # Greedy rectangles: along u first, then as far along v as the whole row allows.
            u0, v0 = min(cells)
            u1 = u0
            while (u1 + 1, v0) in cells:
                u1 += 1
            v1 = v0
            while all((u, v1 + 1) in cells for u in range(u0, u1 + 1)):
                v1 += 1
            for u in range(u0, u1 + 1):
                for v in range(v0, v1 + 1):
                    cells.discard((u, v))
            # The boundary through every grid point on it, counter-clockwise about the plane's normal.
            ring = ([(u, v0) for u in range(u0, u1 + 1)] + [(u1 + 1, v) for v in range(v0, v1 + 1)] +
                    [(u, v1 + 1) for u in range(u1 + 1, u0, -1)] + [(u0, v) for v in range(v1 + 1, v0, -1)])
            points = []
            for u, v in ring:
                point = [0, 0, 0]
                point[axis] = coords[axis][p]
                point[u_axis] = coords[u_axis][u]
                point[v_axis] = coords[v_axis][v]
                points.append(vertex(tuple(point)))
            first = len(f.edgeIndex)
            for i in range(len(points)):
                f.edgeIndex.append(edge_ref(points[i], points[(i + 1) % len(points)]))
            flags = FACE_FLOOR if axis == 2 and back == 0 else 0
            f.faces.append((plane(axis, coords[axis][p]), flags, front, back, first, len(points)))
            face = len(f.faces) - 1
            # An area names a face it lies behind negated.
            if front:
                faces_of_area[front].append(face)
            if back:
                faces_of_area[back].append(-face)

    f.areas = [[0, 0, 0, 0, 0, 0, 0, 0]]
    for n in range(1, len(boxes) + 1):
        f.areas.append([AREA_FLOOR | AREA_REACHABLE_WALK, 0, len(f.faceIndex), len(faces_of_area[n]), 1, n - 1, 0, 0])
        f.faceIndex += faces_of_area[n]

    # Walk links across each shared face, through the middle of its floor edge, both ways.
    f.reach = [[] for _ in f.areas]
    for face in f.faces[1:]:
        planeNum, _, front, back, first, count = face
        if front == 0 or back == 0:
            continue
        axis = next(k for k in range(3) if f.planes[planeNum][k] != 0)
        floor = min(f.vertices[f.edges[abs(e)][0]][2] for e in f.edgeIndex[first:first + count])
        for e in f.edgeIndex[first:first + count]:
            a, b = (f.vertices[v] for v in f.edges[abs(e)])
            if a[2] == floor and b[2] == floor:
                middle = [(a[k] + b[k]) / 2 for k in range(3)]
                middle[2] += LINK_HEIGHT
                before, after = list(middle), list(middle)
                before[axis] -= LINK_REACH
                after[axis] += LINK_REACH
                time = 2 * LINK_REACH
                f.reach[back].append(aas.Reach(TFL_WALK, front, tuple(before), tuple(after), abs(e), time))
                f.reach[front].append(aas.Reach(TFL_WALK, back, tuple(after), tuple(before), abs(e), time))

    f.portals = [(0, 0, 0, 0, 0)]
    f.portalIndex = []
    f.clusters = [(0, 0, 0, 0), (len(boxes), len(boxes), 0, 0)]
    return f.text()


def write(path, text):
    with open(path, "w", newline="\n") as out:
        out.write(text)


def main():
    # An option is never a folder name: "--help" once left a folder of that name in the tree.
    if len(sys.argv) > 3 or any(arg.startswith("-") for arg in sys.argv[1:]):
        print("usage: make_demo_world.py [OUT_DIR [MAP]]", file=sys.stderr)
        return 2
    out_dir = sys.argv[1] if len(sys.argv) > 1 else MAP_DIR
    # A test may compile a changed copy of the map; the default is the demo's own.
    map_path = sys.argv[2] if len(sys.argv) > 2 else MAP
    brushes, patches, start = read_map(map_path)
    solid = [(box, material) for box, material in brushes if material != AREA_PORTAL_MATERIAL]
    portal_brushes = [box for box, material in brushes if material == AREA_PORTAL_MATERIAL]
    check_open_space([box for box, _ in solid], start)
    crc = geometry_crc(map_path)
    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "demo.proc"), proc_text(crc, solid, portal_brushes, patches))
    write(os.path.join(out_dir, "demo.aas48"), aas_file(crc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
