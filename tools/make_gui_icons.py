#!/usr/bin/python3
"""Writes the demo's built-in GUI icons (the thirteen the device context registers at start-up):
16 x 16 discs in distinct colours with a white rim, and the 64 x 64 logo the demo menu defines as
an icon, as TGA files below the demo's pak0."""

import os
import sys

from PIL import Image, ImageDraw

ICONS = {
    "gfx/guis/hud/icons/icon_speaker": (80, 200, 80),
    "gfx/guis/hud/icons/icon_speaker_disabled": (120, 120, 120),
    "gfx/guis/hud/icons/icon_friend": (80, 160, 240),
    "gfx/guis/hud/icons/icon_friend_disabled": (120, 120, 120),
    "gfx/guis/hud/icons/sb_flag_marine": (60, 90, 220),
    "gfx/guis/hud/icons/sb_flag_kravok": (220, 60, 60),
    "gfx/guis/hud/icons/icon_ready": (60, 200, 60),
    "gfx/guis/hud/icons/icon_notready": (220, 180, 40),
    "gfx/guis/hud/icons/item_quadkill_colored": (200, 80, 220),
    "gfx/guis/mainmenu/icon_dedserver": (200, 200, 200),
    "gfx/guis/mainmenu/icon_pb": (240, 200, 80),
    "gfx/guis/mainmenu/icon_locked": (200, 160, 60),
    "gfx/guis/mainmenu/icon_favorite": (250, 220, 60),
}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "demo", "basevlq", "pak0")
    for name, (r, g, b) in ICONS.items():
        image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
        ImageDraw.Draw(image).ellipse((1, 1, 14, 14), fill=(r, g, b, 255), outline=(255, 255, 255, 255))
        path = os.path.join(root, name + ".tga")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        image.save(path)
    logo = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    draw = ImageDraw.Draw(logo)
    draw.rounded_rectangle((2, 2, 61, 61), radius=10, fill=(40, 70, 140, 255), outline=(255, 255, 255, 255), width=2)
    draw.line((16, 16, 32, 48, 48, 16), fill=(255, 255, 255, 255), width=6)
    logo.save(os.path.join(root, "gfx", "demo_logo.tga"))


if __name__ == "__main__":
    main()
