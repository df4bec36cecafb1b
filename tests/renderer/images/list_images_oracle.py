#!/usr/bin/python3
"""Checks a printed image listing against the listing rules, from the table alone.

usage: list_images_oracle.py TABLE MODE OUTPUT
TABLE: one image a line, "index<TAB>loaded<TAB>format<TAB>bytes<TAB>name".
Prints "OK" or what differs.
"""
import re
import sys

COMPRESSED = {7, 8, 15, 16, 17, 18, 20, 21}
HEADER = "       -w-- -h-- filt -fmt-- wrap  use  size --name-------"


def expected(table, mode):
    if mode == "unloaded":
        sel = [t for t in table if not t["loaded"]]
    else:
        sel = [t for t in table if t["loaded"]]
    if mode == "uncompressed":
        sel = [t for t in sel if t["format"] not in COMPRESSED]
    if mode == "duplicated":
        later = lambda t: any(u["name"].lower() == t["name"].lower() and u["index"] > t["index"] for u in table)
        sel = [t for t in sel if later(t)]
    sorted_mode = mode in ("sorted", "oversized", "namesort")
    if mode in ("sorted", "oversized"):
        sel = sorted(sel, key=lambda t: (-t["bytes"], t["name"].lower()))
    elif mode == "namesort":
        sel = sorted(sel, key=lambda t: (t["name"].lower(), t["index"]))
    lines = ["", HEADER]
    total = sum(t["bytes"] for t in sel)
    done = 0
    for n, t in enumerate(sel, 1):
        lines.append(("IMAGE", t["index"], t["name"]))
        done += t["bytes"]
        if sorted_mode and n % 10 == 0:
            lines.append("-------- %5.1f of %5.1f megs --------" % (done / 1048576.0, total / 1048576.0))
    lines.append(HEADER)
    lines.append(" %i images (%i total)" % (len(sel), len(table)))
    lines.append(" %5.1f total megabytes of images" % (done / 1048576.0))
    lines += ["", ""]
    return lines


def parse(text):
    out = []
    for line in text.split("\n")[:-1]:
        m = re.match(r"^( {0,3}\d+):[ F][ CVA] *\d+ +\d+ .* (\S+)$", line)
        if m:
            out.append(("IMAGE", int(m.group(1)), m.group(2)))
        else:
            out.append(line)
    return out


def main():
    table = []
    with open(sys.argv[1]) as f:
        for row in f:
            index, loaded, fmt, size, name = row.rstrip("\n").split("\t")
            table.append({"index": int(index), "loaded": loaded == "1", "format": int(fmt), "bytes": int(size),
                          "name": name})
    with open(sys.argv[3]) as f:
        got = parse(f.read())
    want = expected(table, sys.argv[2])
    if got == want:
        print("OK")
        return
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        if g != w:
            print("line %d: got %r, want %r" % (i, g, w))
            return


main()
