#!/usr/bin/python3
# Prints "width height label" for every size given on the command line as WxH: the nearest common
# ratio within 4 % of its value, else the reduced fraction when both terms are at most 64.
import sys
from fractions import Fraction
from math import gcd

import numpy

COMMON = [(5, 4), (4, 3), (3, 2), (5, 3), (16, 10), (16, 9), (21, 9), (32, 10), (32, 9)]


def label(w, h):
    if w < 1 or h < 1:
        return ""
    # The engine compares in single precision.
    ratio = numpy.float32(w) / numpy.float32(h)
    best = min(range(len(COMMON)),
               key=lambda i: (abs(ratio - numpy.float32(COMMON[i][0]) / numpy.float32(COMMON[i][1])), i))
    n, d = COMMON[best]
    value = numpy.float32(n) / numpy.float32(d)
    if abs(ratio - value) <= value * numpy.float32(0.04):
        return "%d:%d" % (n, d)
    f = Fraction(w, h)
    assert f.numerator == w // gcd(w, h)
    if f.numerator <= 64 and f.denominator <= 64:
        return "%d:%d" % (f.numerator, f.denominator)
    return ""


for arg in sys.argv[1:]:
    w, h = (int(x) for x in arg.split("x"))
    print(w, h, label(w, h))
