#!/usr/bin/python3
"""An independent model of the image registry's lookups.

Generates random requests and prints one line per request: the request, then " => " and what the
registry must answer. Images are numbered in creation order. Run: registry_oracle.py SEED COUNT.

Answers: "def" (a default name: DEFAULTED is printed and the default slot returned), "null",
"err" (the conflicting cube map error), or "r=N ld=L out=O lvl=V rl=R" for image N, with L 1 when
the request loaded or allocated its storage, O and V its referencedOutsideLevelLoad and
levelLoadReferenced afterwards, and R 1 when the "(reload for mixed referneces)" line was printed.
A level-load end answers "loads=N", the images it loaded.
"""

import random
import sys

TD_DEFAULT = 2
TF_DEFAULT = 2
TT_2D, TT_CUBIC = 1, 2
TR_CLAMP = 2


class Image:
    def __init__(self, name):
        self.name = name
        self.cube = 0
        self.filter = 2
        self.repeat = 0
        self.usage = 2
        self.allow = True
        self.flags = 0
        self.out = False
        self.lvl = False
        self.scratch = False
        self.loaded = False
        self.opts = None
        self.gen = 0


class Registry:
    def __init__(self):
        self.images = []
        self.inside = False

    # Names.
    @staticmethod
    def internal_cut(name):
        if name and name[:1] == b"_":
            cut = name.find(b"#__")
            if cut >= 0:
                return name[:cut]
        return name

    @classmethod
    def normalise(cls, name, tga=True):
        if tga:
            name = name.replace(b".tga", b"")
        return cls.internal_cut(name.replace(b"\\", b"/"))

    @staticmethod
    def is_default(name):
        return name is None or name == b"" or name.lower() in (b"default", b"_default")

    @staticmethod
    def usage_for(name, usage):
        if usage != TD_DEFAULT:
            return usage
        low = name.lower()
        if low.startswith(b"fonts") or low.startswith(b"newfonts"):
            return 4
        if low.startswith(b"lights/") or low.startswith(b"gfx/lights/"):
            return 5
        return usage

    @staticmethod
    def allow_for(name):
        low = name.lower()
        return not (low.startswith(b"gfx/guis/") or low.startswith(b"fonts") or low.startswith(b"newfonts"))

    def chain(self, name):
        # The hash chain holds the newest image first.
        low = name.lower()
        return [i for i in reversed(range(len(self.images))) if self.images[i].name.lower() == low]

    def alloc(self, name):
        self.images.append(Image(name))
        return len(self.images) - 1

    # Loading: a scratch image allocates its options; anything else finds no file here and gets the
    # 8 by 8 placeholder. Cube maps are clamped from the request on, as loading clamps them.
    def load(self, image):
        if not image.scratch:
            image.opts = (TT_CUBIC if image.cube in (1, 2) else TT_2D, 8, 8)
        image.gen += 1
        image.loaded = True

    def answer(self, index, gen_before, reload_line):
        image = self.images[index]
        return "r=%d ld=%d out=%d lvl=%d rl=%d" % (index, int(image.gen != gen_before), int(image.out),
                                                  int(image.lvl), int(reload_line))

    def from_file(self, name, filt, repeat, usage, cube, allow, flags):
        repeat = 2 if cube in (1, 2) else repeat
        if self.is_default(name):
            return "def"
        usage = self.usage_for(name, usage)
        norm = self.normalise(name)
        if allow:
            allow = self.allow_for(norm)
        internal = norm[:1] == b"_"
        for i in self.chain(norm):
            image = self.images[i]
            gen = image.gen
            if internal:
                return self.answer(i, gen, False)
            if image.cube != cube:
                return "err"
            if (image.filter, image.repeat, image.usage, image.flags) != (filt, repeat, usage, flags):
                continue
            if not image.allow:
                allow = False
            elif not allow:
                image.allow = False
                image.lvl = True
                if self.inside:
                    return self.answer(i, gen, False)
                image.out = True
                self.load(image)
                return self.answer(i, gen, True)
            changed = image.allow != allow
            image.lvl = True
            image.allow = allow
            if self.inside or (image.loaded and not changed):
                return self.answer(i, gen, False)
            image.out = True
            self.load(image)
            return self.answer(i, gen, True)
        i = self.alloc(norm)
        image = self.images[i]
        image.cube, image.filter, image.usage, image.repeat = cube, filt, usage, repeat
        image.allow, image.flags, image.lvl = allow, flags, True
        if not self.inside:
            image.out = True
            self.load(image)
        return self.answer(i, 0, False)

    def deferred(self, name, filt, repeat, usage, cube, allow, flags):
        repeat = 2 if cube in (1, 2) else repeat
        if self.is_default(name):
            return "def"
        usage = self.usage_for(name, usage)
        norm = self.normalise(name)
        if allow:
            allow = self.allow_for(norm)
        internal = norm[:1] == b"_"
        for i in self.chain(norm):
            image = self.images[i]
            if internal:
                return self.answer(i, image.gen, False)
            if image.cube != cube:
                return "err"
            if (image.filter, image.repeat, image.usage, image.flags) != (filt, repeat, usage, flags):
                continue
            if image.allow and not allow:
                image.allow = False
            return self.answer(i, image.gen, False)
        i = self.alloc(norm)
        image = self.images[i]
        image.cube, image.filter, image.usage, image.repeat = cube, filt, usage, repeat
        image.allow, image.flags = allow, flags
        return self.answer(i, 0, False)

    def with_parameters(self, name, filt, repeat, usage, cube, allow, flags):
        repeat = 2 if cube in (1, 2) else repeat
        if self.is_default(name):
            return "def"
        usage = self.usage_for(name, usage)
        norm = self.normalise(name)
        if allow:
            allow = self.allow_for(norm)
        internal = norm[:1] == b"_"
        for i in self.chain(norm):
            image = self.images[i]
            if internal:
                return self.answer(i, image.gen, False)
            if image.cube != cube:
                return "err"
            if (image.filter, image.repeat, image.usage, image.allow, image.flags) == (filt, repeat, usage, allow,
                                                                                       flags):
                return self.answer(i, image.gen, False)
        return "null"

    def scratch(self, name, opts, filt, repeat, usage):
        norm = self.normalise(name, tga=False)
        found = self.chain(norm)
        if found:
            i = found[0]
            image = self.images[i]
            gen = image.gen
            image.scratch = True
            image.usage = usage
            image.out = image.lvl = True
            if not (image.filter == filt and image.repeat == repeat and image.opts == opts and image.loaded):
                image.filter, image.repeat, image.opts = filt, repeat, opts
                image.gen += 1
                image.loaded = True
            return self.answer(i, gen, False)
        i = self.alloc(norm)
        image = self.images[i]
        image.scratch = True
        image.usage = usage
        image.out = image.lvl = True
        image.filter = filt
        image.repeat = TR_CLAMP if opts[0] == TT_CUBIC else repeat
        image.opts = opts
        image.gen = 1
        image.loaded = True
        return self.answer(i, 0, False)

    def get(self, name):
        if self.is_default(name):
            return "def"
        found = self.chain(self.normalise(name))
        return self.answer(found[0], self.images[found[0]].gen, False) if found else "null"

    # A level load drops the textures only an earlier level used; the new level marks again what
    # it needs.
    def begin_level_load(self):
        self.inside = True
        for image in self.images:
            if not image.out and image.loaded:
                image.loaded = False
            image.lvl = False
        return "ok"

    def end_level_load(self):
        self.inside = False
        loads = 0
        for image in self.images:
            if image.lvl and not image.loaded:
                self.load(image)
                loads += 1
        return "loads=%d" % loads


PIECES = [b"a", b"B", b"/", b"\\", b".tga", b".TGA", b"#__", b"2", b".", b"x"]
PREFIXES = [b"", b"", b"", b"_", b"_", b"textures/", b"TEXTURES\\", b"fonts/", b"gfx/guis/", b"lights/"]
DEFAULTS = [None, b"", b"default", b"_DEFAULT"]


def random_name(rng):
    if rng.random() < 0.04:
        return rng.choice(DEFAULTS)
    name = rng.choice(PREFIXES) + b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.1:
        # A case change of a name that may already be registered.
        name = name.swapcase()
    return name


def main():
    seed = int(sys.argv[1])
    count = int(sys.argv[2])
    rng = random.Random(seed)
    registry = Registry()
    for _ in range(count):
        roll = rng.random()
        name = random_name(rng)
        filt = rng.randint(0, 2)
        repeat = rng.choice([0, 1, 2])
        usage = rng.choice([0, 1, 2, 2, 3])
        cube = rng.choice([0, 0, 0, 0, 0, 0, 1, 2])
        allow = rng.randint(0, 1)
        flags = rng.choice([0, 0, 1])
        tt = rng.choice([TT_2D, TT_2D, TT_CUBIC])
        w = rng.randint(1, 3)
        h = w if tt == TT_CUBIC else rng.randint(1, 3)
        if roll < 0.03:
            op, result = "B", registry.begin_level_load()
        elif roll < 0.06:
            op, result = "E", registry.end_level_load()
        elif roll < 0.45:
            op, result = "F", registry.from_file(name, filt, repeat, usage, cube, bool(allow), flags)
        elif roll < 0.6:
            op, result = "D", registry.deferred(name, filt, repeat, usage, cube, bool(allow), flags)
        elif roll < 0.75:
            op, result = "P", registry.with_parameters(name, filt, repeat, usage, cube, bool(allow), flags)
        elif roll < 0.88:
            op, result = "G", registry.get(name)
        else:
            if not name:
                name = b"s"
            op, result = "S", registry.scratch(name, (tt, w, h), filt, repeat, usage)
        hex_name = "-" if name is None else (name.hex() or "=")
        print("%s %s %d %d %d %d %d %d %d %d %d => %s" % (op, hex_name, filt, repeat, usage, cube, allow, flags, tt,
                                                          w, h, result))


if __name__ == "__main__":
    main()
