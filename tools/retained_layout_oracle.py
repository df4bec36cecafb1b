#!/usr/bin/python3
"""Writes the retained UI layout's oracle fixtures, by hand, never in CI.

Needs Debian's chromium and python3-fonttools (apt-get install chromium python3-fonttools).
Writes, under tests/fixtures/ui/retained/rml/:
  layout-font.ttf       the test face "RuiTest": 1024 units per em, every printable ASCII glyph and
                        the ellipsis 512 wide, ascent 768, descent 256, no kerning
  layout-cases.json     each case: context size, dp ratio and our markup (the body's content)
  layout-expected.json  Chromium's border box of every id and box of every text line, per case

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
                        # Blocks inside inline boxes (anonymous block splitting) are not laid out.
                        inner += node(depth + 1)
            tag = "span" if display in ("inline", "inline-block") else "div"
            return "<%s id='%s' style='%s'>%s</%s>" % (tag, ident, ";".join(styles), inner, tag)

        markup = "".join(node(0) for _ in range(rng.randint(1, 3)))
        if ratio * 16 % 4:
            # Text sizes stay multiples of 4 px: Chromium measures the face unrounded.
            markup = "<div style='font-size:16px'>" + markup + "</div>"
        cases.append(("%s %d" % (prefix, n), 640, 480, ratio, markup, False))
    return cases


# The body is a block formatting context, as in the retained UI.
FIXED_SHEET = ("html{scrollbar-width:none;font-size:%gpx}*{border:0 solid transparent}body{display:flow-root;margin:0;width:100%%;height:100%%;"
               "font-family:RuiTest;font-size:%gpx;line-height:normal}div,tz-node{display:block}"
               "@font-face{font-family:RuiTest;src:url(data:font/ttf;base64,%s)}")

SCRIPT = """<script>
document.fonts.ready.then(function () {
  var out = {boxes: [], lines: []};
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


def main():
    font_path = os.path.join(OUT, "layout-font.ttf")
    write_font(font_path)
    font64 = base64.b64encode(open(font_path, "rb").read()).decode()
    # The main table over five ratios, and a group at the ratio of a 980 px design on a 720 px screen.
    cases = HAND + generated(273, 240) + generated(720, 40, [980 / 720], "ratio 980/720")
    page = ["<html><body style='margin:0'>"]
    for i, (name, w, h, ratio, markup, exact) in enumerate(cases):
        doc = ("<html><head><style>" + FIXED_SHEET % (16 * ratio, 16 * ratio, font64) + "</style></head><body>" +
               to_html(markup, ratio) + SCRIPT.replace("INDEX", str(i)) + "</body></html>")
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
    if len(results) != len(cases):
        sys.exit("chromium answered %d of %d cases" % (len(results), len(cases)))
    case_list = [{"name": n, "width": w, "height": h, "ratio": r, "exact": e, "markup": m}
                 for (n, w, h, r, m, e) in cases]
    expected = [{"name": cases[i][0], "boxes": results[i]["boxes"], "lines": results[i]["lines"]} for i in range(len(cases))]
    with open(os.path.join(OUT, "layout-cases.json"), "w") as f:
        json.dump({"cases": case_list}, f, indent=0)
        f.write("\n")
    with open(os.path.join(OUT, "layout-expected.json"), "w") as f:
        json.dump({"cases": expected}, f, indent=0)
        f.write("\n")
    print("%d cases" % len(cases))


if __name__ == "__main__":
    main()
