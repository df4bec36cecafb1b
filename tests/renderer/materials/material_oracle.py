#!/usr/bin/python3
"""An independent model of the material parser: expressions with their folding and registers,
global keywords, sorts, deforms, decal information, stages with blends, matrices and images, the
implicit stages, the stage sort, and evaluation in float32.

  material_oracle.py gen SEED COUNT   prints a material file of COUNT generated materials m0, m1, ...
  material_oracle.py dump FILE        prints one dump line per material of FILE (see Dump), each
                                      followed by one line of evaluation hashes (see Hashes)

Generated texts keep every token apart with blanks, so the model's tokeniser is a split. A few
materials are broken on purpose (an unknown word, a missing comma); they end as the default
definition, which the model parses as well.
"""

import random
import re
import sys

import numpy as np

f32 = np.float32
np.seterr(all="ignore")

DEFAULTED, POLYGON_OFFSET, NO_SHADOWS = 0x1, 0x2, 0x4
NEEDS_CURRENT_RENDER, EXPLICIT_NO_SHADOWS = 0x100, 0x200
UNSET, OPAQUE, PERFORATED, TRANSLUCENT = 0, 1, 2, 3
DEFAULT_TEXT = "{\n\t{\n\t\tblend\tblend\n\t\tmap\t\t_default\n\t}\n}"

SURFACE_PARMS = {
    "solid": (False, 0, 0x1), "water": (True, 0, 0x4), "playerclip": (False, 0, 0x8),
    "nonsolid": (True, 0, 0), "trigger": (False, 0, 0x1000), "discrete": (True, 0x400, 0),
    "slick": (False, 0x20, 0), "noimpact": (False, 0x100, 0), "ladder": (False, 0x80, 0),
    "metal": (False, 1, 0), "stone": (False, 2, 0), "glass": (False, 7, 0), "sightclip": (False, 0, 0x10000),
}
SORTS = {"subview": -4.0, "gui": -2.0, "opaque": 0.0, "decal": 2.0, "far": 3.0, "medium": 4.0, "close": 5.0,
         "almostnearest": 6.0, "nearest": 7.0, "postprocess": 100.0, "portalsky": 1.0}
PREDEFINED = {"time": 0, "decallife": 5, "decalspawn": 6, "vertexrandomizer": 21}
for _i in range(12):
    PREDEFINED["parm%d" % _i] = 1 + _i
for _i in range(8):
    PREDEFINED["global%d" % _i] = 13 + _i
OPS = ["+", "-", "*", "/", "%", "table", ">", ">=", "<", "<=", "==", "!=", "&&", "||", "sound", "glsl"]
ADD, SUB, MUL, DIV, MOD, TABLE = 0, 1, 2, 3, 4, 5
GT, GE, LT, LE, EQ, NE, AND, OR, SOUND, GLSL = 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
PRIORITIES = {1: {"*": MUL, "/": DIV, "%": MOD}, 2: {"+": ADD, "-": SUB},
              3: {">": GT, ">=": GE, "<": LT, "<=": LE, "==": EQ, "!=": NE}, 4: {"&&": AND, "||": OR}}
# The tables of the test's file, by their index among tables, and their values.
TABLES = {"sintable": (0, [0.0, 1.0, 0.0, -1.0]), "costable": (1, [1.0, 0.0, -1.0, 0.0]),
          "ramp": (2, [0.0, 0.5, 1.0, 0.25])}
SRC_BLENDS = {"gl_one": 0, "gl_zero": 1, "gl_dst_color": 3, "gl_one_minus_dst_color": 4, "gl_src_alpha": 5,
              "gl_one_minus_src_alpha": 6, "gl_dst_alpha": 7, "gl_one_minus_dst_alpha": 8, "gl_src_color": 10,
              "gl_one_minus_src_color": 11, "gl_src_alpha_saturate": 9}
DST_BLENDS = {"gl_one": 0x20, "gl_zero": 0, "gl_src_alpha": 0x50, "gl_one_minus_src_alpha": 0x60,
              "gl_dst_alpha": 0x70, "gl_one_minus_dst_alpha": 0x80, "gl_src_color": 0x30,
              "gl_one_minus_src_color": 0x40}
NUMBER = re.compile(r"^[0-9]+(\.[0-9]+)?$")
PUNCT = {"{", "}", "(", ")", "[", "]", ",", "+", "-", "*", "%", ">", ">=", "<", "<=", "==", "!=", "&&", "||"}


class Token:
    def __init__(self, text, first_on_line):
        self.text = text
        self.lower = text.lower()
        self.first = first_on_line
        self.number = NUMBER.match(text) is not None
        self.punct = text in PUNCT

    def value(self):
        return f32(float(self.text))


class Lexer:
    def __init__(self, text):
        self.tokens = []
        first = True
        for line in text.split("\n"):
            first = True
            for word in line.split():
                self.tokens.append(Token(word, first))
                first = False
        self.pos = 0

    def read(self):
        if self.pos >= len(self.tokens):
            return None
        self.pos += 1
        return self.tokens[self.pos - 1]

    def unread(self):
        self.pos -= 1

    def read_on_line(self):
        if self.pos < len(self.tokens) and not self.tokens[self.pos].first:
            return self.read()
        return None

    def skip_rest_of_line(self):
        while self.pos < len(self.tokens) and not self.tokens[self.pos].first:
            self.pos += 1

    def expect(self, text):
        t = self.read()
        return t is not None and t.text == text

    def parse_float(self):
        t = self.read()
        if t is None:
            return f32(0)
        if t.text == "-":
            n = self.read()
            return -n.value() if n is not None and n.number else f32(0)
        return t.value() if t.number else f32(0)

    def parse_int(self):
        return int(self.parse_float())


class Stage:
    def __init__(self):
        self.lighting = 0
        self.dsb = 0
        self.first_register = self.register_count = self.first_op = self.op_count = 0
        self.condition = 0
        self.colors = [0, 0, 0, 0]
        self.has_alpha_test = False
        self.alpha_func_set = False
        self.alpha_func = 0x204
        self.alpha_register = 0
        self.texgen = 0
        self.has_matrix = False
        self.matrix = [[0, 0, 0], [0, 0, 0]]
        self.dynamic = 0
        self.width = self.height = 0
        self.vertex_color = 0
        self.ignore_alpha_test = False
        self.private_offset = f32(0)
        self.image = None  # (name, filter, repeat, usage, cube, allowDownSize, flags)
        self.prog = None  # the program part, when the stage keeps one


class Program:
    """A stage's program record; without a GL context every ARB identifier stays 0."""
    def __init__(self):
        self.num_vertex = 0
        self.vertex = [[0] * 4 for _ in range(8)]
        self.num_fragment = 0
        self.fragment = [[0] * 4 for _ in range(8)]
        self.num_maps = 0
        self.map_kinds = [0] * 8
        self.maps = [None] * 8
        self.has_glsl = False
        self.glsl_name = ""
        self.custom = False
        self.parms = []  # [name, kind, components, registers]
        self.textures = []  # [name, kind, image, filter, repeat]


SHADER_PARM_KINDS = {}
for kind, names in enumerate([
        ["localLightOrigin", "lightOrigin"], ["localViewOrigin"],
        ["lightProjectS", "lightProjectionS", "lightProject_s"], ["lightProjectT", "lightProjectionT", "lightProject_t"],
        ["lightProjectQ", "lightProjectionQ", "lightProject_q"], ["lightFalloffS", "lightFalloff_s"],
        ["bumpMatrixS", "bumpMatrix_s"], ["bumpMatrixT", "bumpMatrix_t"], ["diffuseMatrixS", "diffuseMatrix_s"],
        ["diffuseMatrixT", "diffuseMatrix_t"], ["specularMatrixS", "specularMatrix_s"],
        ["specularMatrixT", "specularMatrix_t"], ["colorModulate"], ["colorAdd"], ["diffuseColor", "diffuse"],
        ["specularColor", "specular"], ["viewOrigin"], ["colorMatrix0"], ["colorMatrix1"], ["colorMatrix2"],
        ["projectionRow0", "projectionMatrix0"], ["projectionRow1", "projectionMatrix1"],
        ["projectionRow2", "projectionMatrix2"], ["projectionRow3", "projectionMatrix3"],
        ["modelRow0", "modelMatrix0"], ["modelRow1", "modelMatrix1"], ["modelRow2", "modelMatrix2"],
        ["gaussianSampleOffsets"], ["gaussianSampleOffsetsHorizontal"], ["gaussianSampleOffsetsVertical"],
        ["gaussianSampleWeights"], ["gaussianSampleWeights2"], ["postProcessInvTexSize"], ["postProcessTexSize"],
        ["postProcessSourceColorSpace"], ["postProcessSMAAQuality"], ["currentRenderViewportOrigin"],
        ["currentRenderViewportSize"], ["currentRenderTextureScale"]], start=1):
    for n in names:
        SHADER_PARM_KINDS[n.lower()] = kind
SOURCE_KINDS = {"lightfalloffimage": 1, "lightimage": 2, "ambientnormalmap": 3, "normalcubemap": 4,
                "speculartableimage": 5}
MAP_REPEATS = {"clamp": 2, "noclamp": 0, "zeroclamp": 4, "alphazeroclamp": 5, "mirroredrepeat": 1}


# The PBR block's maps in the record's order, then the height map, with their load usages.
(ALBEDO, NORMAL, ORM, METALLIC, ROUGHNESS, AO, EMISSIVE, LEGACY_BUMP, LEGACY_DIFFUSE, LEGACY_SPECULAR,
 LEGACY_EMISSIVE, HEIGHT) = range(12)
PBR_MAPS = {"albedomap": (ALBEDO, 16), "normalmap": (NORMAL, 3), "ormmap": (ORM, 17), "metallicmap": (METALLIC, 17),
            "roughnessmap": (ROUGHNESS, 17), "aomap": (AO, 17), "emissivemap": (EMISSIVE, 16),
            "legacybumpmap": (LEGACY_BUMP, 3), "legacydiffusemap": (LEGACY_DIFFUSE, 1),
            "legacyspecularmap": (LEGACY_SPECULAR, 0), "legacyemissivemap": (LEGACY_EMISSIVE, 16)}
PBR_UNSUPPORTED = {w.lower() for w in (
    "videoMap soundMap mirrorRenderMap remoteRenderMap reflectionRenderMap refractionRenderMap xrayRenderMap "
    "cameraCubeMap cubeMap program vertexProgram fragmentProgram fp20Program glslProgram vertexParm fragmentParm "
    "fragmentMap shaderParm shaderTexture customLighting blend map screen screen2 glassWarp texGen if alphaTest "
    "alphaFunc scroll translate centerScale shear rotate vertexColor inverseVertexColor color colored red green blue "
    "alpha rgb rgba maskRed maskGreen maskBlue maskAlpha maskColor maskDepth privatePolygonOffset polygonOffset "
    "ignoreAlphaTest").split()}
MUTABLE_PREFIXES = ("_cinematic", "_scratch", "_accum", "_reflectionrender", "_refractionrender", "_mirrorrender",
                    "_currentrender", "_originalcurrentrender", "_currentdepth", "_forwardrenderresolved",
                    "_postprocessalbedo", "_scenepreservedepth", "_hdrscene", "_ssao", "_cel", "_motionvector",
                    "_bloom", "_hdrlum", "_underwaterdepth", "_shadowmap", "_pointshadowmap", "_translucentshadowmap",
                    "_pointtranslucentshadowmap")
PROBE_NUMBER = re.compile(r"^[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$")


def pbr_unsupported(word):
    low = word.lower()
    return low in PBR_UNSUPPORTED or low.startswith(MUTABLE_PREFIXES)


class PbrMap:
    def __init__(self, repeat, intrinsic=None):
        self.filter, self.repeat, self.downsize = 2, repeat, True
        self.nomips = self.hq = self.force = False
        self.image = None if intrinsic is None else (intrinsic, 2, repeat, 2, 0, True, 0)

    def copy(self):
        other = PbrMap(self.repeat)
        other.__dict__.update(self.__dict__)
        return other

    def same_sampling(self, other):
        return (self.filter, self.repeat, self.nomips) == (other.filter, other.repeat, other.nomips)

    def text(self):
        return "%s|%d|%d|%d|%d|%d|%d" % (image_text(self.image), self.filter, self.repeat, int(self.downsize),
                                         int(self.nomips), int(self.hq), int(self.force))


class Pbr:
    def __init__(self):
        self.has = False
        self.workflow = 0
        self.normal_format = -1
        self.maps = [None] * 12
        self.regs = {}
        self.auto = True
        self.authored = self.legacy = self.generated = self.approximate = self.missing = False
        self.orm_packed = self.height_packed = self.height_white = False


class Probe:
    def __init__(self):
        self.present = False
        self.cube = None
        self.kind = 0
        self.tint = [1.0, 1.0, 1.0]
        self.intensity = 1.0
        self.blend = 0.25
        self.priority = 0
        self.box = False


def pbr_dump(m):
    """The PBR and probe records, the stages and the warnings, the way the C++ test prints them."""
    p = m.pbr

    def reg(r):
        if r is None:
            return "-"
        return "v" if m.temporary[r] else bits(m.values[r])

    regs = [reg(p.regs.get(k)) for k in ("metallic", "roughness", "ao", "normalscale")]
    regs += [reg(r) for r in p.regs.get("emissive", [None] * 3)]
    regs += [reg(p.regs.get(k)) for k in ("heightscale", "heightreference")]
    maps = ",".join(x.text() if x is not None else "-" for x in p.maps)
    flags = "".join(str(int(f)) for f in (p.auto, p.authored, p.legacy, p.generated, p.approximate, p.missing,
                                           p.orm_packed, p.height_packed, p.height_white))
    r = m.probe
    probe = "%d:%s:%d:%s:%s:%s:%d:%d" % (int(r.present), r.cube or "null", r.kind, ",".join(bits(v) for v in r.tint),
                                        bits(r.intensity), bits(r.blend), r.priority, int(r.box))
    # The model keeps no image for "_default"; the C++ stage holds the default image.
    stages = "".join("[L%d dsb=%x img=%s]" % (s.lighting, s.dsb, image_text(s.image) if s.image else "_default")
                     for s in m.stages)
    return "pbr=%d wf=%d nf=%d maps=%s regs=%s flags=%s probe=%s stages=%s" % (
        int(p.has), p.workflow, p.normal_format, maps, ",".join(regs), flags, probe, stages)


class Material:
    def __init__(self, name):
        self.name = name
        self.reset()

    def reset(self):
        self.flags = 0
        self.sort = f32(-1)
        self.coverage = UNSET
        self.cull = 0
        self.contents = 1
        self.surface = 0
        self.deform = 0
        self.deform_registers = [0, 0, 0, 0]
        self.deform_table = ""
        self.decal_stay = 10000
        self.decal_fade = f32(0.1)
        self.polygon_offset = f32(0)
        self.spectrum = 0
        self.allow_overlays = True
        self.force_overlays = False
        self.near = f32(262144)
        self.far = f32(262144)
        self.back_sides = False
        self.has_subview = False
        self.ambient_stages = 0
        self.editor_alpha = f32(1)
        self.texgen_registers = [0, 0, 0]
        self.temporary = [True] * 22
        self.values = [f32(0)] * 22
        self.ops = []
        self.stages = []
        self.all_constant = True
        self.depth = 0
        self.warnings = []
        self.pbr = Pbr()
        self.probe = Probe()

    # Registers and ops.
    def constant(self, value):
        value = f32(value)
        for i in range(22, len(self.values)):
            if not self.temporary[i] and self.values[i] == value:
                return i
        if len(self.values) == 4096:
            self.flags |= DEFAULTED
            return 0
        self.temporary.append(False)
        self.values.append(value)
        return len(self.values) - 1

    def temporary_register(self):
        if len(self.values) == 4096:
            self.flags |= DEFAULTED
            return 0
        self.temporary.append(True)
        self.values.append(f32(0))
        return len(self.values) - 1

    def emit(self, a, b, op):
        if op in (ADD, MUL):
            ac, bc = not self.temporary[a], not self.temporary[b]
            av, bv = self.values[a], self.values[b]
            if op == ADD:
                if ac and av == 0:
                    return b
                if ac and bc:
                    return a if bv == 0 else self.constant(av + bv)
                if bc and bv == 0:
                    return a
            else:
                if ac and av == 1:
                    return b
                if ac and av == 0:
                    return a
                if bc and bv == 1:
                    return a
                if bc and bv == 0:
                    return b
                if ac and bc:
                    return self.constant(bv * av)
        if len(self.ops) == 4096:
            self.flags |= DEFAULTED
            return self.temporary_register()
        self.ops.append([op, a, b, 0])
        index = len(self.ops) - 1
        self.ops[index][3] = self.temporary_register()
        return self.ops[index][3]

    def term(self, src):
        if self.depth >= 256:
            self.flags |= DEFAULTED
            return 0
        t = src.read()
        if t is None:
            self.flags |= DEFAULTED
            return 0
        if t.text == "(":
            self.depth += 1
            inner = self.expression(src)
            self.depth -= 1
            if not src.expect(")"):
                self.flags |= DEFAULTED
            return inner
        if t.lower in PREDEFINED:
            self.all_constant = False
            return PREDEFINED[t.lower]
        if t.lower in ("fragmentprograms", "ismultiplayer"):
            return self.constant(0)
        if t.lower == "glslprograms":
            self.all_constant = False
            return self.emit(0, 0, GLSL)
        if t.lower == "sound":
            self.all_constant = False
            return self.emit(0, 0, SOUND)
        if t.text == "-":
            n = src.read()
            if n is not None and n.number:
                return self.constant(-n.value())
            self.flags |= DEFAULTED
            return 0
        if t.number:
            return self.constant(t.value())
        if t.lower not in TABLES:
            self.flags |= DEFAULTED
            return 0
        if not src.expect("["):
            self.flags |= DEFAULTED
        self.depth += 1
        inner = self.expression(src)
        self.depth -= 1
        if not src.expect("]"):
            self.flags |= DEFAULTED
        return self.emit(TABLES[t.lower][0], inner, TABLE)

    def priority(self, src, p):
        if p == 0:
            return self.term(src)
        if self.depth >= 256:
            self.flags |= DEFAULTED
            return 0
        a = self.priority(src, p - 1)
        if self.flags & DEFAULTED:
            return 0
        t = src.read()
        if t is None:
            return a
        if t.text in PRIORITIES[p]:
            self.depth += 1
            b = self.priority(src, p)
            result = self.emit(a, b, PRIORITIES[p][t.text])
            self.depth -= 1
            return result
        src.unread()
        return a

    def expression(self, src):
        return self.priority(src, 4)

    # Stages.
    def multiply(self, stage, m):
        if not stage.has_matrix:
            stage.has_matrix = True
            stage.matrix = [list(m[0]), list(m[1])]
            return
        old = stage.matrix
        new = [[0, 0, 0], [0, 0, 0]]
        for i in range(2):
            for j in range(2):
                first = self.emit(old[i][0], m[0][j], MUL)
                second = self.emit(old[i][1], m[1][j], MUL)
                new[i][j] = self.emit(first, second, ADD)
            first = self.emit(old[i][0], m[0][2], MUL)
            second = self.emit(old[i][1], m[1][2], MUL)
            new[i][2] = self.emit(self.emit(first, second, ADD), old[i][2], ADD)
        stage.matrix = new

    def match(self, src, text):
        if not src.expect(text):
            self.flags |= DEFAULTED

    def parse_blend(self, src, s):
        t = src.read()
        if t is None:
            self.flags |= DEFAULTED
            return
        simple = {"blend": 0x65, "add": 0x20, "filter": 0x3, "modulate": 0x3, "none": 0x21}
        lights = {"bumpmap": 1, "diffusemap": 2, "specularmap": 3}
        if t.lower in simple:
            s.dsb = simple[t.lower]
        elif t.lower in lights:
            s.lighting = lights[t.lower]
        else:
            src_bits = SRC_BLENDS.get(t.lower)
            if src_bits is None:
                self.flags |= DEFAULTED
                src_bits = 0
            self.match(src, ",")
            d = src.read()
            if d is None:
                self.flags |= DEFAULTED
                return
            dst_bits = DST_BLENDS.get(d.lower)
            if dst_bits is None:
                self.flags |= DEFAULTED
                dst_bits = 0x20
            s.dsb = src_bits | dst_bits

    # Program stages.
    def slot_index(self, src):
        t = src.read_on_line()
        if t is None or not t.number:
            return None
        index = int(float(t.text))
        return index if 0 <= index <= 7 else None

    def program_parm(self, src, parms, count):
        index = self.slot_index(src)
        if index is None:
            self.flags |= DEFAULTED
            return count
        count = max(count, index + 1)
        p = parms[index]
        p[0] = self.expression(src)
        t = src.read_on_line()
        if t is None or t.text != ",":
            p[1] = p[2] = p[3] = p[0]
            return count
        p[1] = self.expression(src)
        t = src.read_on_line()
        if t is None or t.text != ",":
            p[2] = self.constant(0)
            p[3] = self.constant(1)
            return count
        p[2] = self.expression(src)
        t = src.read_on_line()
        if t is None or t.text != ",":
            p[3] = self.constant(1)
            return count
        p[3] = self.expression(src)
        return count

    def map_options(self, src, texture, usage=2):
        """Options on the line, then the source token (None when the line ends first)."""
        o = {"filter": 2, "repeat": 0, "usage": usage, "downsize": True, "cube": 0, "flags": 0, "f": False, "r": False}
        while True:
            t = src.read_on_line()
            if t is None:
                return o, None
            k = t.lower
            if k in ("cubemap", "cameracubemap"):
                o["cube"] = 1 if k == "cubemap" else 2
            elif texture and k in ("volumemap", "arraymap"):
                o["cube"] = 3 if k == "volumemap" else 4
            elif k in ("nearest", "linear"):
                o["filter"], o["f"] = (1 if k == "nearest" else 0), True
            elif k in MAP_REPEATS:
                o["repeat"], o["r"] = MAP_REPEATS[k], True
            elif not texture and k == "dsdt":
                o["usage"] = 3
            elif k in ("forcehighquality", "uncompressed", "highquality"):
                o["usage"] = 15
            elif k == "nopicmip":
                o["downsize"] = False
            elif k == "nomips":
                pass
            else:
                return o, t

    @staticmethod
    def map_image(t, o):
        # The registry clamps cube maps whatever repeat was asked.
        repeat = 2 if o["cube"] in (1, 2) else o["repeat"]
        return (t.text, o["filter"], repeat, o["usage"], o["cube"], o["downsize"], o["flags"])

    def program_keyword(self, src, k, prog):
        if k in ("program", "vertexprogram", "fragmentprogram", "fp20program", "megatexture"):
            src.read_on_line()
        elif k in ("vertexparm", "fragmentparm"):
            if k == "vertexparm":
                prog.num_vertex = self.program_parm(src, prog.vertex, prog.num_vertex)
            else:
                prog.num_fragment = self.program_parm(src, prog.fragment, prog.num_fragment)
        elif k == "fragmentmap":
            unit = self.slot_index(src)
            if unit is None:
                self.flags |= DEFAULTED
                return True
            prog.num_maps = max(prog.num_maps, unit + 1)
            o, t = self.map_options(src, False, 3 if unit == 1 else 2)
            if t is None:
                self.flags |= DEFAULTED
                return True
            kind = SOURCE_KINDS.get(t.lower, 0)
            prog.map_kinds[unit] = kind
            prog.maps[unit] = self.map_image(t, o) if kind == 0 else None
        elif k == "glslprogram":
            t = src.read_on_line()
            if t is None or prog.has_glsl:
                self.flags |= DEFAULTED
                return True
            prog.has_glsl = True
            prog.glsl_name = t.text[:255]
        elif k == "shaderparm":
            if not prog.has_glsl or len(prog.parms) >= 32:
                self.flags |= DEFAULTED
                return True
            name = src.read_on_line()
            if name is None:
                self.flags |= DEFAULTED
                return True
            entry = [name.text[:31], 0, 0, [0, 0, 0, 0]]
            prog.parms.append(entry)
            value = src.read_on_line()
            if value is None:
                self.flags |= DEFAULTED
                return True
            if value.lower in SHADER_PARM_KINDS:
                entry[1] = SHADER_PARM_KINDS[value.lower]
                return True
            src.unread()
            read = 1
            entry[3][0] = self.expression(src)
            while read < 4:
                t = src.read_on_line()
                if t is None:
                    break
                if t.text != ",":
                    src.unread()
                    break
                entry[3][read] = self.expression(src)
                read += 1
            entry[2] = read
        elif k == "shadertexture":
            if not prog.has_glsl or len(prog.textures) >= 16:
                self.flags |= DEFAULTED
                return True
            name = src.read_on_line()
            if name is None:
                self.flags |= DEFAULTED
                return True
            entry = [name.text[:31], 0, None, 2, 0]
            prog.textures.append(entry)
            o, t = self.map_options(src, True)
            if t is None:
                self.flags |= DEFAULTED
                return True
            entry[1] = SOURCE_KINDS.get(t.lower, 0)
            entry[3], entry[4] = o["filter"], o["repeat"]
            if entry[1] == 0:
                entry[2] = self.map_image(t, o)
                # What was not given comes from the image.
                entry[3] = o["filter"] if o["f"] else entry[2][1]
                entry[4] = o["repeat"] if o["r"] else entry[2][2]
        elif k == "customlighting":
            prog.custom = True
        else:
            return False
        return True

    def parse_stage(self, src, default_repeat):
        if len(self.stages) >= 256:
            self.flags |= DEFAULTED
            return
        s = Stage()
        s.first_register = len(self.values)
        s.first_op = len(self.ops)
        s.condition = self.constant(1)
        s.alpha_register = self.constant(0.5)
        s.colors = [self.constant(1)] * 4
        image, filt, repeat, usage, cube, downsize, iflags = "", 2, default_repeat, 2, 0, True, 0
        if self.name.startswith("lights/"):
            usage = 5
        if self.flags & DEFAULTED:
            return
        prog = Program()
        while True:
            if self.flags & DEFAULTED:
                return
            t = src.read()
            if t is None:
                self.flags |= DEFAULTED
                return
            if t.text == "}":
                break
            k = t.lower
            two = None
            if k == "if":
                s.condition = self.expression(src)
            elif k == "blend":
                self.parse_blend(src, s)
            elif k == "map":
                image = src.read().text
            elif k in ("mirrorrendermap", "remoterendermap"):
                s.dynamic = 3 if k == "mirrorrendermap" else 7
                s.width = src.parse_int()
                s.height = src.parse_int()
                if k == "mirrorrendermap":
                    s.texgen = 6
            elif k == "screen":
                s.texgen = 6
            elif k == "ignorealphatest":
                s.ignore_alpha_test = True
            elif k in ("nearest", "linear"):
                filt = 1 if k == "nearest" else 0
            elif k in ("clamp", "noclamp", "zeroclamp", "alphazeroclamp", "mirroredrepeat"):
                repeat = {"clamp": 2, "noclamp": 0, "zeroclamp": 4, "alphazeroclamp": 5, "mirroredrepeat": 1}[k]
            elif k in ("highquality", "forcehighquality"):
                usage = 15
            elif k == "nopicmip":
                downsize = False
            elif k == "nomips":
                pass
            elif k in ("vertexcolor", "inversevertexcolor"):
                s.vertex_color = 1 if k == "vertexcolor" else 2
            elif k == "privatepolygonoffset":
                if src.read_on_line() is not None:
                    src.unread()
                    s.private_offset = src.parse_float()
                else:
                    s.private_offset = f32(1)
            elif k == "texgen":
                g = src.read()
                s.texgen = {"normal": 1, "reflect": 2, "skybox": 3}.get(g.lower, 0)
                if g.lower == "wobblesky":
                    s.texgen = 4
                    self.texgen_registers = [self.expression(src) for _ in range(3)]
                elif s.texgen == 0:
                    self.flags |= DEFAULTED
            elif k in ("scroll", "translate", "scale", "centerscale", "shear"):
                a = self.expression(src)
                self.match(src, ",")
                b = self.expression(src)
                # Only the constants a matrix holds are made, in the order it names them.
                if k in ("scroll", "translate"):
                    one, zero = self.constant(1), self.constant(0)
                    two = [[one, zero, a], [zero, one, b]]
                elif k == "scale":
                    zero = self.constant(0)
                    two = [[a, zero, zero], [zero, b, zero]]
                elif k == "centerscale":
                    zero, half = self.constant(0), self.constant(0.5)
                    sa = self.emit(half, self.emit(half, a, MUL), SUB)
                    sb = self.emit(half, self.emit(half, b, MUL), SUB)
                    two = [[a, zero, sa], [zero, b, sb]]
                else:
                    one, minus_half = self.constant(1), self.constant(-0.5)
                    sa = self.emit(minus_half, a, MUL)
                    sb = self.emit(minus_half, b, MUL)
                    two = [[one, a, sa], [b, one, sb]]
            elif k == "rotate":
                a = self.expression(src)
                sin = self.emit(TABLES["sintable"][0], a, TABLE)
                cos = self.emit(TABLES["costable"][0], a, TABLE)
                zero, half, minus_half = self.constant(0), self.constant(0.5), self.constant(-0.5)
                m01 = self.emit(zero, sin, SUB)
                s0 = self.emit(minus_half, cos, MUL)
                s1 = self.emit(half, sin, MUL)
                m02 = self.emit(self.emit(s0, s1, ADD), half, ADD)
                t0 = self.emit(minus_half, sin, MUL)
                t1 = self.emit(minus_half, cos, MUL)
                m12 = self.emit(self.emit(t0, t1, ADD), half, ADD)
                two = [[cos, m01, m02], [sin, cos, m12]]
            elif k in ("maskred", "maskalpha", "maskcolor", "maskdepth"):
                s.dsb |= {"maskred": 0x200, "maskalpha": 0x1000, "maskcolor": 0xe00, "maskdepth": 0x100}[k]
            elif k == "alphatest":
                s.has_alpha_test = True
                s.alpha_register = self.expression(src)
                if not s.alpha_func_set:
                    s.alpha_func = 0x204
                self.coverage = PERFORATED
            elif k == "alphafunc":
                s.has_alpha_test = s.alpha_func_set = True
                s.alpha_func = 0x204
                f = src.read_on_line()
                if f is not None:
                    s.alpha_func = {"less": 0x201, "equal": 0x202}.get(f.lower, 0x204)
                self.coverage = PERFORATED
            elif k == "colored":
                s.colors = [1, 2, 3, 4]
                self.all_constant = False
            elif k == "color":
                c = [self.expression(src)]
                for _ in range(3):
                    self.match(src, ",")
                    c.append(self.expression(src))
                s.colors = c
            elif k in ("red", "green", "blue", "alpha"):
                s.colors[["red", "green", "blue", "alpha"].index(k)] = self.expression(src)
            elif k == "rgb":
                r = self.expression(src)
                s.colors = [r, r, r, s.colors[3]]
            elif k == "rgba":
                s.colors = [self.expression(src)] * 4
            elif not self.program_keyword(src, k, prog):
                self.flags |= DEFAULTED
            if two is not None:
                self.multiply(s, two)
        if prog.has_glsl:
            s.prog = prog
        s.register_count = len(self.values) - s.first_register
        s.op_count = len(self.ops) - s.first_op
        self.stages.append(s)
        if usage == 2 and image and s.lighting != 0:
            usage = {1: 3, 2: 1, 3: 0}[s.lighting]
        elif image and s.lighting == 0 and (s.dsb & 0xff) in (0x03, 0x31) and self.flags & POLYGON_OFFSET \
                and usage in (2, 15):
            iflags |= 2
        if image == "_default":
            s.image = None
        elif image:
            s.image = (image, filt, repeat, usage, cube, downsize, iflags)

    def parse_stage_text(self, text, repeat):
        self.parse_stage(Lexer(text), repeat)

    def sort_stages(self):
        st = self.stages
        start = 0
        while start < len(st):
            end = len(st)
            if st[start].lighting == 1:
                end = start + 1
                while end < len(st) and st[end].lighting != 1:
                    end += 1
            swapped = True
            while swapped:
                swapped = False
                for i in range(start, end - 1):
                    if st[i].lighting > st[i + 1].lighting:
                        st[i], st[i + 1] = st[i + 1], st[i]
                        swapped = True
            start = end

    def parse_material(self, src):
        repeat = 0
        while True:
            t = src.read()
            if t is None:
                self.flags |= DEFAULTED
                return
            if t.text == "}":
                break
            k = t.lower
            if k in SURFACE_PARMS:
                clear, surface, contents = SURFACE_PARMS[k]
                if surface & 0xF:
                    self.surface &= ~0xF
                self.surface |= surface
                self.contents |= contents
                if clear:
                    self.contents &= ~1
            elif k == "polygonoffset":
                self.flags |= POLYGON_OFFSET
                n = src.read_on_line()
                self.polygon_offset = (n.value() if n.number else f32(0)) if n is not None else f32(1)
            elif k == "noshadows":
                self.flags |= NO_SHADOWS | EXPLICIT_NO_SHADOWS
            elif k == "needcurrentrender":
                self.flags |= NEEDS_CURRENT_RENDER
            elif k in ("portaldistancenear", "portaldistancefar"):
                v = src.parse_float()
                if k == "portaldistancenear":
                    self.near = v
                else:
                    self.far = v
            elif k == "nooverlays":
                self.allow_overlays = False
            elif k == "forceoverlays":
                self.force_overlays = True
            elif k == "translucent":
                self.coverage = TRANSLUCENT
            elif k in ("zeroclamp", "clamp", "alphazeroclamp", "mirroredrepeat"):
                repeat = {"zeroclamp": 4, "clamp": 2, "alphazeroclamp": 4, "mirroredrepeat": 1}[k]
            elif k == "forceopaque":
                self.coverage = OPAQUE
            elif k in ("twosided", "backsided"):
                self.cull = 2 if k == "twosided" else 1
                self.flags |= NO_SHADOWS
            elif k == "mirror":
                self.sort = f32(-4)
                self.coverage = OPAQUE
            elif k == "sort":
                n = src.read_on_line()
                if n is None:
                    self.flags |= DEFAULTED
                else:
                    self.sort = f32(SORTS[n.lower]) if n.lower in SORTS else (n.value() if n.number else f32(0))
            elif k == "spectrum":
                n = src.read_on_line()
                if n is not None:
                    self.spectrum = int(n.text) if n.number and "." not in n.text else 0
            elif k == "deform":
                d = src.read()
                if d is None:
                    pass
                elif d.lower in ("sprite", "tube"):
                    self.deform = 1 if d.lower == "sprite" else 3
                    self.cull = 2
                    self.flags |= NO_SHADOWS
                elif d.lower in ("expand", "move"):
                    self.deform = 5 if d.lower == "expand" else 6
                    self.deform_registers[0] = self.expression(src)
                elif d.lower == "turbulent":
                    self.deform = 10
                    self.deform_table = src.read().lower
                    self.deform_registers[:3] = [self.expression(src) for _ in range(3)]
                else:
                    self.flags |= DEFAULTED
            elif k == "decalinfo":
                stay = f32(src.parse_float() * f32(1000))
                self.decal_stay = int(stay)
                n = src.read()
                if n is not None:
                    if n.text == ",":
                        self.decal_fade = src.parse_float()
                    else:
                        src.unread()
            elif k in ("diffusemap", "specularmap", "bumpmap"):
                name = src.read().text
                self.parse_stage_text("blend %s\nmap %s\n}\n" % (k, name), repeat)
            elif k == "decal_macro":
                self.surface |= 0x4000
                self.contents &= ~1
                self.polygon_offset = f32(1)
                self.sort = f32(2)
                self.flags |= POLYGON_OFFSET | NO_SHADOWS | EXPLICIT_NO_SHADOWS
            elif k in ("pbr", "physicallybased"):
                self.parse_pbr(src, repeat)
            elif k == "velmorspecularprobe":
                self.parse_probe(src)
            elif t.text == "{":
                self.parse_stage(src, repeat)
            else:
                self.flags |= DEFAULTED
                return
            if self.flags & DEFAULTED:
                return
        self.add_pbr_fallback(repeat)
        if self.flags & DEFAULTED:
            return
        kinds = [s.lighting for s in self.stages]
        if (1 in kinds or 2 in kinds or 3 in kinds) and len(self.stages) < 256:
            if 1 not in kinds:
                self.parse_stage_text("blend bumpmap\nmap _flat\n}\n", 0)
            reflect = any(s.texgen == 2 for s in self.stages)
            if 2 not in kinds and 3 not in kinds and not reflect:
                self.parse_stage_text("blend diffusemap\nmap _white\n}\n", 0)
        if self.pbr.has:
            kinds = [s.lighting for s in self.stages]
            self.pbr.missing = not (1 in kinds and 2 in kinds)
            if self.pbr.missing:
                self.warnings.append("PBR material '%s' has no usable classic bump+diffuse fallback" % self.name)
        self.sort_stages()
        if self.cull == 2:
            for s in self.stages:
                if s.lighting != 0 or s.texgen != 0:
                    self.cull = 0
                    self.back_sides = True
                    break

    # The physically based block.
    def pbr_fail(self, message=None):
        if message is not None:
            self.warnings.append(message)
        self.flags |= DEFAULTED
        return False

    def parse_pbr_image(self, src, slot, usage, repeat):
        name = self.name
        p = self.pbr
        if p.maps[slot] is not None:
            return self.pbr_fail("duplicate PBR image semantic in material '%s'" % name)
        m = PbrMap(repeat)
        while True:
            t = src.read_on_line()
            if t is None:
                return self.pbr_fail("PBR image semantic expects an image program in material '%s'" % name)
            k = t.lower
            if k in ("nearest", "linear"):
                m.filter = 1 if k == "nearest" else 0
            elif k in MAP_REPEATS:
                m.repeat = MAP_REPEATS[k]
            elif k == "nopicmip":
                m.downsize = False
            elif k == "nomips":
                m.nomips = True
            elif k == "forcehighquality":
                m.hq = m.force = True
            elif k in ("uncompressed", "highquality"):
                m.hq = True
            else:
                break
        if pbr_unsupported(t.text):
            return self.pbr_fail("dynamic or cube image token '%s' is not supported in the PBR block for '%s'"
                                 % (t.text, name))
        # The program's own words: a nested dynamic image is refused as well.
        src.unread()
        words = []
        while True:
            w = src.read_on_line() if words else src.read()
            if w is None:
                break
            words.append(w.text)
        for word in re.split(r"[\s(),]+", " ".join(words)):
            if word and pbr_unsupported(word):
                return self.pbr_fail("dynamic or cube image token '%s' is not supported in the PBR block for '%s'"
                                     % (word, name))
        m.image = (words[0], m.filter, m.repeat, usage, 0, m.downsize, 0)
        p.maps[slot] = m
        return True

    def parse_pbr(self, src, repeat):
        name = self.name
        p = self.pbr
        if p.has:
            return self.pbr_fail("multiple PBR blocks in material '%s'" % name)
        if not src.expect("{"):
            return self.pbr_fail()
        p.has = True
        p.regs["metallic"] = self.constant(0)
        p.regs["roughness"] = self.constant(0.5)
        p.regs["ao"] = self.constant(1)
        p.regs["normalscale"] = self.constant(1)
        p.regs["emissive"] = [self.constant(0)] * 3
        terminated = False
        while True:
            t = src.read()
            if t is None:
                break
            if t.text == "}":
                terminated = True
                break
            k = t.lower
            if k in PBR_MAPS:
                slot, usage = PBR_MAPS[k]
                if not self.parse_pbr_image(src, slot, usage, repeat):
                    return False
            elif k in ("metallic", "roughness", "ao", "normalscale", "heightscale", "heightreference"):
                p.regs[k] = self.expression(src)
                if self.flags & DEFAULTED:
                    return False
            elif k == "workflow":
                v = src.read_on_line()
                if v is None:
                    return self.pbr_fail("PBR workflow expects a value in material '%s'" % name)
                if v.lower not in ("metallicroughness", "specularglossiness"):
                    return self.pbr_fail("unknown PBR workflow '%s' in material '%s'" % (v.text, name))
                p.workflow = 1 if v.lower == "metallicroughness" else 2
            elif k == "normalformat":
                v = src.read_on_line()
                if v is None:
                    return self.pbr_fail("PBR normalFormat expects a value in material '%s'" % name)
                formats = ["tharn4agb", "tangentrg", "tangentxyz"]
                if v.lower not in formats:
                    return self.pbr_fail("unknown PBR normalFormat '%s' in material '%s'" % (v.text, name))
                p.normal_format = formats.index(v.lower)
            elif k == "heightmap":
                if p.maps[HEIGHT] is not None:
                    return self.pbr_fail("PBR heightMap is duplicated in material '%s'" % name)
                if not self.parse_pbr_image(src, HEIGHT, 17, repeat):
                    return False
            elif k == "emissivecolor":
                regs = []
                for i in range(3):
                    regs.append(self.expression(src))
                    if self.flags & DEFAULTED:
                        return False
                    if i < 2:
                        c = src.read()
                        if c is not None and c.text != ",":
                            src.unread()
                p.regs["emissive"] = regs
            elif k == "autolegacyfallback":
                v = src.read_on_line()
                if v is None or v.text not in ("0", "1"):
                    return self.pbr_fail("PBR autoLegacyFallback expects 0 or 1 in material '%s'" % name)
                p.auto = v.text == "1"
            else:
                return self.pbr_fail("unknown PBR parameter '%s' in material '%s'" % (t.text, name))
        maps = p.maps
        if not terminated:
            return self.pbr_fail("unterminated PBR block in material '%s'" % name)
        if p.workflow == 0:
            return self.pbr_fail("PBR material '%s' has no workflow" % name)
        if maps[ALBEDO] is None:
            return self.pbr_fail("PBR material '%s' has no albedoMap" % name)
        normal = maps[NORMAL]
        if normal is not None and p.normal_format < 0:
            return self.pbr_fail("PBR normalMap in '%s' requires normalFormat" % name)
        if normal is not None and p.normal_format != 0:
            normal.image = (normal.image[0], normal.filter, normal.repeat, 17, 0, normal.downsize, 0)
        separate = [maps[AO], maps[ROUGHNESS], maps[METALLIC]]
        if maps[ORM] is not None and any(x is not None for x in separate):
            return self.pbr_fail("PBR material '%s' cannot combine ormMap with separate metallic/roughness/AO maps"
                                 % name)
        if maps[ORM] is None and any(x is not None for x in separate):
            text = "packORM( " + ", ".join(x.image[0] if x is not None else "_white" for x in separate) + " )"
            present = [x for x in separate if x is not None]
            first = present[0]
            if any(not first.same_sampling(x) for x in present[1:]):
                self.warnings.append("PBR material '%s' packs separate material-data maps with differing sampling; "
                                     "the first map's sampling serves all three" % name)
            if len(text) <= 255:
                orm = first.copy()
                orm.image = (text, first.filter, first.repeat, 17, 0, first.downsize, 0)
                maps[ORM] = orm
                maps[AO] = maps[ROUGHNESS] = maps[METALLIC] = None
                p.orm_packed = True
            else:
                self.warnings.append("PBR material '%s' could not pack its separate material-data maps into one ORM "
                                     "image (image names too long); Vulkan ambient lights use its scalar roughness"
                                     % name)
        height = maps[HEIGHT]
        if height is None:
            if "heightscale" in p.regs or "heightreference" in p.regs:
                self.warnings.append("PBR material '%s' sets heightScale or heightReference without a heightMap"
                                     % name)
        else:
            if "heightscale" not in p.regs:
                p.regs["heightscale"] = self.constant(0.04)
            if "heightreference" not in p.regs:
                p.regs["heightreference"] = self.constant(1)
            orm = maps[ORM]
            text = "packORMH( %s, %s )" % (orm.image[0] if orm is not None else "_white", height.image[0])
            if any(maps[i] is not None for i in (AO, ROUGHNESS, METALLIC)):
                self.warnings.append("PBR material '%s' has a heightMap but its separate material-data maps could "
                                     "not be packed; it draws without parallax" % name)
            elif len(text) > 255:
                self.warnings.append("PBR material '%s' has a heightMap but the packed image name is too long; it "
                                     "draws without parallax" % name)
            else:
                sampling = orm if orm is not None else height
                if orm is not None and not orm.same_sampling(height):
                    self.warnings.append("PBR material '%s' packs its heightMap with differing sampling; the ORM "
                                         "map's sampling serves both" % name)
                packed = sampling.copy()
                packed.image = (text, sampling.filter, sampling.repeat, 17, 0, sampling.downsize, 0)
                maps[ORM] = packed
                p.height_packed = True
                p.height_white = orm is None
        p.legacy = any(maps[i] is not None for i in (LEGACY_BUMP, LEGACY_DIFFUSE, LEGACY_SPECULAR, LEGACY_EMISSIVE))
        return True

    def add_pbr_stage(self, m, blend, repeat):
        if len(self.stages) >= 256:
            self.flags |= DEFAULTED
            return False
        text = "blend %s\n" % blend
        text += {0: "linear\n", 1: "nearest\n"}.get(m.filter, "")
        if m.repeat != repeat:
            text += {0: "noclamp\n", 1: "mirroredrepeat\n", 2: "clamp\n", 4: "zeroclamp\n",
                     5: "alphazeroclamp\n"}.get(m.repeat, "")
        text += "" if m.downsize else "nopicmip\n"
        text += "nomips\n" if m.nomips else ""
        text += "forceHighQuality\n" if m.force else ("highquality\n" if m.hq else "")
        text += "map %s\n}\n" % m.image[0]
        self.parse_stage_text(text, repeat)
        return not self.flags & DEFAULTED

    def add_pbr_fallback(self, repeat):
        p = self.pbr
        if not p.has:
            return
        kinds = [s.lighting for s in self.stages]
        have = {k: k in kinds for k in range(4)}
        p.authored = have[1] and have[2]
        maps = p.maps
        for slot, kind, blend in ((LEGACY_BUMP, 1, "bumpmap"), (LEGACY_DIFFUSE, 2, "diffusemap"),
                                  (LEGACY_SPECULAR, 3, "specularmap"), (LEGACY_EMISSIVE, 0, "add")):
            if not have[kind] and maps[slot] is not None:
                if not self.add_pbr_stage(maps[slot], blend, repeat):
                    return
                have[kind] = True
                p.generated = True
        if (not have[1] or not have[2]) and p.auto:
            wanted = []
            if not have[1]:
                own = maps[NORMAL] is not None and p.normal_format == 0
                wanted.append((maps[NORMAL] if own else PbrMap(repeat, "_flat"), "bumpmap"))
            if not have[2]:
                wanted.append((maps[ALBEDO] if maps[ALBEDO] is not None else PbrMap(repeat, "_white"), "diffusemap"))
            if not have[3]:
                wanted.append((PbrMap(repeat, "_black"), "specularmap"))
            if not have[0] and maps[EMISSIVE] is not None:
                wanted.append((maps[EMISSIVE], "add"))
            for m, blend in wanted:
                if not self.add_pbr_stage(m, blend, repeat):
                    return
                p.generated = p.approximate = True
        if p.approximate:
            self.warnings.append("PBR material '%s' uses an approximate generated classic fallback" % self.name)

    # The specular-probe block.
    def probe_numbers(self, src, keyword, count):
        values = []
        for _ in range(count):
            t = src.read_on_line()
            if t is None or not PROBE_NUMBER.match(t.text):
                self.warnings.append("velMorSpecularProbe %s expects %d numeric value%s in material '%s'"
                                     % (keyword, count, "" if count == 1 else "s", self.name))
                return None
            with np.errstate(over="ignore"):
                v = float(np.float32(float(t.text)))
            if not np.isfinite(v):
                self.warnings.append("velMorSpecularProbe %s is not finite in material '%s'" % (keyword, self.name))
                return None
            values.append(v)
        t = src.read_on_line()
        if t is not None:
            self.warnings.append("velMorSpecularProbe %s has an unexpected value '%s' in material '%s'"
                                 % (keyword, t.text, self.name))
            return None
        return values

    def parse_probe(self, src):
        name = self.name
        if self.probe.present:
            self.probe = Probe()
            return self.pbr_fail("multiple velMorSpecularProbe blocks in material '%s'" % name)
        if not src.expect("{"):
            return self.pbr_fail()
        r = Probe()
        seen = set()
        terminated = False
        while True:
            t = src.read()
            if t is None:
                break
            if t.text == "}":
                terminated = True
                break
            k = t.lower
            if k in ("cubemap", "cameracubemap"):
                if r.cube is not None:
                    return self.pbr_fail("velMorSpecularProbe in material '%s' has multiple cube maps" % name)
                image = src.read_on_line()
                if image is None or image.number or image.punct or src.read_on_line() is not None:
                    return self.pbr_fail("velMorSpecularProbe %s expects one static image name in material '%s'"
                                         % (t.text, name))
                if pbr_unsupported(image.text):
                    return self.pbr_fail("mutable or dynamic probe image '%s' is not supported in material '%s'"
                                         % (image.text, name))
                if image.lower not in ("normalcubemap", "_normalcubemap"):
                    return self.pbr_fail("probe cube image '%s' is unavailable or invalid in material '%s'"
                                         % (image.text, name))
                r.cube = "_normalCubeMap"
                r.kind = 1 if k == "cubemap" else 2
            elif k == "tint":
                values = None if k in seen else self.probe_numbers(src, "tint", 3)
                if values is None:
                    return self.pbr_fail("velMorSpecularProbe tint is duplicated or invalid in material '%s'" % name)
                if any(v < 0 or v > 64 for v in values):
                    return self.pbr_fail("velMorSpecularProbe tint must be in [0,64] in material '%s'" % name)
                r.tint = values
                seen.add(k)
            elif k in ("intensity", "blendfraction"):
                keyword = "intensity" if k == "intensity" else "blendFraction"
                top = 64.0 if k == "intensity" else 1.0
                values = None if k in seen else self.probe_numbers(src, keyword, 1)
                if values is None or not (values[0] > 0) or values[0] > top:
                    return self.pbr_fail("velMorSpecularProbe %s must be in (0,%s] in material '%s'"
                                         % (keyword, "64" if k == "intensity" else "1", name))
                if k == "intensity":
                    r.intensity = values[0]
                else:
                    r.blend = values[0]
                seen.add(k)
            elif k == "priority":
                v = None if k in seen else src.read_on_line()
                if v is None or not re.match(r"^[1-9][0-9]*$|^0$", v.text) or src.read_on_line() is not None:
                    return self.pbr_fail("velMorSpecularProbe priority expects one integer in material '%s'" % name)
                if int(v.text) > 255:
                    return self.pbr_fail("velMorSpecularProbe priority must be in [0,255] in material '%s'" % name)
                r.priority = int(v.text)
                seen.add(k)
            elif k == "boxparallax":
                if r.box:
                    return self.pbr_fail("velMorSpecularProbe boxParallax is duplicated in material '%s'" % name)
                r.box = True
            else:
                return self.pbr_fail("unknown velMorSpecularProbe parameter '%s' in material '%s'" % (t.text, name))
        if not terminated:
            return self.pbr_fail("unterminated velMorSpecularProbe block in material '%s'" % name)
        if r.cube is None:
            return self.pbr_fail("velMorSpecularProbe material '%s' has no cubeMap" % name)
        r.present = True
        self.probe = r
        return True

    def parse(self, text):
        self.reset()
        src = Lexer(text)
        while True:
            t = src.read()
            if t is None or t.text == "{":
                break
        self.parse_material(src)
        st = self.stages
        self.ambient_stages = sum(1 for s in st if s.lighting == 0 and not (s.prog is not None and s.prog.custom))
        self.has_subview = self.sort == -4 or any(s.dynamic != 0 for s in st)
        if self.coverage == UNSET:
            if not st:
                self.coverage = TRANSLUCENT
            elif any(s.lighting != 0 for s in st):
                self.coverage = OPAQUE
            else:
                src_bits, dst_bits = st[0].dsb & 0xf, st[0].dsb & 0xf0
                self.coverage = TRANSLUCENT if dst_bits != 0 or src_bits in (3, 4, 7, 8) else OPAQUE
        offset = self.flags & POLYGON_OFFSET
        if self.coverage == TRANSLUCENT:
            self.editor_alpha = f32(0.5)
            self.flags |= NO_SHADOWS
            if self.sort == -1:
                self.sort = f32(2 if offset else 4)
        else:
            self.contents |= 2
            self.editor_alpha = f32(1)
            if self.sort == -1:
                self.sort = f32(2 if offset else 0)
        if not self.flags & NEEDS_CURRENT_RENDER:
            if any(s.image is not None and s.image[0].lower().startswith(("_currentrender", "_currentdepth"))
                   for s in st) and self.sort != 1:
                self.sort = f32(100)
                self.coverage = TRANSLUCENT
        for s in st:
            if self.sort == 100:
                continue
            s.dsb |= 0x100 if self.coverage == TRANSLUCENT or s.ignore_alpha_test else 0x20100
        if self.force_overlays:
            self.allow_overlays = True
        elif not st or self.coverage != OPAQUE or self.surface & 0x100:
            self.allow_overlays = False
        return not self.flags & DEFAULTED


def bits(value):
    return "%08x" % (int(np.array([value], dtype=np.float32).view(np.uint32)[0]))


def image_text(image):
    if image is None:
        return "null"
    if image[0].startswith("_"):
        return image[0]
    return "%s:%d:%d:%d:%d:%d:%d" % (image[0], image[1], image[2], image[3], image[4], int(image[5]), image[6])


def dump(m):
    """The fields of a parsed material on one line, in the order the C++ test prints them."""
    out = ["f=%x" % m.flags, "s=" + bits(m.sort), "cov=%d" % m.coverage, "cull=%d" % m.cull,
           "back=%d" % int(m.back_sides), "c=%x" % m.contents, "sf=%x" % m.surface,
           "d=%d:%s:%s" % (m.deform, ",".join(str(r) for r in m.deform_registers), m.deform_table),
           "decal=%d:%s" % (m.decal_stay, bits(m.decal_fade)), "po=" + bits(m.polygon_offset),
           "sp=%d" % m.spectrum, "ov=%d" % int(m.allow_overlays), "pd=%s:%s" % (bits(m.near), bits(m.far)),
           "sub=%d" % int(m.has_subview), "amb=%d" % m.ambient_stages, "ea=" + bits(m.editor_alpha),
           "tg=%s" % ",".join(str(r) for r in m.texgen_registers)]
    for s in m.stages:
        out.append("[L%d dsb=%x tg=%d m=%d:%s col=%s at=%d:%x:%d if=%d vc=%d ia=%d ppo=%s dyn=%d:%d:%d img=%s "
                   "ops=%d+%d regs=%d+%d]" % (
                       s.lighting, s.dsb, s.texgen, int(s.has_matrix),
                       ",".join(str(r) for row in s.matrix for r in row) if s.has_matrix else "",
                       ",".join(str(r) for r in s.colors), int(s.has_alpha_test), s.alpha_func, s.alpha_register,
                       s.condition, s.vertex_color, int(s.ignore_alpha_test), bits(s.private_offset), s.dynamic,
                       s.width, s.height, image_text(s.image), s.first_op, s.op_count, s.first_register,
                       s.register_count))
        if s.prog is not None:
            out.append(program_text(s.prog))
    out.append("ops=" + ";".join("%d:%d:%d:%d" % tuple(op) for op in m.ops))
    out.append("regs=" + ",".join(bits(v) for v in m.values[22:]))
    return " ".join(out)


def program_text(p):
    """A program record the way the C++ test prints it."""
    regs = lambda rows, n: ";".join(",".join(str(r) for r in rows[i]) for i in range(n))
    maps = ";".join("%d:%s" % (p.map_kinds[i], image_text(p.maps[i]) if p.map_kinds[i] == 0 else "-")
                    for i in range(p.num_maps))
    parms = ";".join("%s:%d:%d:%s" % (e[0], e[1], e[2], ",".join(str(r) for r in e[3])) for e in p.parms)
    textures = ";".join("%s:%d:%s" % (e[0], e[1], "%s:%d:%d" % (image_text(e[2]), e[3], e[4]) if e[1] == 0 else
                                      ("-:%d:%d" % (e[3], e[4]) if e[1] in (1, 2) else "-"))
                        for e in p.textures)
    return "{prog vp=0:0 fp=0 v=%d:%s f=%d:%s m=%d:%s glsl=%d:%s:%d cl=%d sp=%d:%s st=%d:%s}" % (
        p.num_vertex, regs(p.vertex, p.num_vertex), p.num_fragment, regs(p.fragment, p.num_fragment), p.num_maps,
        maps, int(p.has_glsl), p.glsl_name, int(p.has_glsl), int(p.custom), len(p.parms), parms, len(p.textures),
        textures)


def table_lookup(values, index):
    """The table lookup of a table that neither clamps nor snaps, over an array of float32 indexes."""
    values = np.array([f32(v) for v in values] + [f32(values[0])], dtype=f32)
    domain = len(values) - 1
    index = np.where(np.isnan(index), f32(0), index).astype(f32)
    fdomain = f32(domain)
    scaled = (index * fdomain).astype(f32)
    # Below the domain, whole turns of it are added first.
    turns = np.ceil((-scaled / fdomain).astype(f32)).astype(f32)
    scaled = np.where(scaled < 0, (scaled + (fdomain * turns).astype(f32)).astype(f32), scaled)
    whole = np.floor(scaled).astype(f32)
    valid = (whole >= -2147483648.0) & (whole < 2147483648.0)
    i = np.where(valid, whole, 0).astype(np.int64)
    frac = np.where(valid, (scaled - i.astype(f32)).astype(f32), f32(0))
    i %= domain
    bad = frac < 0
    i = np.where(bad, 0, i)
    frac = np.where(bad, f32(0), frac).astype(f32)
    low = (values[i] * (f32(1) - frac).astype(f32)).astype(f32)
    high = (values[i + 1] * frac).astype(f32)
    return (low + high).astype(f32)


def to_int(v):
    """Truncation toward zero of float32 values, saturating; NaN gives 0."""
    d = np.where(np.isnan(v), 0.0, v.astype(np.float64))
    d = np.clip(d, -2147483648.0, 2147483647.0)
    return np.trunc(d).astype(np.int64)


def evaluate(m, time, parms, globals_):
    """The registers after the ops, for several inputs at once: time an array of N values, parms
    and globals_ lists of such arrays; each register becomes N float32 lanes, one per input."""
    lanes = len(time)
    r = np.empty((len(m.values), lanes), dtype=f32)
    r[:] = np.array(m.values, dtype=f32)[:, None]
    r[0] = time
    for i in range(12):
        r[1 + i] = parms[i]
    for i in range(8):
        r[13 + i] = globals_[i]
    r[21] = parms[5]
    by_index = {index: values for index, values in TABLES.values()}
    zero = np.zeros(lanes, dtype=f32)
    for op, a, b, c in m.ops:
        x, y = r[a] if op != TABLE else zero, r[b]
        if op == ADD:
            v = x + y
        elif op == SUB:
            v = x - y
        elif op == MUL:
            v = x * y
        elif op == DIV:
            v = x / y
        elif op == MOD:
            xi, yi = to_int(x), to_int(y)
            yi = np.where(yi == 0, 1, yi)
            q = np.abs(xi) % np.abs(yi)
            v = np.where(xi >= 0, q, -q).astype(f32)
        elif op == TABLE:
            v = table_lookup(by_index[a], y)
        elif op in (GT, GE, LT, LE, EQ, NE):
            test = {GT: np.greater, GE: np.greater_equal, LT: np.less, LE: np.less_equal, EQ: np.equal,
                    NE: np.not_equal}[op]
            v = test(x, y).astype(f32)
        elif op == AND:
            v = ((x != 0) & (y != 0)).astype(f32)
        elif op == OR:
            v = ((x != 0) | (y != 0)).astype(f32)
        else:
            v = zero
        r[c] = v
    return r


def inputs(material, k):
    """The k-th evaluation input of a material (k an array of them gives arrays): exact binary
    fractions, so both sides read the same."""
    time = ((material * 131 + k * 37) % 4001 - 1000) / 64.0
    parms = [((material * 7 + k * 13 + j * 29) % 97 - 48) / 16.0 for j in range(12)]
    globals_ = [((material * 3 + k * 11 + j * 17) % 61 - 30) / 8.0 for j in range(8)]
    return time, parms, globals_


def fnv(registers):
    """FNV-1a over the float32 words of the registers' rows, little-endian, one hash per lane."""
    data = np.ascontiguousarray(registers, dtype="<f4").T.copy().view(np.uint8).reshape(registers.shape[1], -1)
    h = np.full(registers.shape[1], 0xcbf29ce484222325, dtype=np.uint64)
    prime = np.uint64(0x100000001b3)
    for column in data.T:
        h ^= column
        h *= prime
    return [int(v) for v in h]


def hashes(m, material):
    time, parms, globals_ = inputs(material, np.arange(50))
    lanes = evaluate(m, time.astype(f32), [p.astype(f32) for p in parms], [g.astype(f32) for g in globals_])
    return " ".join("%016x" % h for h in fnv(lanes[22:]))


def expression(rng, depth=0):
    """A random expression over every operator, unary minus, tables and predefined registers."""
    choice = rng.random()
    if depth > 3 or choice < 0.3:
        pick = rng.random()
        if pick < 0.4:
            return "%g" % (rng.randint(0, 64) / 8.0) if rng.random() < 0.8 else "- %g" % (rng.randint(0, 64) / 4.0)
        if pick < 0.8:
            return rng.choice(list(PREDEFINED.keys()) + ["time", "parm0", "parm1"])
        if pick < 0.9:
            return rng.choice(["sound", "glslPrograms", "fragmentPrograms"])
        return "%s [ %s ]" % (rng.choice(["sinTable", "cosTable", "ramp"]), expression(rng, depth + 1))
    if choice < 0.45:
        return "( %s )" % expression(rng, depth + 1)
    op = rng.choice(["+", "-", "*", "/", "%", ">", ">=", "<", "<=", "==", "!=", "&&", "||"])
    return "%s %s %s" % (expression(rng, depth + 1), op, expression(rng, depth + 1))


def generate(rng, index):
    words = []
    for _ in range(rng.randint(0, 4)):
        g = rng.random()
        if g < 0.25:
            words.append(rng.choice(list(SURFACE_PARMS.keys())))
        elif g < 0.35:
            words.append("sort " + rng.choice(list(SORTS.keys()) + ["3.5", "12"]) + "\n")
        elif g < 0.45:
            words.append(rng.choice(["polygonOffset\n", "polygonOffset 2\n", "noShadows", "twoSided", "backSided",
                                     "translucent", "forceOpaque", "noOverlays", "forceOverlays", "mirror",
                                     "clamp", "zeroclamp", "mirroredrepeat", "needCurrentRender", "DECAL_MACRO",
                                     "spectrum 7\n", "portalDistanceNear 100"]))
        elif g < 0.55:
            d = rng.choice(["sprite", "tube", "expand", "move", "turbulent"])
            if d in ("expand", "move"):
                words.append("deform %s %s\n" % (d, expression(rng)))
            elif d == "turbulent":
                words.append("deform turbulent ramp %s %s %s\n" % tuple(expression(rng, 2) for _ in range(3)))
            else:
                words.append("deform " + d)
        elif g < 0.65:
            words.append("decalInfo %g , %g" % (rng.randint(1, 40) / 4.0, rng.randint(0, 8) / 8.0)
                         if rng.random() < 0.5 else "decalInfo %g" % (rng.randint(1, 40) / 4.0))
        elif g < 0.75:
            words.append("%s textures/gen/s%d_%d" % (rng.choice(["diffusemap", "bumpmap", "specularmap"]), index,
                                                     len(words)))
        else:
            words.append(stage(rng, index, len(words)))
    if rng.random() < 0.03:
        words.insert(rng.randint(0, len(words)), "frobnicate")
    return "m%d\n{\n%s\n}\n" % (index, "\n".join(words))


def stage(rng, index, number):
    lines = ["{"]
    if rng.random() < 0.8:
        lines.append("map textures/gen/m%d_%d" % (index, number))
    for _ in range(rng.randint(0, 5)):
        k = rng.random()
        if k < 0.2:
            lines.append("blend " + rng.choice(["blend", "add", "filter", "modulate", "none", "bumpmap", "diffusemap",
                                                "specularmap", "GL_ONE , GL_ONE_MINUS_SRC_ALPHA",
                                                "gl_dst_color , GL_ZERO"]))
        elif k < 0.4:
            name = rng.choice(["scroll", "translate", "scale", "centerScale", "shear"])
            comma = "," if rng.random() < 0.98 else ""
            lines.append("%s %s %s %s" % (name, expression(rng, 1), comma, expression(rng, 1)))
        elif k < 0.45:
            lines.append("rotate " + expression(rng, 1))
        elif k < 0.55:
            lines.append(rng.choice(["rgb ", "rgba ", "red ", "alpha ", "alphaTest ", "if "]) + expression(rng))
        elif k < 0.6:
            lines.append("color %s , %s , %s , %s" % tuple(expression(rng, 2) for _ in range(4)))
        elif k < 0.95:
            lines.append(rng.choice(["colored", "vertexColor", "inverseVertexColor", "nearest", "linear", "clamp",
                                     "zeroclamp", "alphazeroclamp", "noclamp", "mirroredrepeat", "highquality",
                                     "forceHighQuality", "nopicmip", "nomips", "ignoreAlphaTest", "maskRed",
                                     "maskAlpha", "maskColor", "maskDepth", "screen", "texGen normal",
                                     "texGen reflect", "texGen skybox", "alphaFunc less", "alphaFunc\n",
                                     "privatePolygonOffset 3", "privatePolygonOffset\n",
                                     "mirrorRenderMap 128 64", "texGen wobbleSky 1 2 3"]))
        else:
            lines.append("map textures/gen/late%d_%d" % (index, number))
    lines.append("}")
    return "\n".join(lines)


def program_stage(rng, index, number):
    """A stage drawing through programs: every program keyword, limits, missing values and misplaced
    named parameters, each keyword on its own line."""
    lines = ["{"]
    glsl = rng.random() < 0.85
    early = rng.random() < 0.05
    if early:
        lines.append(rng.choice(["shaderParm early time", "shaderTexture early _white"]))
    if glsl:
        lines.append("glslProgram glprogs/p%d_%d.glsl" % (index, number) if rng.random() < 0.97 else "glslProgram")
    for _ in range(rng.randint(0, 8)):
        k = rng.random()
        if k < 0.1:
            lines.append(rng.choice(["program", "vertexProgram", "fragmentProgram", "fp20Program"]) +
                         (" heat%d.vfp" % rng.randint(0, 3) if rng.random() < 0.9 else ""))
        elif k < 0.15:
            lines.append("megaTexture mega%d.mega" % rng.randint(0, 3))
        elif k < 0.35:
            n = rng.choice(["0", "1", "2", "5", "7", "1.5"] * 6 + ["8", "9", "x"])
            terms = [expression(rng, 2) for _ in range(rng.randint(1, 5))]
            lines.append("%s %s %s" % (rng.choice(["vertexParm", "fragmentParm"]), n, " , ".join(terms)))
        elif k < 0.5:
            unit = rng.choice(["0", "1", "3", "7"] * 5 + ["8", "y"])
            options = " ".join(rng.sample(["cubeMap", "cameraCubeMap", "nearest", "linear", "clamp", "noclamp",
                                           "zeroclamp", "alphazeroclamp", "mirroredrepeat", "dsdt",
                                           "forceHighQuality", "highquality", "uncompressed", "nopicmip", "nomips"],
                                          rng.randint(0, 3)))
            source = rng.choice(["textures/gen/f%d_%d_%d" % (index, number, len(lines)), "lightfalloffImage", "lightImage",
                                 "ambientNormalMap", "normalCubeMap", "specularTableImage"] * 4 + [""])
            lines.append("fragmentMap %s %s %s" % (unit, options, source))
        elif k < 0.75:
            name = rng.choice(["u", "colour", "a_really_long_uniform_name_beyond_thirty_one", "Weights"])
            value = rng.choice(list(SHADER_PARM_KINDS.keys())[::5] + ["lightOrigin", "GAUSSIANSAMPLEWEIGHTS"] +
                               [" , ".join(expression(rng, 2) for _ in range(rng.randint(1, 5))) for _ in range(4)])
            lines.append("shaderParm %s %s" % (name, value) if rng.random() < 0.97 else "shaderParm %s" % name)
        elif k < 0.9:
            options = " ".join(rng.sample(["cubeMap", "volumeMap", "arrayMap", "nearest", "linear", "clamp",
                                           "noclamp", "zeroclamp", "mirroredrepeat", "nopicmip", "forceHighQuality"],
                                          rng.randint(0, 3)))
            source = rng.choice(["textures/gen/t%d_%d_%d" % (index, number, len(lines)), "lightfalloffImage", "lightImage",
                                 "ambientNormalMap", "normalCubeMap", "specularTableImage"] * 4 + [""])
            lines.append("shaderTexture s%d %s %s" % (rng.randint(0, 9), options, source))
        elif k < 0.95:
            lines.append("customLighting")
        else:
            lines.append(rng.choice(["blend add", "map textures/gen/pm%d_%d" % (index, number), "if parm0",
                                     "blend bumpmap", "rgb time"]))
    if rng.random() < 0.03:
        lines += ["shaderParm many%d 1" % i for i in range(33)]
    if rng.random() < 0.03:
        lines += ["shaderTexture many%d _white" % i for i in range(17)]
    if rng.random() < 0.02:
        lines.append("glslProgram again")
    lines.append("}")
    return "\n".join(lines)


def generate_programs(rng, index):
    words = []
    for _ in range(rng.randint(1, 3)):
        words.append(program_stage(rng, index, len(words)) if rng.random() < 0.8 else stage(rng, index, len(words)))
    return "m%d\n{\n%s\n}\n" % (index, "\n".join(words))


# The built-in texts of materials no file declares, transcribed from their table: the name forms in
# their order, compared without case; None for a retained form whose suffix is invalid.
RETAINED_LAYERED = "material %s { sort gui twoSided { blend %s vertexColor nopicmip %s clamp map %s } }"


def default_text(name):
    low = name.lower()

    def prefix(p):
        return low.startswith(p.lower())

    def digits(rest):
        return rest != "" and all("0" <= c <= "9" for c in rest)

    def path(rest):
        return rest != "" and all(("a" <= c <= "z") or ("A" <= c <= "Z") or ("-" <= c <= "9") or c == "_"
                                  for c in rest)

    numbered = [
        ("_retainedModel/", lambda n, d: "material %s { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha "
         "vertexColor nopicmip linear clamp map _retainedModelImage%s } }" % (n, d)),
        ("_retainedModelResolve/", lambda n, d: "material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram "
         "_retained/modelResolve shaderTexture Colour nearest clamp nopicmip _retainedModelColour%s shaderTexture "
         "Depth nearest clamp nopicmip _retainedModelDepth%s } }" % (n, d, d)),
        ("_retainedLinearMask/", lambda n, d: "material %s { sort gui twoSided { blend gl_one, "
         "gl_one_minus_src_alpha vertexColor glslProgram glsl/retained_linear_mask.glsl shaderParm maskConfig parm0, "
         "parm1, parm2, parm3 shaderTexture Source nearest clamp nopicmip %s } }"
         % (n, "_white" if d == "0" else "_retainedLayerImage%s" % d)),
    ]
    for p, make in numbered:
        if prefix(p):
            rest = name[len(p):]
            return make(name, rest) if digits(rest) else None
    if low == "_retainedpausescene":
        return ("material _retainedPauseScene { sort gui twoSided { blend gl_one, gl_zero vertexColor nopicmip "
                "nearest clamp map _retainedPauseSceneImage } }")
    layered = [
        ("_retainedMask/", "gl_zero, gl_src_alpha", "nearest", "_retainedLayerImage"),
        ("_retainedLayer/", "gl_one, gl_one_minus_src_alpha", "nearest", "_retainedLayerImage"),
        ("_retainedGenerated/", "gl_one, gl_one_minus_src_alpha", "linear", "_retainedGeneratedImage"),
    ]
    for p, blend, filt, image in layered:
        if prefix(p):
            rest = name[len(p):]
            return RETAINED_LAYERED % (name, blend, filt, image + rest) if digits(rest) else None
    if low == "_retainedblur/reducedresult":
        return ("material _retainedBlur/reducedResult { sort gui twoSided { blend gl_one, gl_zero vertexColor "
                "nopicmip linear clamp map _retainedReducedBlurResult } }")
    if low in ("_retainedblur/backdrop", "_retainedblur/scratch", "_retainedblur/reducedscratch"):
        source = {"b": "_retainedBackdrop", "r": "_retainedReducedBlurScratch"}.get(low[14], "_retainedBlurScratch")
        return ("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_blur.glsl "
                "shaderParm blur parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip %s } }"
                % (name, source))
    if low == "_retainedblur/streak":
        return ("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_streak.glsl "
                "shaderParm streak parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip "
                "_retainedBlurScratch } }" % name)
    if low in ("_retainedblur/glitch", "_retainedblur/glitchwindow"):
        source = "_retainedBackdrop" if len(name) > 20 else "_retainedBlurScratch"
        return ("material %s { sort gui twoSided { blend gl_one, gl_zero glslProgram glsl/retained_glitch.glsl "
                "shaderParm fault parm0, parm1, parm2, parm3 shaderTexture Source linear clamp nopicmip %s } }"
                % (name, source))
    if low == "_retainedsolid":
        return ("material _retainedSolid { sort gui twoSided { blend gl_one, gl_one_minus_src_alpha vertexColor "
                "map _white } }")
    if low == "_retainedmultiply":
        return "material _retainedMultiply { sort gui twoSided { blend gl_dst_color, gl_zero vertexColor map _white } }"
    atlas = "material %s { sort gui twoSided { blend %s vertexColor nopicmip nearest clamp map _retainedAtlasImage%s } }"
    for p, blend in (("_retainedMultiplyAtlas/", "gl_dst_color, gl_zero"),
                     ("_retainedAtlas/", "gl_one, gl_one_minus_src_alpha")):
        if prefix(p):
            rest = name[len(p):]
            return atlas % (name, blend, rest) if digits(rest) else None
    for p, blend in (("_retainedAdd/", "add"), ("_retained/", "blend")):
        if prefix(p):
            rest = name[len(p):]
            repeat = rest.lower().startswith("_repeat/")
            if repeat:
                rest = rest[len("_repeat/"):]
            if not path(rest):
                return None
            return ('material %s { sort gui twoSided { blend %s vertexColor nopicmip linear %s map "%s" } }'
                    % (name, blend, "" if repeat else "clamp", rest))
    gui = low.startswith("gfx/guis/") or low.startswith("fonts/")
    text = ('material %s // IMPLICITLY GENERATED\n{\n{\nblend blend\ncolored\nmap "%s"\nclamp\n%s}\n}\n'
            % (name, name, "nopicmip\n" if gui else ""))
    # The 2048-byte buffer keeps 2047 bytes and its terminator.
    return text.encode("latin-1")[:2047].decode("latin-1")


PBR_OPTIONS = ["nearest", "linear", "clamp", "noclamp", "zeroclamp", "alphazeroclamp", "mirroredrepeat", "nopicmip",
               "nomips", "forceHighQuality", "uncompressed", "highquality"]
PBR_REJECTED_WORDS = ["reflectionRenderMap", "glslProgram", "_currentRender", "_reflectionRender", "alphaTest",
                      "cubeMap", "videoMap", "_scratch", "blend", "rgb"]


def pbr_image(rng, index, slot, width=None):
    """An image for one map: a file of its own, an intrinsic one, or (rarely) a refused program."""
    g = rng.random()
    options = " ".join(rng.sample(PBR_OPTIONS, rng.randint(0, 2))) if rng.random() < 0.4 else ""
    if width is not None:
        name = "textures/" + "l" * (width - len("textures/"))
    elif g < 0.02:
        return "%s add( _white, %s )" % (options, rng.choice(PBR_REJECTED_WORDS))
    elif g < 0.04:
        return "%s %s" % (options, rng.choice(PBR_REJECTED_WORDS))
    elif g < 0.25:
        name = rng.choice(["_white", "_black", "_flat"])
    else:
        name = "textures/pbr/m%d_%s" % (index, slot)
    return ("%s %s" % (options, name)).strip()


def pbr_block(rng, index):
    lines = []
    if rng.random() < 0.95:
        lines.append("workflow " + rng.choice(["metallicRoughness", "specularGlossiness", "MetallicRoughness",
                                               "cartoon"] if rng.random() < 0.1 else ["metallicRoughness"]))
    if rng.random() < 0.93:
        lines.append("albedoMap " + pbr_image(rng, index, "albedo"))
    normal = rng.random() < 0.6
    if normal:
        lines.append("normalMap " + pbr_image(rng, index, "normal"))
    if rng.random() < (0.95 if normal else 0.2):
        lines.append("normalFormat " + rng.choice(["tharn4AGB", "tangentRG", "tangentXYZ", "sideways"]
                                                  if rng.random() < 0.1 else ["tharn4AGB", "tangentRG",
                                                                              "tangentXYZ"]))
    # Long names put the packed text on either side of the registry's 255-character limit.
    long_ao = rng.random() < 0.08
    orm = rng.random() < 0.2
    for key, p in (("ormMap", 1.0 if orm else 0.0), ("aoMap", 0.02 if orm else 0.4),
                   ("roughnessMap", 0.02 if orm else 0.4), ("metallicMap", 0.02 if orm else 0.4)):
        if rng.random() < p:
            width = None
            if key == "aoMap" and long_ao:
                width = rng.choice([227, 228, 229])
            lines.append("%s %s" % (key, pbr_image(rng, index, key, width)))
    if rng.random() < 0.3:
        lines.append("heightMap " + pbr_image(rng, index, "height"))
    for key in ("emissiveMap", "legacyBumpMap", "legacyDiffuseMap", "legacySpecularMap", "legacyEmissiveMap"):
        if rng.random() < 0.2:
            lines.append("%s %s" % (key, pbr_image(rng, index, key)))
    for key in ("metallic", "roughness", "ao", "normalScale", "heightScale", "heightReference"):
        if rng.random() < 0.25:
            lines.append("%s %s" % (key, expression(rng, 2)))
    if rng.random() < 0.25:
        # Terms that cannot run into the next one when the commas are left out.
        term = lambda: rng.choice(["0.1", "0.25", "1", "parm0", "( time * 0.5 )", "( parm3 + 0.125 )", "global2"])
        lines.append("emissiveColor %s%s%s%s%s" % (term(), rng.choice([" ", " , "]), term(),
                                                   rng.choice([" ", " , "]), term()))
    if rng.random() < 0.35:
        lines.append("autoLegacyFallback " + rng.choice(["0", "1", "1", "0.5"] if rng.random() < 0.2 else ["0", "1"]))
    if rng.random() < 0.03:
        lines.append(rng.choice(["sparkle 1", "albedoMap _white", "heightMap _black", "workflow", "albedoMap"]))
    rng.shuffle(lines)
    return "pbr {\n" + "\n".join(lines) + "\n}"


def probe_block(rng):
    entries = []
    if rng.random() < 0.9:
        entries.append(rng.choice(["cubeMap normalCubeMap", "cameraCubeMap normalCubeMap", "cubeMap _normalCubeMap"]
                                  if rng.random() < 0.9 else ["cubeMap _white", "cubeMap _currentRender",
                                                              "cubeMap add( normalCubeMap, normalCubeMap )",
                                                              "cubeMap", "cubeMap textures/missing/cube"]))
    number = lambda: rng.choice(["0.75", "1", "2", "0.5", "0.25", "64", "3.5"] * 6 +
                                ["0", "65", "1e999", "nan", "1e38", "3.4028236e38"])
    if rng.random() < 0.4:
        entries.append("tint %s %s %s" % (number(), number(), number()) + (" 1" if rng.random() < 0.05 else ""))
    if rng.random() < 0.4:
        entries.append("intensity " + rng.choice(["2", "0.5", "64", "1"] * 4 + [number()]))
    if rng.random() < 0.4:
        entries.append("blendFraction " + rng.choice(["0.4", "1", "0.25", "0.5", "0.4", "1", "0", "1.5"]))
    if rng.random() < 0.4:
        entries.append("priority " + rng.choice(["0", "17", "255", "3", "17", "255", "256", "1.5", "4 5",
                                                 "99999999999"]))
    if rng.random() < 0.3:
        entries.append("boxParallax" + (" 1" if rng.random() < 0.1 else ""))
    if rng.random() < 0.05:
        entries.append(rng.choice(entries) if entries else "boxParallax")
    rng.shuffle(entries)
    return "velMorSpecularProbe {\n" + "\n".join(entries) + "\n}"


def generate_pbr(rng, index):
    """A material with a PBR block, a probe block or both, beside classic stages or none."""
    words = []
    for kind in ("bumpmap", "diffusemap", "specularmap"):
        if rng.random() < 0.25:
            words.append("{\nblend %s\nmap textures/pbr/c%d_%s\n}" % (kind, index, kind))
    if rng.random() < 0.15:
        words.append("{\nblend add\nmap _white\n}")
    if rng.random() < 0.15:
        words.append(rng.choice(["clamp", "mirroredrepeat", "zeroclamp"]))
    if rng.random() < 0.85:
        words.append(pbr_block(rng, index))
        if rng.random() < 0.02:
            words.append(pbr_block(rng, index))
    if rng.random() < 0.35:
        words.append(probe_block(rng))
        if rng.random() < 0.03:
            words.append(probe_block(rng))
    rng.shuffle(words)
    return "m%d\n{\n%s\n}\n" % (index, "\n".join(words))


def main():
    if sys.argv[1] == "defaults":
        for name in open(sys.argv[2], encoding="latin-1").read().split("\n")[:-1]:
            text = default_text(name)
            sys.stdout.write("0\n" if text is None else "1\n" + text + "\0\n")
        return
    if sys.argv[1] == "genprog":
        rng = random.Random(int(sys.argv[2]))
        sys.stdout.write("table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n"
                         "table ramp { { 0, 0.5, 1, 0.25 } }\n")
        for i in range(int(sys.argv[3])):
            sys.stdout.write(generate_programs(rng, i))
        return
    if sys.argv[1] == "genpbr":
        rng = random.Random(int(sys.argv[2]))
        sys.stdout.write("table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n"
                         "table ramp { { 0, 0.5, 1, 0.25 } }\n")
        for i in range(int(sys.argv[3])):
            sys.stdout.write(generate_pbr(rng, i))
        return
    if sys.argv[1] == "dumppbr":
        text = open(sys.argv[2]).read()
        parts = re.split(r"^m(\d+)\n", text, flags=re.M)
        for number, body in zip(parts[1::2], parts[2::2]):
            m = Material("m" + number)
            defaulted = not m.parse(body)
            warnings = m.warnings
            if defaulted:
                m = Material("m" + number)
                m.parse(DEFAULT_TEXT)
            print("m%s def=%d %s warn=%s" % (number, int(defaulted), pbr_dump(m), "|".join(warnings)))
        return
    if sys.argv[1] == "gen":
        rng = random.Random(int(sys.argv[2]))
        sys.stdout.write("table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n"
                         "table ramp { { 0, 0.5, 1, 0.25 } }\n")
        for i in range(int(sys.argv[3])):
            sys.stdout.write(generate(rng, i))
        return
    text = open(sys.argv[2]).read()
    parts = re.split(r"^m(\d+)\n", text, flags=re.M)
    for number, body in zip(parts[1::2], parts[2::2]):
        m = Material("m" + number)
        defaulted = not m.parse(body)
        if defaulted:
            m = Material("m" + number)
            m.parse(DEFAULT_TEXT)
        print("m%s def=%d %s" % (number, int(defaulted), dump(m)))
        print(hashes(m, int(number)))


if __name__ == "__main__":
    main()
