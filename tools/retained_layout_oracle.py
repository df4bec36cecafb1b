#!/usr/bin/python3
"""Writes the retained UI layout's oracle fixtures, by hand, never in CI.

Needs Debian's chromium and python3-fonttools (apt-get install chromium python3-fonttools).
Writes, under tests/fixtures/ui/retained/rml/:
  layout-font.ttf       the test face "RuiTest": 1024 units per em, every printable ASCII glyph and
                        the ellipsis 512 wide, ascent 768, descent 256, no kerning
  layout-cases.json     each case: context size, dp ratio and our markup (the body's content)
  layout-expected.json  Chromium's border box of every id (transforms set to none) and box of every
                        text line, per case; where there are transforms the bounds with them, the
                        scroll sizes and tops of clipping boxes, and for hit cases a grid of points
                        with the id elementFromPoint answers

With --probe RATIO MARKUP... it only prints Chromium's boxes and lines for each markup.

With --menu-text FACE it only writes menu-page-text.json: the demo menu page's boxes and text lines
at 1280 x 720, dp ratio 1 and 1.5, with every text node holding its English text (from the page
and demo/basevlq/pak0/strings/english_velmor.lang) and the font FACE (a TrueType file, the demo's
fonts/sans.ttf: Debian's DejaVuSans.ttf) in place of the test face. paint_boxes.py checks the
client's screen against it.

With --perf it only prints Chromium's relayout times of the settings menu the incremental-update
benchmark runs (tests/support/RmlSettingsMenu.h: 125 flex rows of a label, a value and a knob in a
clipping flex column, 501 elements, the test face): the page toggles the menu's width 60 times, then
the line height every element inherits 200 times (every element styled and laid out again, as after
a context size change), reads offsetHeight each time, and reports for each the median, minimum and
worst of the times performance.now() gives (it moves in 0.1 ms steps in headless Chromium) and the
mean over the whole loop. The page runs in real time, once the test face has loaded: under a virtual
time budget the clock stands still.

With --css-extent it only writes tests/fixtures/ui/retained/css_extent_chromium.json:
400 cases of an extent, four paddings, four border widths, a box sizing and an axis (width or
height). For each, Chromium lays an absolute div out at CSS width (or height) 0 and at the extent,
takes the one step those two answers give towards the CSS size whose border box is the extent (the
box grows one to one with the size once above its padding and border), lays it out at that size
and records the border box it measured. A row is reachable when that box is the extent; where
padding and border alone exceed the extent no size reaches it, and the two measured answers tell
which sizes lay the box out at its least extent. Border widths are whole pixels: Chromium snaps a
fractional border to device pixels.

Each case becomes one srcdoc iframe of the context's size: dp written as px times the ratio,
"tz-node" as a block div, the fixed document sheet translated, the font loaded with @font-face,
boxes read with getBoundingClientRect (text lines with a range's client rects) after
document.fonts.ready.
"""

import base64
import html
import json
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "ui", "retained", "rml")


def write_font(path):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    codes = list(range(32, 127)) + [0x2026]
    names = [".notdef"] + ["g%04x" % c for c in codes]
    fb = FontBuilder(1024, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({c: "g%04x" % c for c in codes})
    glyphs = {}
    for name in names:
        pen = TTGlyphPen(None)
        if name not in (".notdef", "g0020"):
            pen.moveTo((64, 0))
            pen.lineTo((64, 512))
            pen.lineTo((448, 512))
            pen.lineTo((448, 0))
            pen.closePath()
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (512, 0) for n in names})
    fb.setupHorizontalHeader(ascent=768, descent=-256, lineGap=0)
    fb.setupNameTable({"familyName": "RuiTest", "styleName": "Regular"})
    fb.setupOS2(version=4, sTypoAscender=768, sTypoDescender=-256, sTypoLineGap=0, usWinAscent=768, usWinDescent=256,
                fsSelection=0x80 | 0x40)
    fb.setupPost()
    # Fixed times, so the same script writes the same bytes.
    fb.font["head"].created = fb.font["head"].modified = 0x7e000000
    fb.save(path)


# Hand cases: (name, width, height, ratio, markup, exact). Exact cases divide nothing.
HAND = [
    ("probe 600dp", 1280, 720, 1.5, "<div id='a' style='position:absolute;left:600dp;top:8dp;width:8dp;height:8dp'></div>", True),
    ("collapse siblings", 640, 480, 1.0, "<div id='a' style='height:10px;margin-bottom:5px'></div><div id='b' style='height:10px;margin-top:8px'></div>", True),
    ("collapse parent and child", 640, 480, 1.0, "<div id='p' style='margin-top:10px'><div id='c' style='margin-top:20px;height:5px'></div></div><div id='q' style='height:4px'></div>", True),
    ("collapse bottom", 640, 480, 1.0, "<div id='p' style='margin-bottom:3px'><div id='c' style='margin-bottom:20px;height:5px'></div></div><div id='q' style='height:4px'></div>", True),
    ("collapse through empty", 640, 480, 1.0, "<div id='a' style='height:10px;margin-bottom:4px'></div><div id='e' style='margin:6px 0'></div><div id='b' style='height:1px;margin-top:3px'></div>", True),
    ("padding stops collapse", 640, 480, 1.0, "<div id='p' style='margin-top:10px;padding-top:1px'><div id='c' style='margin:20px 0;height:5px'></div></div>", True),
    ("negative margins", 640, 480, 1.0, "<div id='a' style='height:20px'></div><div id='b' style='height:5px;margin-top:-10px;margin-left:-4px'></div><div id='c' style='height:4px;margin-top:-2px'></div>", True),
    ("inline-block baseline empty", 640, 480, 1.0, "<div id='p' style='line-height:30px'>ab<span id='i' style='display:inline-block;width:20px;height:50px'></span></div>", True),
    ("inline-block baseline text", 640, 480, 1.0, "<div id='p'>ab<span id='i' style='display:inline-block;font-size:32px'>cd</span>ef</div>", True),
    ("inline-block hidden baseline", 640, 480, 1.0, "<div id='p'>ab<span id='i' style='display:inline-block;overflow:hidden;font-size:32px'>cd</span></div>", True),
    ("inline span frame", 640, 480, 1.0, "<div id='p' style='line-height:20px'>ab<span id='s' style='padding:0 4px;border-left-width:3px;margin-left:2px'>cd</span></div>", True),
    ("ellipsis", 640, 480, 1.0, "<div id='p' style='width:100px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis'>abcd efgh ijkl</div>", True),
    ("pre-line", 640, 480, 1.0, "<div id='p' style='width:200px;white-space:pre-line'>ab   cd\n  ef</div>", True),
    ("break-word", 640, 480, 1.0, "<div id='p' style='width:100px;word-break:break-word'>ab abcdefghijklmnopqrstuvwxyz</div>", True),
    ("shrink-to-fit", 640, 480, 1.0, "<div id='a' style='position:absolute;left:5px;top:4px'>abcd efgh</div><div id='b' style='position:absolute;right:0;top:40px;width:auto'>ab</div>", True),
    ("min max", 640, 480, 1.0, "<div id='a' style='width:50%;max-width:100px;min-width:200px;height:1px'></div><div id='b' style='height:4px;max-height:2px;min-height:3px'></div>", False),
    ("percent of auto height", 640, 480, 1.0, "<div><div id='a' style='height:50%'><div style='height:12px'></div></div></div>", False),
    ("centring", 640, 480, 1.25, "<div id='a' style='width:100dp;height:8dp;margin:0 auto'></div>", False),
    ("text lines", 640, 480, 1.0, "<div id='p' style='width:100px;font-size:20px'>ab cd efgh ijklmn op</div>", True),
    ("relative", 640, 480, 1.0, "<div id='a' style='position:relative;top:-2px;left:3px;right:50px;height:4px'></div><div id='b' style='height:4px'></div>", True),
    ("absolute in positioned", 640, 480, 1.0, "<div id='p' style='position:relative;margin-left:100px;margin-top:8px;height:32px;border-width:2px;padding:4px'><div id='c' style='position:absolute;left:0;right:0;top:4px;bottom:4px'></div></div>", True),
    ("em rem", 980, 720, 980 / 720, "<div id='a' style='font-size:2em;width:2em;height:1rem'><div id='b' style='font-size:0.5em;width:3em;height:2rem'></div></div>", False),
    ("text align", 640, 480, 1.0, "<div id='a' style='text-align:center;width:100px'>abcd</div><div id='b' style='text-align:right;width:100px'>ab</div>", False),
]

# Flex, scroll, transform and hit cases. Elements carrying data-scroll are scrolled to that top
# before anything is read; a case with "hit" in its name has a grid of points read with
# elementFromPoint.
HAND_MORE = [
    ("flex wrap-reverse space-evenly gaps", 640, 480, 1.0, "<div id='f' style='display:flex;width:100px;flex-wrap:wrap-reverse;align-items:center;justify-content:space-evenly;row-gap:4px;column-gap:6px;margin-top:200px'><div id='a' style='width:40px;height:10px'></div><div id='b' style='width:40px;height:20px'></div><div id='c' style='width:40px;height:5px'></div></div>", False),
    ("flex grow shrink basis", 640, 480, 1.0, "<div id='f' style='display:flex;width:300px'><div id='a' style='flex:1 1 0px;height:10px'></div><div id='b' style='flex:2 1 50px'>ab cd</div><div id='c' style='flex:0 0 40px;height:4px'></div></div>", False),
    ("flex shrink min", 640, 480, 1.0, "<div id='f' style='display:flex;width:100px'><div id='a' style='width:80px;min-width:60px;height:4px'></div><div id='b' style='width:80px;height:4px'></div><div id='c' style='width:80px;height:4px;flex-shrink:0'></div></div>", False),
    ("flex automatic minimum", 640, 480, 1.0, "<div id='f' style='display:flex;width:60px'><div id='a' style='width:10px'>abcdefgh</div><div id='b' style='width:100px;overflow:hidden'>abcd</div></div>", False),
    ("flex column grow", 640, 480, 1.0, "<div id='f' style='display:flex;flex-direction:column;height:200px;width:120px;align-items:center'><div id='a' style='flex-grow:1;width:20px'></div><div id='b' style='height:30px;max-height:20px'>ab</div><div id='c'>abcd</div></div>", False),
    ("flex reverse auto margins", 640, 480, 1.0, "<div id='f' style='display:flex;flex-direction:row-reverse;width:200px;height:50px'><div id='a' style='width:20px;height:10px;margin:auto 0'></div><div id='b' style='width:20px;margin-right:auto'></div><div id='c' style='width:30px;height:10px;margin-left:8px'></div></div>", False),
    ("flex baseline", 640, 480, 1.0, "<div id='f' style='display:flex;align-items:baseline;width:300px'><div id='a' style='font-size:32px'>ab</div><div id='b' style='padding-top:12px'>cd</div><div id='c' style='height:20px'></div></div>", True),
    ("flex column-reverse wrap stretch", 640, 480, 1.0, "<div id='f' style='display:flex;flex-direction:column-reverse;flex-wrap:wrap;height:100px;width:200px;column-gap:10px'><div id='a' style='height:60px'></div><div id='b' style='height:50px;width:30px'></div><div id='c' style='height:30px'></div></div>", False),
    ("flex absolute child and padding", 640, 480, 1.0, "<div id='f' style='display:flex;position:relative;padding:8px;width:100px;justify-content:flex-end'><div id='a' style='position:absolute;right:0;width:10px;height:10px'></div><div id='b' style='width:20px;height:20px'></div></div>", True),
    ("flex text row baseline", 640, 480, 1.0, "<div id='f' style='display:flex;width:200px;align-items:baseline'>ab cd<div id='a' style='font-size:32px'>ef</div>gh ij kl</div>", True),
    ("flex text column centre", 640, 480, 1.0, "<div id='f' style='display:flex;flex-direction:column;width:100px;align-items:center'>abc def ghi<div id='a' style='height:10px;width:20px'></div>  </div>", False),
    ("flex text wrap end", 640, 480, 1.0, "<div id='f' style='display:flex;flex-wrap:wrap;width:60px;justify-content:flex-end'>abcdefgh ij<div id='a' style='width:30px;height:5px'></div>kl</div>", True),
    ("flex text shrinks", 640, 480, 1.0, "<div id='f' style='display:flex;width:50px'>abc def ghi jkl<div id='a' style='width:30px;height:4px'></div></div>", False),
    ("scroll auto", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:50px;height:30px;padding:10px;scrollbar-width:none' data-scroll='1000000000'><div id='c' style='width:80px;height:100px'></div></div><div id='t' style='overflow:auto;width:50px;height:30px;padding:10px;scrollbar-width:none' data-scroll='-5'><div id='d' style='width:80px;height:100px'></div></div>", True),
    ("scroll hidden absolute", 640, 480, 1.0, "<div id='s' style='overflow:hidden;position:relative;width:50px;height:30px;padding:10px'><div id='c' style='position:absolute;top:40px;width:8px;height:40px'></div></div>", True),
    ("scroll nested moves boxes", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:100px;height:40px;scrollbar-width:none' data-scroll='25'><div id='c' style='height:30px;margin-bottom:7px'></div><div id='d' style='height:30px;padding:3px'><div id='e' style='height:10px;margin-left:20px'>ab</div></div></div>", True),
    ("scroll text overflow", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:40px;height:20px;white-space:nowrap;padding:2px;scrollbar-width:none' data-scroll='3'>abcd efgh ijkl</div>", True),
    ("transform rotate 45 hit", 640, 480, 1.0, "<div id='r' style='position:absolute;left:400px;top:0;width:40px;height:40px;transform:rotate(45deg)'></div>", False),
    ("transform chain hit", 640, 480, 1.0, "<div id='r' style='position:absolute;left:100px;top:200px;width:40px;height:40px;transform:translate(10px, 5px) scale(2) rotate(30deg)'><div id='c' style='margin-left:10px;width:10px;height:10px;transform:rotate(-20deg) translateX(50%)'></div></div>", False),
    ("transform dp and nested hit", 640, 480, 1.5, "<div id='p' style='margin:20dp;width:80dp;height:60dp;transform:scale(0.5, 1.5)'><div id='c' style='width:40dp;height:20dp;margin-left:10dp;transform:translateY(-10dp) rotate(90deg)'></div></div>", False),
    ("hit pointer-events and clip", 640, 480, 1.0, "<div id='p' style='pointer-events:none;width:100px;height:60px'><div id='c' style='pointer-events:auto;width:50px;height:30px'></div></div><div id='h' style='overflow:hidden;width:60px;height:40px'><div id='i' style='width:120px;height:80px'></div></div>", True),
    ("hit z-index order", 640, 480, 1.0, "<div id='a' style='position:relative;z-index:2;width:60px;height:60px'></div><div id='b' style='position:relative;z-index:1;top:-30px;left:20px;width:60px;height:60px'></div><div id='c' style='margin-top:-60px;width:90px;height:40px'></div><div id='d' style='position:absolute;left:10px;top:10px;width:20px;height:80px;z-index:-1'></div>", True),
    ("block in inline", 640, 480, 1.0, "<div id='p' style='width:200px'>xy<span id='s' style='padding:0 4px;border-left-width:3px;margin-left:2px'>ab<div id='d' style='height:10px;margin:5px 0'>cd</div>ef</span>gh</div><div id='q' style='width:200px'><span id='t'><div id='e' style='height:10px'></div></span></div>", True),
    ("block in nested inlines", 640, 480, 1.25, "<div id='p' style='width:160dp;text-align:center'><span id='s' style='font-size:24px'>ab cd<span id='u' style='padding-right:4px'>ef<div id='d' style='width:40px;margin:0 auto'>gh ij</div><div id='f' style='margin-top:6px'></div>kl</span> mn</span></div>", False),
    ("blocks in inline with inline-block", 640, 480, 1.0, "<div id='p' style='width:120px;line-height:24px'><span id='s'>a<span id='i' style='display:inline-block;width:20px;height:30px'></span><div id='d' style='padding:2px'>bc</div><div id='e' style='height:4px;margin-top:8px'></div>de fghij klmnop</span></div>", True),
    ("hit scrolled and transformed", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:120px;height:60px;scrollbar-width:none' data-scroll='30'><div id='a' style='height:50px'></div><div id='b' style='height:50px;margin-left:30px;transform:rotate(10deg)'></div></div>", False),
]

# Faults a later comparison found: one smallest document each.
HAND_FOUND = [
    ("max-height clamps the flow", 640, 480, 1.0, "<div id='p' style='max-height:20px'><div id='c' style='height:50px'></div></div><div id='q' style='height:2px'></div>", True),
    ("max-height percentage", 640, 480, 1.0, "<div id='r' style='height:100px'><div id='p' style='max-height:20%'><div id='c' style='height:50px'></div></div><div id='q' style='height:2px'></div></div>", True),
    ("over-constrained auto margins", 640, 480, 1.0, "<div style='width:300px'><div id='a' style='width:400px;margin:0 auto;height:2px'></div><div id='b' style='width:400px;margin-left:auto;height:2px'></div><div id='c' style='width:400px;margin-right:auto;margin-left:10px;height:2px'></div></div>", True),
    ("absolute centring", 640, 480, 1.0, "<div id='a' style='position:absolute;left:0;right:0;top:0;bottom:0;width:200px;height:100px;margin:auto'></div><div id='b' style='position:absolute;left:0;top:0;bottom:0;width:20px;height:100px;margin-top:auto'></div><div id='c' style='position:absolute;left:0;right:0;top:0;bottom:0;width:800px;height:600px;margin:auto'></div>", True),
    ("flex absolute children", 640, 480, 1.0, "<div id='f' style='display:flex;position:relative;width:200px;height:60px;justify-content:center;align-items:center'><div id='a' style='position:absolute;width:20px;height:10px'></div><div id='b' style='width:30px;height:30px'></div></div><div id='g' style='display:flex;flex-direction:column;position:relative;width:200px;height:60px;justify-content:flex-end;align-items:center;padding:5px'><div id='c' style='position:absolute;width:20px;height:10px'></div></div><div id='h' style='display:flex;flex-direction:row-reverse;position:relative;width:100px;height:40px;align-items:flex-end'><div id='d' style='position:absolute;width:20px;height:10px;margin:2px'></div></div>", True),
    ("relative percentages of auto height", 640, 480, 1.0, "<div><div id='a' style='position:relative;top:50%;height:10px'></div><div id='b' style='position:relative;bottom:50%;height:10px'></div></div><div style='height:100px'><div id='c' style='position:relative;top:10%;height:10px'></div></div>", True),
    ("scroll moves text", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:40px;height:20px;scrollbar-width:none' data-scroll='8'>ab cd ef gh</div><div id='t' style='overflow:hidden;width:40px;height:20px;padding:2px' data-scroll='5'>ab cd ef gh<div id='u' style='height:4px'></div></div>", True),
    ("scroll size with relative child", 640, 480, 1.0, "<div id='s' style='overflow:auto;width:50px;height:30px;padding:10px;scrollbar-width:none' data-scroll='1000'><div id='c' style='position:relative;top:3px;height:48px'><div id='d' style='height:4px'></div></div></div><div id='t' style='overflow:auto;width:50px;height:30px;padding:10px;scrollbar-width:none' data-scroll='1000'><div id='e' style='position:relative;top:30px;height:48px'></div></div>", True),
    ("border widths snap", 640, 480, 1.5, "<div id='a' style='border-width:1dp;width:10px;height:10px'></div><div id='b' style='border-width:0.5px;width:10px;height:10px'></div><div id='c' style='border-width:2.75px;padding:0.5px;margin:0.25px;width:10px;height:10px'></div><div id='d' style='border-width:0.25px 1.75px 3px 0;width:10dp;height:10px'></div>", False),
    ("min-height and last margin", 640, 480, 1.0, "<div id='p' style='min-height:50px'><div id='c' style='height:10px;margin-bottom:20px'></div></div><div id='q' style='height:2px'></div><div id='r' style='min-height:20px'><div id='d' style='height:10px;margin-bottom:30px'></div></div><div id='s' style='height:2px'></div>", True),
    ("hidden offset", 640, 480, 1.0, "<div style='margin:10px'><div id='h' style='display:none;margin:5px'><div id='i' style='height:4px'></div></div></div>", True),
    ("hit stacking contexts", 640, 480, 1.0, "<div id='f' style='display:flex;width:200px;height:60px'><div id='a' style='width:100px;height:60px;z-index:1'></div><div id='b' style='width:100px;height:60px;margin-left:-50px'></div></div><div id='o' style='opacity:0.5;width:100px;height:40px'></div><div id='p' style='margin-top:-20px;width:100px;height:40px;margin-left:40px'></div><div id='q' style='filter:opacity(0.9);width:100px;height:40px'></div><div id='r' style='margin-top:-20px;width:100px;height:40px;margin-left:40px'></div><div id='s' style='position:relative;width:100px;height:40px'></div><div id='t' style='margin-top:-20px;width:100px;height:40px;margin-left:40px'></div>", True),
]

# The demo menu page's markup body (tests/fixtures/ui/retained/rml/menu-page-body.rml, which a unit
# test keeps equal to what the page builds) at the window size the client test opens, at dp ratio 1
# and 1.5: paint_boxes.py paints the client's expected screen from these boxes.
MENU_PAGE_BODY = open(os.path.join(OUT, "menu-page-body.rml")).read()
HAND_PAGE = [
    ("menu page ratio 1", 1280, 720, 1.0, MENU_PAGE_BODY, True),
    ("menu page ratio 1.5", 1280, 720, 1.5, MENU_PAGE_BODY, True),
]

RATIOS = [1.0, 1.25, 1.5, 2.0, 0.75]
SIZES = [4, 8, 12, 16, 20, 24, 32]
WORDS = ["a", "ab", "abc", "abcd", "abcdefgh", "x", "yy"]


def generated(seed, count, ratios=RATIOS, prefix="generated"):
    rng = random.Random(seed)
    cases = []
    for n in range(count):
        ratio = ratios[n % len(ratios)]
        counter = [0]

        def length(allow_percent):
            unit = rng.choice(["px", "dp", "em"] + (["%"] if allow_percent else []))
            if unit == "em":
                return "%gem" % rng.choice([0.25, 0.5, 1, 2])
            if unit == "%":
                return "%g%%" % rng.choice([10, 25, 50])
            return "%d%s" % (rng.choice([0, 2, 4, 8, 16, 40]), unit)

        def node(depth):
            counter[0] += 1
            ident = "n%d" % counter[0]
            styles = []
            display = rng.choice(["block", "block", "inline-block", "inline"]) if depth else "block"
            styles.append("display:%s" % display)
            if rng.random() < 0.4:
                styles.append("width:%s" % length(True))
            if rng.random() < 0.3 and display != "inline":
                styles.append("height:%s" % length(False))
            for side in ["top", "bottom", "left", "right"]:
                if rng.random() < 0.25:
                    styles.append("margin-%s:%s" % (side, length(False)))
                if rng.random() < 0.2:
                    styles.append("padding-%s:%s" % (side, length(False)))
            if rng.random() < 0.2:
                styles.append("border-width:%dpx" % rng.choice([1, 2, 4]))
            if rng.random() < 0.3:
                styles.append("font-size:%dpx" % rng.choice(SIZES))
            if rng.random() < 0.2:
                styles.append("line-height:%dpx" % rng.choice([8, 16, 24, 40]))
            if rng.random() < 0.15:
                styles.append("box-sizing:border-box")
            if rng.random() < 0.15:
                styles.append("text-align:%s" % rng.choice(["left", "center", "right"]))
            if rng.random() < 0.1:
                styles.append("white-space:%s" % rng.choice(["nowrap", "pre", "pre-wrap", "pre-line"]))
            if depth and rng.random() < 0.1:
                styles.append("position:relative;top:%dpx;left:%dpx" % (rng.choice([-4, 4]), rng.choice([-8, 8])))
            if depth and rng.random() < 0.08:
                styles.append("position:absolute;left:%dpx;top:%dpx" % (rng.choice([0, 12]), rng.choice([0, 20])))
            inner = ""
            if depth < 3:
                for _ in range(rng.choice([0, 1, 2, 3])):
                    if rng.random() < 0.5:
                        inner += " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6))) + " "
                    elif display != "inline":
                        # Blocks inside inline boxes are the hand cases' (this keeps the seeded table as it was).
                        inner += node(depth + 1)
            tag = "span" if display in ("inline", "inline-block") else "div"
            return "<%s id='%s' style='%s'>%s</%s>" % (tag, ident, ";".join(styles), inner, tag)

        markup = "".join(node(0) for _ in range(rng.randint(1, 3)))
        if ratio * 16 % 4:
            # Text sizes stay multiples of 4 px: Chromium measures the face unrounded.
            markup = "<div style='font-size:16px'>" + markup + "</div>"
        cases.append(("%s %d" % (prefix, n), 640, 480, ratio, markup, False))
    return cases


def generated_flex(seed, count, ratios=RATIOS, prefix="flex"):
    rng = random.Random(seed)
    cases = []
    for n in range(count):
        ratio = ratios[n % len(ratios)]
        counter = [0]

        def px(values):
            return "%d%s" % (rng.choice(values), rng.choice(["px", "dp"]))

        def item(depth):
            counter[0] += 1
            ident = "n%d" % counter[0]
            styles = []
            if rng.random() < 0.5:
                styles.append("width:%s" % rng.choice([px([10, 20, 40, 60, 100]), "%d%%" % rng.choice([20, 50])]))
            if rng.random() < 0.5:
                styles.append("height:%s" % px([4, 8, 20, 40]))
            if rng.random() < 0.5:
                styles.append("flex:%s %s %s" % (rng.choice([0, 1, 2]), rng.choice([0, 1, 3]), rng.choice(["auto", "0px", px([20, 50])])))
            if rng.random() < 0.2:
                styles.append("min-width:%s" % px([0, 10, 30]))
            if rng.random() < 0.2:
                styles.append("max-width:%s" % px([20, 40, 80]))
            if rng.random() < 0.15:
                styles.append("max-height:%s" % px([8, 16]))
            for side in ["top", "bottom", "left", "right"]:
                if rng.random() < 0.15:
                    styles.append("margin-%s:%s" % (side, rng.choice(["auto", px([2, 4, 8])])))
                if rng.random() < 0.1:
                    styles.append("padding-%s:%s" % (side, px([2, 4])))
            if rng.random() < 0.15:
                styles.append("border-width:%dpx" % rng.choice([1, 2]))
            if rng.random() < 0.1:
                styles.append("overflow:hidden")
            if rng.random() < 0.2:
                styles.append("font-size:%dpx" % rng.choice(SIZES))
            inner = ""
            if depth < 1 and rng.random() < 0.2:
                inner = container(depth + 1)
            elif rng.random() < 0.5:
                inner = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))
            return "<div id='%s' style='%s'>%s</div>" % (ident, ";".join(styles), inner)

        def container(depth):
            counter[0] += 1
            ident = "n%d" % counter[0]
            styles = ["display:flex"]
            styles.append("flex-direction:%s" % rng.choice(["row", "row", "row-reverse", "column", "column-reverse"]))
            styles.append("flex-wrap:%s" % rng.choice(["nowrap", "nowrap", "wrap", "wrap-reverse"]))
            styles.append("justify-content:%s" % rng.choice(["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"]))
            styles.append("align-items:%s" % rng.choice(["stretch", "stretch", "flex-start", "flex-end", "center", "baseline"]))
            if rng.random() < 0.4:
                styles.append("row-gap:%s" % px([0, 4, 6]))
            if rng.random() < 0.4:
                styles.append("column-gap:%s" % px([0, 4, 10]))
            if depth == 0 or rng.random() < 0.5:
                styles.append("width:%s" % px([120, 200, 300]))
            if rng.random() < 0.5:
                styles.append("height:%s" % px([40, 80, 120]))
            if rng.random() < 0.3:
                styles.append("padding:%s" % px([2, 4, 8]))
            items = "".join(item(depth) for _ in range(rng.randint(1, 5)))
            return "<div id='%s' style='%s'>%s</div>" % (ident, ";".join(styles), items)

        markup = "".join(container(0) for _ in range(rng.randint(1, 2)))
        if ratio * 16 % 4:
            markup = "<div style='font-size:16px'>" + markup + "</div>"
        cases.append(("%s %d" % (prefix, n), 640, 480, ratio, markup, False))
    return cases


# The body is a block formatting context, as in the retained UI.
FIXED_SHEET = ("html{scrollbar-width:none;font-size:%gpx;height:100%%}*{border:0 solid transparent;scrollbar-width:none}body{display:flow-root;margin:0;width:100%%;height:100%%;"
               "font-family:RuiTest;font-size:%gpx;line-height:normal}div,tz-node{display:block}"
               "@font-face{font-family:RuiTest;src:url(data:font/ttf;base64,%s)}")

SCRIPT = """<script>
document.fonts.ready.then(function () {
  var out = {boxes: [], lines: [], bounds: [], scroll: [], hits: []};
  document.querySelectorAll('[data-scroll]').forEach(function (e) {
    e.scrollTop = parseFloat(e.getAttribute('data-scroll'));
  });
  document.querySelectorAll('[id]').forEach(function (e) {
    var s = getComputedStyle(e);
    if (s.overflowX != 'visible' || s.overflowY != 'visible')
      out.scroll.push([e.id, e.scrollWidth, e.scrollHeight, e.scrollTop, e.clientWidth, e.clientHeight]);
  });
  var transformed = [];
  document.querySelectorAll('*').forEach(function (e) {
    if (getComputedStyle(e).transform != 'none') transformed.push([e, e.style.transform]);
  });
  if (transformed.length) {
    document.querySelectorAll('[id]').forEach(function (e) {
      var r = e.getBoundingClientRect();
      out.bounds.push([e.id, r.left, r.top, r.width, r.height]);
    });
  }
  if (HIT) {
    var name = function (x, y) {
      var e = document.elementFromPoint(x, y);
      return !e || e == document.body || e == document.documentElement ? 'none' : e.id;
    };
    for (var y = 1.37; y < innerHeight && y < 320; y += 7.1) {
      for (var x = 1.37; x < innerWidth && x < 520; x += 7.1) {
        var got = name(x, y);
        // Points near an edge are left out. Chromium tests the whole pixel a point falls in against
        // positioned and transformed boxes, not the point: points whose pixel an edge may touch
        // (within 1 px along either axis, 2 px where a rotated edge may cross it) are left out.
        var d = transformed.length ? 2.01 : 1.01;
        if (name(x - d, y) != got || name(x + d, y) != got || name(x, y - d) != got || name(x, y + d) != got) continue;
        out.hits.push([Math.round(x * 100) / 100, Math.round(y * 100) / 100, got]);
      }
    }
  }
  transformed.forEach(function (t) { t[0].style.transform = 'none'; });
  document.querySelectorAll('[id]').forEach(function (e) {
    var r = e.getBoundingClientRect();
    out.boxes.push([e.id, r.left, r.top, r.width, r.height]);
  });
  var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (var t = walk.nextNode(); t; t = walk.nextNode()) {
    var owner = t.parentNode.id || '';
    // A range reads the text before the ellipsis replaced its end: such lines are not compared.
    if (getComputedStyle(t.parentNode).textOverflow == 'ellipsis') continue;
    var range = document.createRange();
    range.selectNodeContents(t);
    var rects = range.getClientRects();
    // A hanging preserved blank comes as a fragment of its own: it joins its line's rectangle.
    var last = null;
    for (var i = 0; i < rects.length; i++) {
      var r = rects[i];
      if (!(r.width > 0)) continue;
      if (last && last[2] == r.top && last[4] == r.height && Math.abs(last[1] + last[3] - r.left) < 0.01) {
        last[3] += r.width;
        continue;
      }
      last = [owner, r.left, r.top, r.width, r.height];
      out.lines.push(last);
    }
  }
  parent.document.getElementById('r' + INDEX).textContent = JSON.stringify(out);
});
</script>"""


def to_html(markup, ratio):
    return re.sub(r"(-?[0-9.]+)dp", lambda m: "%.6fpx" % (float(m.group(1)) * ratio), markup).replace("tz-node", "div")


def run_chromium(docs):
    """Lays each (width, height, html) out in its own srcdoc iframe; answers the results in order."""
    page = ["<html><body style='margin:0'>"]
    for i, (w, h, doc) in enumerate(docs):
        page.append("<iframe style='border:0;display:block' width='%d' height='%d' srcdoc=\"%s\"></iframe><pre id='r%d'></pre>" %
                    (w, h, html.escape(doc, quote=True), i))
    page.append("</body></html>")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "cases.html")
        open(path, "w").write("".join(page))
        dump = subprocess.run(["chromium", "--headless", "--disable-gpu", "--no-sandbox", "--user-data-dir=" + os.path.join(scratch, "ud"),
                               "--window-size=1280,720", "--virtual-time-budget=20000", "--dump-dom", "file://" + path],
                              capture_output=True, text=True, timeout=600).stdout
    results = {}
    for m in re.finditer(r"<pre id=\"r(\d+)\">(.*?)</pre>", dump, re.S):
        if m.group(2):
            results[int(m.group(1))] = json.loads(html.unescape(m.group(2)))
    return [results.get(i) for i in range(len(docs))]


def case_html(markup, ratio, font64, index, hit):
    return ("<html><head><style>" + FIXED_SHEET % (16 * ratio, 16 * ratio, font64) + "</style></head><body>" +
            to_html(markup, ratio) + SCRIPT.replace("INDEX", str(index)).replace("HIT", "true" if hit else "false") +
            "</body></html>")


def probe(ratio, markups):
    """Prints Chromium's boxes and lines for each markup in a 640x480 context: the quick way to learn
    what it does with a case before the fixtures are written again."""
    font64 = base64.b64encode(open(os.path.join(OUT, "layout-font.ttf"), "rb").read()).decode()
    results = run_chromium([(640, 480, case_html(m, ratio, font64, i, False)) for i, m in enumerate(markups)])
    for markup, result in zip(markups, results):
        print(markup)
        for row in (result or {}).get("boxes", []):
            print("  box", *row)
        for row in (result or {}).get("lines", []):
            print("  line", *row)


# The settings menu of tests/support/RmlSettingsMenu.h, written the same way.
PERF_SHEET = ("body{margin:0;font-family:RuiTest;font-size:16px;line-height:20px;}"
              "div{display:block;}"
              "#menu{display:flex;flex-direction:column;width:480px;height:360px;overflow:hidden;}"
              ".row{display:flex;align-items:center;flex-shrink:0;width:460px;height:24px;padding:0 10px;"
              "overflow:hidden;background-color:#203040;}"
              ".label{flex-grow:1;white-space:nowrap;}"
              ".value{width:120px;text-align:right;}"
              ".knob{width:12px;height:12px;margin-left:8px;background-color:#ffffff;}")

PERF_SCRIPT = """<pre id='r0'></pre><script>
// The face's load holds back the load event; the clock runs only outside virtual time.
window.addEventListener('load', () => {
  const menu = document.getElementById('menu');
  const measure = (count, change) => {
    const times = [];
    menu.offsetHeight;
    const begin = performance.now();
    for (let i = 0; i < count; i++) {
      change(i);
      const start = performance.now();
      menu.offsetHeight;
      times.push(performance.now() - start);
    }
    const mean = (performance.now() - begin) / count;
    times.sort((a, b) => a - b);
    return {median: times[times.length >> 1], min: times[0], max: times[times.length - 1], mean: mean};
  };
  const width = measure(60, i => { menu.style.width = (i & 1) ? '481px' : '480px'; });
  const restyle = measure(200, i => { document.body.style.lineHeight = (i & 1) ? '21px' : '20px'; });
  document.getElementById('r0').textContent = JSON.stringify(
      {width: width, restyle: restyle, font: document.fonts.check('16px RuiTest')});
});
</script>"""


def perf():
    font64 = base64.b64encode(open(os.path.join(OUT, "layout-font.ttf"), "rb").read()).decode()
    rows = "".join("<div class='row' id='row%d'><div class='label' id='label%d'>Setting %d</div>"
                   "<div class='value' id='value%d'>%d %%</div><div class='knob' id='knob%d'></div></div>" %
                   (i, i, i, i, i * 7 % 100, i) for i in range(125))
    page = ("<html><head><style>@font-face{font-family:RuiTest;src:url(data:font/ttf;base64," + font64 + ");}" +
            PERF_SHEET + "</style></head><body><div id='menu'>" + rows + "</div>" + PERF_SCRIPT + "</body></html>")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "perf.html")
        open(path, "w").write(page)
        dump = subprocess.run(["chromium", "--headless", "--disable-gpu", "--no-sandbox", "--user-data-dir=" + os.path.join(scratch, "ud"),
                               "--window-size=1280,720", "--timeout=10000", "--dump-dom", "file://" + path],
                              capture_output=True, text=True, timeout=600).stdout
    m = re.search(r"<pre id=\"r0\">(.*?)</pre>", dump, re.S)
    if not m or not m.group(1):
        sys.exit("chromium gave no timing")
    result = json.loads(html.unescape(m.group(1)))
    if not result.get("font"):
        sys.exit("chromium laid the menu out without the test face")
    for key, what in (("width", "the menu's width toggled"), ("restyle", "the inherited line height toggled")):
        r = result[key]
        print("chromium, 501-element menu, %s: median %.3f ms, min %.3f ms, max %.3f ms, mean %.3f ms" %
              (what, r["median"], r["min"], r["max"], r["mean"]))


def menu_texts():
    """id -> English text of every text node of the demo menu page, as its first frame shows it."""
    demo = os.path.join(ROOT, "demo", "basevlq")
    strings = {}
    for m in re.finditer(r'"(#str_[^"]+)"\s+"([^"]*)"', open(os.path.join(demo, "pak0", "strings", "english_velmor.lang")).read()):
        strings[m.group(1)] = m.group(2)
    page = json.load(open(os.path.join(demo, "pak2", "guis", "demo", "menu_page.rui")))
    texts = {}
    pending = [page["root"]]
    while pending:
        node = pending.pop()
        pending.extend(node.get("children", []))
        text = node.get("properties", {}).get("text")
        if node.get("type") == "text" and text:
            texts[node["id"]] = strings.get(text["value"], text["value"])
    # A text bound to a state's number shows that number from the first frame.
    initial = {name: state.get("initial") for name, state in page.get("state", {}).items()}
    for binding in page.get("bindings", []):
        value = binding["value"]
        if binding["property"] == "text" and isinstance(value, dict) and value.get("op") == "numberText":
            read = value["args"][0]
            if isinstance(read, dict) and isinstance(initial.get(read.get("state")), (int, float)):
                texts[binding["node"]] = "%.*f" % (value.get("decimals", 0), initial[read["state"]])
    return texts


def menu_text(face_path):
    texts = menu_texts()
    body = MENU_PAGE_BODY
    for ident, text in texts.items():
        at = body.index('id="%s" style="' % ident)
        close = body.index(">", at) + 1
        body = body[:close] + html.escape(text, quote=False) + body[close:]
    font64 = base64.b64encode(open(face_path, "rb").read()).decode()
    names = [("menu page ratio 1", 1.0), ("menu page ratio 1.5", 1.5)]
    answers = run_chromium([(1280, 720, case_html(body, ratio, font64, i, False)) for i, (_, ratio) in enumerate(names)])
    if any(a is None for a in answers):
        sys.exit("chromium did not answer every menu page case")
    out = {"texts": texts, "cases": [{"name": n, "ratio": r, "boxes": a["boxes"], "lines": a["lines"]}
                                     for (n, r), a in zip(names, answers)]}
    with open(os.path.join(OUT, "menu-page-text.json"), "w") as f:
        json.dump(out, f, indent=0)
        f.write("\n")


CSS_EXTENT_OUT = os.path.join(ROOT, "tests", "fixtures", "ui", "retained", "css_extent_chromium.json")

CSS_EXTENT_SCRIPT = """<script>
const cases = CASES;
const d = document.getElementById('d');
const out = [];
for (const c of cases) {
  d.style.cssText = 'position:absolute;left:0;top:0;border-style:solid;border-color:#000;box-sizing:' + c.sizing +
      ';padding:' + c.padding.map(v => v + 'px').join(' ') + ';border-width:' + c.border.map(v => v + 'px').join(' ');
  const axis = c.axis;
  const measure = size => { d.style[axis] = size + 'px'; return d.getBoundingClientRect()[axis]; };
  const at0 = measure(0);
  const atExtent = measure(c.extent);
  const size = Math.max(0, c.extent - (atExtent - c.extent));
  out.push({at0: at0, atExtent: atExtent, size: size, measured: measure(size)});
}
document.getElementById('r0').textContent = JSON.stringify(out);
</script>"""


def css_extent_cases():
    rng = random.Random(333)
    # The corners first: the case a content box cannot take, a border box that is all frame, nothing.
    cases = [("width", "content-box", 10, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("width", "border-box", 10, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("height", "content-box", 10, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("height", "border-box", 10, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("width", "content-box", 16, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("width", "border-box", 16, [4, 4, 4, 4], [4, 4, 4, 4]),
             ("width", "content-box", 0, [0, 0, 0, 0], [0, 0, 0, 0]),
             ("height", "border-box", 0, [0, 0, 0, 0], [0, 0, 0, 0]),
             ("width", "content-box", 100, [0, 7, 0, 3], [9, 2, 9, 1]),
             ("height", "content-box", 100, [7, 0, 3, 0], [2, 9, 1, 9])]
    extents = [0, 0.5, 1, 3, 10, 16, 24.25, 37.5, 64, 100, 128.75, 250, 333, 640]
    while len(cases) < 400:
        axis = ("width", "height")[len(cases) % 2]
        sizing = ("content-box", "border-box")[(len(cases) // 2) % 2]
        extent = rng.choice(extents) if rng.random() < 0.4 else rng.randrange(0, 1600) / 4
        padding = [0 if rng.random() < 0.25 else rng.randrange(0, 97) / 4 for _ in range(4)]
        border = [0 if rng.random() < 0.3 else rng.randrange(1, 9) for _ in range(4)]
        cases.append((axis, sizing, extent, padding, border))
    return cases


def css_extent():
    cases = css_extent_cases()
    payload = json.dumps([{"axis": a, "sizing": s, "extent": e, "padding": p, "border": b} for a, s, e, p, b in cases])
    page = ("<html><body style='margin:0'><div id='d'></div><pre id='r0'></pre>" +
            CSS_EXTENT_SCRIPT.replace("CASES", payload) + "</body></html>")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "extent.html")
        open(path, "w").write(page)
        dump = subprocess.run(["chromium", "--headless", "--disable-gpu", "--no-sandbox", "--user-data-dir=" + os.path.join(scratch, "ud"),
                               "--window-size=1280,720", "--dump-dom", "file://" + path],
                              capture_output=True, text=True, timeout=600).stdout
    m = re.search(r"<pre id=\"r0\">(.*?)</pre>", dump, re.S)
    if not m or not m.group(1):
        sys.exit("chromium measured no extent")
    answers = json.loads(html.unescape(m.group(1)))
    if len(answers) != len(cases):
        sys.exit("chromium measured %d of %d extents" % (len(answers), len(cases)))
    with open(CSS_EXTENT_OUT, "w") as f:
        f.write("{\"rows\": [\n")
        for i, ((axis, sizing, extent, padding, border), r) in enumerate(zip(cases, answers)):
            row = {"axis": axis, "sizing": sizing, "extent": extent, "padding": padding, "border": border,
                   "size": r["size"], "measured": r["measured"], "reachable": r["measured"] == extent,
                   "at0": r["at0"], "atExtent": r["atExtent"]}
            f.write(json.dumps(row) + (",\n" if i + 1 < len(cases) else "\n"))
        f.write("]}\n")
    print("%d extents, %d reachable" % (len(cases), sum(1 for (_, _, e, _, _), r in zip(cases, answers) if r["measured"] == e)))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--menu-text":
        menu_text(sys.argv[2])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--css-extent":
        css_extent()
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--perf":
        perf()
        return
    if len(sys.argv) > 2 and sys.argv[1] == "--probe":
        # --probe RATIO MARKUP...: no fixture is written.
        probe(float(sys.argv[2]), sys.argv[3:])
        return
    font_path = os.path.join(OUT, "layout-font.ttf")
    write_font(font_path)
    font64 = base64.b64encode(open(font_path, "rb").read()).decode()
    # The main table over five ratios, and a group at the ratio of a 980 px design on a 720 px screen.
    cases = (HAND + generated(273, 240) + generated(720, 40, [980 / 720], "ratio 980/720") + HAND_MORE +
             generated_flex(274, 120) + generated_flex(275, 20, [980 / 720], "flex 980/720") + HAND_FOUND + HAND_PAGE)
    answers = run_chromium([(w, h, case_html(markup, ratio, font64, i, "hit" in name))
                            for i, (name, w, h, ratio, markup, exact) in enumerate(cases)])
    results = {i: r for i, r in enumerate(answers) if r is not None}
    if len(results) != len(cases):
        sys.exit("chromium answered %d of %d cases" % (len(results), len(cases)))
    case_list = [{"name": n, "width": w, "height": h, "ratio": r, "exact": e, "markup": m}
                 for (n, w, h, r, m, e) in cases]
    expected = []
    for i in range(len(cases)):
        entry = {"name": cases[i][0], "boxes": results[i]["boxes"], "lines": results[i]["lines"]}
        for key in ("bounds", "scroll", "hits"):
            if results[i][key]:
                entry[key] = results[i][key]
        expected.append(entry)
    with open(os.path.join(OUT, "layout-cases.json"), "w") as f:
        json.dump({"cases": case_list}, f, indent=0)
        f.write("\n")
    with open(os.path.join(OUT, "layout-expected.json"), "w") as f:
        json.dump({"cases": expected}, f, indent=0)
        f.write("\n")
    print("%d cases" % len(cases))


if __name__ == "__main__":
    main()
