#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_format into tests/fuzz-corpus/format/.

One seed is: kind (0 Iw, 1 Fw.d single, 2 Fw.d double, 3 Ew.d, 4 Dw.d),
width - 1, decimals, then the value (int32, float or double, little endian).
The values are the corner cases of the report's fields: zero of both signs,
half-way values, values that fill or overflow the width, rounding carries,
subnormals, the ends of the ranges, infinities and NaN.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "tests", "fuzz-corpus", "format")
os.makedirs(out, exist_ok=True)

ints = [(0, 1), (-1, 2), (5, 10), (-2147483648, 11), (2147483647, 10), (123456, 5)]
floats = [
    (0.0, 10, 3), (-0.0, 10, 3), (1.0, 6, 3), (0.125, 5, 2), (-0.125, 5, 2), (9999999.0, 10, 3),
    (1234567.89, 20, 3), (12345.678, 10, 3), (-0.0004, 10, 3), (-0.00004, 10, 3), (0.5, 4, 3),
    (-0.5, 6, 1), (123.456, 10, 2), (123.456, 15, 3), (0.9999999, 8, 3), (9.9999, 10, 2),
    (1.4e-45, 40, 20), (3.4028235e38, 40, 20), (1e-40, 12, 5), (float("inf"), 10, 3),
    (float("-inf"), 3, 1), (float("nan"), 10, 3), (5.0, 4, 0), (0.4, 3, 0),
]
doubles = [
    (987.0, 24, 16), (2147483646.0, 24, 16), (0.1, 40, 20), (1e-300, 20, 11), (1.2345678901e123, 20, 11),
    (-9.999999999999999e99, 25, 15), (5e-324, 40, 20), (1.7976931348623157e308, 40, 20),
    (0.5, 6, 1), (-0.125, 7, 2), (float("nan"), 8, 3), (float("-inf"), 8, 3),
]

n = 0


def seed(kind, w, d, payload):
    global n
    n += 1
    with open(os.path.join(out, "seed-%02d-kind%d" % (n, kind)), "wb") as f:
        f.write(bytes([kind, w - 1, d]) + payload)


for v, w in ints:
    seed(0, w, 0, struct.pack("<i", v) + bytes(4))
for v, w, d in floats:
    seed(1, w, d, struct.pack("<f", v) + bytes(4))
    seed(3, w, d, struct.pack("<f", v) + bytes(4))
for v, w, d in doubles:
    seed(2, w, d, struct.pack("<d", v))
    seed(4, w, d, struct.pack("<d", v))
print("%d seeds in %s" % (n, os.path.normpath(out)))
