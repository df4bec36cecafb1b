#!/usr/bin/python3
"""Oracles for the retained UI's text rules, printed one case a line.

utf8: every 1- and 2-byte string, seeded random 3- to 6-byte strings and the edge cases, each as
"<hex> <1|0>": 1 when Python's strict UTF-8 codec takes the bytes and they hold no NUL (the codec
already refuses overlongs, surrogates, values above U+10FFFF and cut-off sequences).

floats: seeded doubles (random bit patterns, powers of ten, exact halfway cases) as
"<bits hex> <style> <precision> <text>" with Python's format() for fixed (1), scientific (2) and
general (0), and decimal.Decimal's exact value in fixed form for some of them.

runs: seeded random strings of scalar values from every UTF-8 length as "<hex> <ranges>", the
ranges "begin-end" of each character's bytes from str.encode, comma-separated ("-" when empty).

fit: seeded random texts and node widths as "<hex> <width> <overflows> <overflow index> <last space>",
where a text fits a text node of that content width: each character advances by fit_advance(code
point) plus a letter spacing of 0.5 (every value a multiple of 1/4, so the sums are exact), the pen
after each character rounded half away from zero is compared with the width, the first character
that passes it stops the text there (after it when it is the first), and the last space before
that is remembered.
"""
import decimal
import random
import struct
import sys


def utf8_cases():
    yield b""
    for a in range(256):
        yield bytes([a])
    for a in range(256):
        for b in range(256):
            yield bytes([a, b])
    rng = random.Random(2511)
    # Biased toward lead and continuation bytes so that most strings are near-valid.
    pool = list(range(0x80, 0xC0)) + list(range(0xC0, 0x100)) + [0x00, 0x41, 0x7F]
    for _ in range(40000):
        n = rng.randint(3, 6)
        yield bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randrange(256) for _ in range(n))
    for case in (b"a\x00", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82",
                 b"\xf4\x8f\xbf\xbf", b"\xef\xbf\xbf", b"\xed\x9f\xbf", b"\xee\x80\x80",
                 b"\xe0\xa0\x80", b"\xe0\x9f\xbf", b"\xf0\x90\x80\x80", b"\xf0\x8f\xbf\xbf"):
        yield case


def utf8_valid(data):
    try:
        data.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return False
    return b"\x00" not in data


def double_cases():
    rng = random.Random(2512)
    for _ in range(90000):
        bits = rng.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if value != value or value in (float("inf"), float("-inf")):
            continue
        yield value
    for k in range(-30, 31):
        yield float(10.0 ** k)
        yield -float(10.0 ** k)
    # Exact ties at the rounding digit: m / 2^e with small e.
    for _ in range(12000):
        e = rng.randint(1, 12)
        m = rng.randint(1, 1 << 20) * 2 + 1
        yield m / float(1 << e)
    for value in (0.0, -0.0, 0.5, 1e-05, 123456789.0, 0.1, 2.5e-07, 0.125, 2.5, 5e-324, 1.7976931348623157e308):
        yield value


def floats():
    rng = random.Random(2513)
    out = sys.stdout
    for index, value in enumerate(double_cases()):
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        pf = rng.randint(0, 25)
        pe = rng.randint(0, 25)
        pg = rng.randint(0, 25)
        out.write("%016x 1 %d %s\n" % (bits, pf, format(value, ".%df" % pf)))
        out.write("%016x 2 %d %s\n" % (bits, pe, format(value, ".%de" % pe)))
        out.write("%016x 0 %d %s\n" % (bits, pg, format(value, ".%dg" % pg)))
        if index % 10 == 0:
            exact = decimal.Decimal(value)
            digits = max(0, -exact.as_tuple().exponent)
            out.write("%016x 1 %d %s\n" % (bits, digits, format(exact, ".%df" % digits)))


def runs():
    rng = random.Random(2514)
    # One, two, three and four bytes each, surrogates and NUL left out.
    spans = [(0x01, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
    for _ in range(200):
        text = ""
        for _ in range(rng.randint(0, 12)):
            low, high = rng.choice(spans)
            text += chr(rng.randint(low, high))
        ranges = []
        at = 0
        for ch in text:
            size = len(ch.encode("utf-8"))
            ranges.append("%d-%d" % (at, at + size))
            at += size
        encoded = text.encode("utf-8")
        sys.stdout.write("%s %s\n" % (encoded.hex() or "-", ",".join(ranges) or "-"))


def fit_advance(code):
    """The test host's advance at the fit cases' size: 4 to 9 px in steps of 1/4."""
    return 4 + (code % 21) * 0.25


def fit():
    rng = random.Random(306)
    pool = "abcdefghij      \u00e9\u00df\u20ac\u6f22"
    for _ in range(100):
        text = "".join(rng.choice(pool) for _ in range(rng.randint(1, 24)))
        width = rng.randint(1, 140)
        pen = 0.0
        at = 0
        overflow = -1
        last_space = -1
        for ch in text:
            size = len(ch.encode("utf-8"))
            pen += fit_advance(ord(ch)) + 0.5
            if int(pen + 0.5) > width:
                overflow = at if at != 0 else at + size
                break
            if ch == " ":
                last_space = at
            at += size
        sys.stdout.write("%s %d %d %d %d\n" % (text.encode("utf-8").hex(), width, 1 if overflow >= 0 else 0,
                                                overflow, last_space))


def main():
    if sys.argv[1:] == ["utf8"]:
        for case in utf8_cases():
            sys.stdout.write("%s %d\n" % (case.hex() or "-", 1 if utf8_valid(case) else 0))
    elif sys.argv[1:] == ["floats"]:
        floats()
    elif sys.argv[1:] == ["runs"]:
        runs()
    elif sys.argv[1:] == ["fit"]:
        fit()
    else:
        sys.exit("usage: text_oracle.py utf8|floats|runs|fit")


if __name__ == "__main__":
    main()
