#!/usr/bin/python3
"""An independent model of the channel's payload packing and connection tag.

Usage: zero_run_model.py TAG_HEADER CASES_JSON

TAG_HEADER is the C++ header that holds the tag's two constants; CASES_JSON a list of cases, each
answered by one output line of hex (or a decimal tag):
  {"kind": "pack", "payload": HEX}                    -> the packed bytes
  {"kind": "tag", "seed": N, "word": N}               -> the 16-bit tag, decimal
  {"kind": "datagram", "seed": N, "id": N, "sequence": N, "ack": N,
   "records": [[NUMBER, HEX], ...], "message": HEX}   -> the whole unfragmented datagram
"""

import json
import re
import struct
import sys

WORD_BITS = 3
MAX_RUN = 1 << WORD_BITS
MASK32 = 0xFFFFFFFF


def pack(data):
    """Zero-based run-length packing of 3-bit words, least significant bit first.

    The input reads as zeros past its end, and a new token starts at every bit position up to and
    including the end, so an input ending on a word boundary gets one more zero run.
    """
    total_bits = len(data) * 8

    def word_at(pos):
        value = 0
        for i in range(WORD_BITS):
            bit = pos + i
            if bit < total_bits and (data[bit >> 3] >> (bit & 7)) & 1:
                value |= 1 << i
        return value

    out_words = []
    pos = 0
    while pos <= total_bits:
        word = word_at(pos)
        pos += WORD_BITS
        if word != 0:
            out_words.append(word)
            continue
        count = 1
        while count < MAX_RUN and word_at(pos) == 0:
            count += 1
            pos += WORD_BITS
        out_words.append(0)
        out_words.append(count - 1)

    out = bytearray((len(out_words) * WORD_BITS + 7) // 8)
    bit = 0
    for word in out_words:
        for i in range(WORD_BITS):
            if (word >> i) & 1:
                out[bit >> 3] |= 1 << (bit & 7)
            bit += 1
    return bytes(out)


def read_constants(header_path):
    with open(header_path, encoding="utf-8") as f:
        text = f.read()
    values = {}
    for name in ("K1", "K2"):
        match = re.search(r"MSG_CHANNEL_TAG_" + name + r"\s*=\s*(0[xX][0-9a-fA-F]+|\d+)[uU]?\s*;", text)
        if match is None:
            sys.exit("no " + name + " in " + header_path)
        values[name] = int(match.group(1), 0)
    return values["K1"], values["K2"]


def tag(seed, word, k1, k2):
    m = (seed * k1) & MASK32
    v = m ^ ((word + k2 + ((m << 6) & MASK32) + (m >> 2)) & MASK32)
    v = (v * 0x85EBCA6B) & MASK32
    v ^= v >> 13
    v = (v * 0xC2B2AE35) & MASK32
    v ^= v >> 16
    return v & 0xFFFF


def message_data(payload):
    return struct.pack("<h", len(payload)) + pack(payload)


def main():
    # The packing's own known answer: 0x05 is the words 5, 0, 0 (padded), and the zero run
    # takes in the padding and the zeros past the end.
    assert pack(b"\x05") == b"\xc5\x01"
    k1, k2 = read_constants(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        cases = json.load(f)
    for case in cases:
        kind = case["kind"]
        if kind == "pack":
            print(pack(bytes.fromhex(case["payload"])).hex())
        elif kind == "tag":
            print(tag(case["seed"], case["word"], k1, k2))
        elif kind == "datagram":
            payload = struct.pack("<I", case["ack"] & MASK32)
            for number, record in case["records"]:
                body = bytes.fromhex(record)
                payload += struct.pack("<HI", len(body), number & MASK32) + body
            payload += b"\x00\x00" + bytes.fromhex(case["message"])
            sequence = case["sequence"] & MASK32
            head = struct.pack("<hIH", case["id"], sequence, tag(case["seed"], sequence, k1, k2))
            print((head + message_data(payload)).hex())
        else:
            sys.exit("unknown case kind " + kind)


if __name__ == "__main__":
    main()
