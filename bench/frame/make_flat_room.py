#!/usr/bin/python3
"""Writes the flat copy of the built demo the frame benchmark draws: the demo map's world brushes,
player start and three lights only (its compiled world made again), flat surface colours and a flat
point light, as loose files over the demo's packs. It is the copy the lit-room screen tests draw, so
that tests/fixtures/classic/room_reference.py's ray cast is the picture every lit pixel must hold.

  make_flat_room.py BUILT_DEMO SOURCE_ROOT OUT

BUILT_DEMO is the build's demo folder, SOURCE_ROOT the source tree, OUT the folder made (replaced
when it exists)."""

import os
import shutil
import subprocess
import sys

from PIL import Image

MATERIALS = ("textures/demo/floor\n{\n\tdiffusemap textures/flat/floor\n\tbumpmap _flat\n}\n\n"
             "textures/demo/wall\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
             "textures/demo/pbr_panel\n{\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
             "textures/demo/ceiling\n{\n\tdiffusemap textures/flat/ceiling\n\tbumpmap _flat\n}\n\n"
             "textures/demo/arch\n{\n\tnoShadows\n\tdiffusemap textures/flat/wall\n\tbumpmap _flat\n}\n\n"
             "textures/demo/areaportal\n{\n\tqer_editorimage textures/flat/wall\n\tareaportal\n}\n")
# White inside the light's box, zero-clamped so that outside it the light gives nothing.
FLAT_LIGHT = "\n{\n\tlightFalloffImage lights/flat\n\t{\n\t\tmap lights/flat\n\t\tcolored\n\t\tzeroClamp\n\t}\n}\n"
COLOURS = (("floor", (100, 110, 120)), ("wall", (120, 100, 90)), ("ceiling", (90, 120, 100)))


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    built, root, out = argv[1:]
    if os.path.exists(out):
        shutil.rmtree(out)
    shutil.copytree(built, out)
    game = os.path.join(out, "basevlq")
    for folder in ("maps", "materials", "textures/flat", "lights"):
        os.makedirs(os.path.join(game, folder), exist_ok=True)
    with open(os.path.join(root, "demo/basevlq/pak0/maps/demo.map")) as f:
        text = f.read()
    # Entities 1-4 are the start and the lights; the models come after.
    models = text.find("// entity 5\n")
    if models < 0:
        print("make_flat_room: the demo map has no entity 5", file=sys.stderr)
        return 1
    with open(os.path.join(game, "maps/demo.map"), "w") as f:
        f.write(text[:models])
    with open(os.path.join(game, "materials/demo.mtr"), "w") as f:
        f.write(MATERIALS)
    with open(os.path.join(game, "materials/lights.mtr"), "w") as f:
        f.write("".join(name + FLAT_LIGHT + "\n" for name in
                        ("lights/defaultPointLight", "lights/defaultProjectedLight", "lights/demo/round")))
    for name, colour in COLOURS:
        Image.new("RGB", (8, 8), colour).save(os.path.join(game, "textures/flat", name + ".tga"))
    Image.new("RGB", (64, 64), (255, 255, 255)).save(os.path.join(game, "lights/flat.tga"))
    maps = os.path.join(game, "maps")
    return subprocess.call(["/usr/bin/python3", os.path.join(root, "demo/make_demo_world.py"), maps,
                            os.path.join(maps, "demo.map")], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
