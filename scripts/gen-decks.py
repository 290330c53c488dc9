#!/usr/bin/env python3
"""Writes random but valid input decks for comparing builds of bandsim.

    scripts/gen-decks.py [--seed S] [--count N] [--first K] DIR

writes DIR/gen-S-K.par ... DIR/gen-S-(K+N-1).par. Deck i depends only on S and
i, so a larger N adds decks without changing the others, and one deck can be
made again alone (--first i --count 1).

The decks cover what the reader accepts: one or two variables, grids of 1 to
50 rows and columns (never 1 x 1), square and oblong cells, the Hermite and
the linear transformation (with and without spatial noise), unconditioned and
conditioned runs with anisotropic models, data inside and outside the grid,
on nodes and between them, coincident data (a singular co-kriging system),
the under-sampling flag with unsampled values, and test locations. The values
are written in the free format's many shapes (fixed and exponent forms, D
exponents, integers for reals, repeat counts, commas and tabs, comments after
the last value of a record, records over several lines, a slash that ends a
record early), so a difference in how a C library converts text to numbers
shows up too.

Every deck keeps the reader's rules (docs/bad-input.md): the window
NR = trunc(SRANGE / (2 DX)) is at least 1 and NGMAX + 2 NR + 1 <= 500, the
data number 1..30 with one variable and 1..19 with two, at most 20 test
locations, no datum or test location at north = east = 0 (that record closes
the list). Runs are kept small (most grids and windows are small, a few are
the largest), so that thousands of decks run in a minute on a few cores.
"""

import argparse
import math
import os
import random
import struct
import sys

MAXLINE = 500
MAXTEST = 20


def f32(x):
    """The single-precision value of x (as the reader stores a real)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def ngmax_of(nrow, ncol):
    return int(math.sqrt(float(nrow * nrow + ncol * ncol)) + 5.0)


class Writer:
    """Renders values in varied but valid free-format shapes."""

    def __init__(self, rng, style):
        self.rng = rng
        # style 0: plain one record per line, every value in a simple form;
        # style 1: varied number shapes and separators;
        # style 2: also records split over lines, repeats and comments.
        self.style = style
        self.lines = []

    def sep(self):
        if self.style == 0:
            return " "
        return self.rng.choice([" ", " ", "  ", "\t", ", ", ",", " , "])

    def real(self, x, digits=None):
        """Text of the real x; the reader's value is f32 of the text."""
        r = self.rng
        if digits is None:
            digits = r.choice([3, 4, 6, 7]) if self.style else 6
        if x == 0.0:
            choices = ["0.0", "0", "0.", ".0", "0E0", "0.0D0", "-0.0"] if self.style else ["0.0"]
            return r.choice(choices)
        if self.style == 0:
            return repr(float("%.*g" % (digits, x)))
        shape = r.randrange(8)
        if shape == 0:
            t = "%.*e" % (digits - 1, x)
        elif shape == 1:
            t = ("%.*e" % (digits - 1, x)).replace("e", "D")
        elif shape == 2:
            t = ("%.*E" % (digits - 1, x)).replace("E+0", "E").replace("E-0", "E-")
        elif shape == 3 and x == int(x) and abs(x) < 1e9:
            t = "%d" % int(x)
        elif shape == 4:
            t = "%.*g" % (digits, x)
            if "." in t and "e" not in t:
                t = t.replace("0.", ".", 1) if t.startswith("0.") or t.startswith("-0.") else t
        elif shape == 5:
            t = "%.9g" % x  # a full single-precision text
        elif shape == 6 and x > 0:
            t = "+" + ("%.*g" % (digits, x))
        else:
            t = repr(float("%.*g" % (digits, x)))
        return t

    def record(self, items, comment=None):
        """One record: items are texts. Style 2 may split it over lines."""
        r = self.rng
        if self.style >= 2 and len(items) > 2 and r.random() < 0.15:
            cut = r.randrange(1, len(items))
            self.lines.append(self.sep().join(items[:cut]) + ("," if r.random() < 0.3 else ""))
            self.lines.append(self.sep().join(items[cut:]))
        else:
            self.lines.append(self.sep().join(items))
        if comment is not None and self.style >= 1 and r.random() < 0.3:
            self.lines[-1] += r.choice(["   ", "\t", "  ! "]) + comment

    def text(self):
        return "\n".join(self.lines) + "\n"


def repeats(texts, rng):
    """Joins runs of equal texts as r*v (the reader's repeat count)."""
    out = []
    i = 0
    while i < len(texts):
        j = i
        while j < len(texts) and texts[j] == texts[i]:
            j += 1
        n = j - i
        if n > 1 and rng.random() < 0.7:
            out.append("%d*%s" % (n, texts[i]))
        else:
            out.extend(texts[i:j])
        i = j
    return out


def value_of(text):
    """The single-precision value the reader stores for a real's text."""
    t = text.replace("D", "E").replace("d", "e")
    return f32(float(t))


def pick_window(rng, w, fdx, ngmax):
    """The text of a range SRANGE whose NR = trunc(SRANGE / (2 DX)) is valid."""
    nr_max = (MAXLINE - ngmax - 1) // 2
    u = rng.random()
    if u < 0.70:
        nr = rng.randint(1, min(nr_max, 8))
    elif u < 0.92:
        nr = rng.randint(1, min(nr_max, 40))
    else:
        nr = rng.randint(max(1, nr_max - 3), nr_max)  # the widest windows
    for _ in range(100):
        exact = rng.random() < 0.2  # exactly 2 NR DX, where that is exact in single precision
        frac = 0.0 if exact else rng.uniform(0.05, 0.95)
        text = w.real(2.0 * fdx * (nr + frac), 9 if exact else None)
        q = value_of(text) / (fdx * 2.0)
        if exact and q == nr:
            return text
        if not exact and int(q) == nr and q - nr > 1e-4 and nr + 1 - q > 1e-4:
            return text
    raise RuntimeError("no window found")


def grid_size(rng):
    u = rng.random()
    if u < 0.55:
        return rng.randint(1, 12)
    if u < 0.85:
        return rng.randint(13, 30)
    return rng.randint(31, 50)


def cell_size(rng):
    return rng.choice([1.0, 1.0, 1.0, 0.5, 2.0, 0.25, 1.5, 3.0, 10.0, 25.0, 100.0, 0.1,
                       round(rng.uniform(0.2, 20.0), 3)])


def model(rng, w, sill_scale, aniso):
    """A spherical model record: nugget, sill, range, angle, ratio."""
    sill = sill_scale * rng.uniform(0.3, 2.0)
    nugget = 0.0 if rng.random() < 0.4 else sill * rng.uniform(0.0, 0.5)
    rng_ = rng.choice([rng.uniform(1.0, 10.0), rng.uniform(5.0, 40.0)]) * aniso["scale"]
    if aniso["on"]:
        angle = rng.choice([0.0, 30.0, 45.0, 90.0, -30.0, 135.0, 180.0, 270.0,
                            round(rng.uniform(-360.0, 360.0), 2), round(rng.uniform(0.0, 180.0), 4)])
        ratio = rng.choice([1.0, 0.5, 2.0, 1.5, 3.0, round(rng.uniform(0.2, 5.0), 3)])
    else:
        angle, ratio = 0.0, 1.0
    return [w.real(nugget), w.real(sill), w.real(rng_), w.real(angle), w.real(ratio)]


def deck(seed, index):
    rng = random.Random("bandsim-deck:%d:%d" % (seed, index))
    style = rng.choice([0, 0, 1, 1, 2])
    w = Writer(rng, style)

    nvar = 1 if rng.random() < 0.5 else 2
    while True:
        nrow, ncol = grid_size(rng), grid_size(rng)
        if rng.random() < 0.05:
            nrow = 1
        elif rng.random() < 0.05:
            ncol = 1
        if not (nrow == 1 and ncol == 1):
            break
    dx = cell_size(rng)
    dy = dx if rng.random() < 0.6 else cell_size(rng)
    ymax = rng.choice([float(nrow) * dy, 0.0, 100.0, 1000.0, -50.0, round(rng.uniform(-1e4, 1e5), 1)])
    xmin = rng.choice([0.0, 0.0, 50.0, -20.0, 12345.0, round(rng.uniform(-1e4, 1e5), 1)])
    texts = [w.real(dx), w.real(dy), w.real(ymax, 9), w.real(xmin, 9)]
    fdx, fdy, fy, fx = (value_of(t) for t in texts)

    w.record([str(nvar)], "number of variables")
    w.record([str(nrow), str(ncol), texts[0], texts[1]], "grid")
    w.record(texts[2:], "north edge, west edge")
    s = rng.choice([1, 2147483646, 12345, rng.randint(1, 2147483646), rng.randint(1, 100000)])
    seed_text = str(s)
    if style and rng.random() < 0.3:
        seed_text = rng.choice(["%d.0" % s, "%d." % s, "%dD0" % s])
    w.record([seed_text], "seed")

    hermite = rng.random() < 0.4
    itrans = 1 if hermite else rng.choice([0, 0, 0, 2, -1, 7])
    w.record([str(itrans)], "transformation")

    ngmax = ngmax_of(nrow, ncol)
    scales = []
    means = []
    for k in range(nvar):
        srange = pick_window(rng, w, fdx, ngmax)
        if hermite:
            mean = rng.choice([0.0, 1.0, 5.0, round(rng.uniform(-10, 10), 2)])
            sd = rng.choice([1.0, 0.5, 2.0, round(rng.uniform(0.1, 3.0), 3)])
            coef = [mean, sd]
            for n in range(2, 10):
                c = 0.0 if rng.random() < 0.5 else rng.uniform(-0.3, 0.3) * sd / n
                coef.append(c)
            if rng.random() < 0.2:
                coef[1] = 0.0  # a field from the higher terms only
                coef[2] = rng.choice([0.5, 0.25, 1.0])
            texts = [w.real(c) for c in coef]
            if style >= 2:
                texts = repeats(texts, rng)
            w.record(texts + [srange], "Hermite coefficients, range")
            scales.append(max(sd, 0.1))
            means.append(mean)
        else:
            tvar = rng.choice([1.0, 4.0, 0.25, 2.5, 100.0, round(rng.uniform(0.01, 10.0), 4)])
            if rng.random() < 0.03:
                tvar = 0.0
            tmean = rng.choice([0.0, 10.0, -3.5, 1000.0, round(rng.uniform(-100, 100), 3)])
            vnoise = 0.0 if rng.random() < 0.5 else rng.choice([0.1, 0.05, 1.0, round(rng.uniform(0.001, 2.0), 4)])
            items = [w.real(tvar), w.real(tmean), srange]
            if vnoise == 0.0 and style >= 2 and rng.random() < 0.3:
                items.append("/")  # the noise variance stays 0
            else:
                items.append(w.real(vnoise))
            w.record(items, "variance, mean, range, noise")
            scales.append(math.sqrt(tvar + vnoise) if tvar + vnoise > 0 else 1.0)
            means.append(tmean)

    cond = rng.random() < 0.6
    if not cond:
        w.record(["0"], "unconditioned")
        if rng.random() < 0.5:
            pass  # the file may end here
        else:
            w.lines.append("")
        return w.text()
    w.record([rng.choice(["1", "1", "1", "2", "-1"])], "conditioned")

    aniso = {"on": rng.random() < 0.6, "scale": max(fdx, fdy) * rng.choice([1.0, 1.0, 0.5, 2.0])}
    for k in range(nvar):
        w.record(model(rng, w, scales[k] ** 2, aniso), "model of variable %d" % (k + 1))
    if nvar == 2:
        w.record(model(rng, w, scales[0] ** 2 + scales[1] ** 2, aniso), "model of the sum")

    under = rng.random() < 0.3
    w.record([rng.choice(["1"]) if under else rng.choice(["0", "0", "2"])], "under-sampling")

    maxdata = 30 if nvar == 1 else 19
    u = rng.random()
    if u < 0.5:
        ndata = rng.randint(1, 5)
    elif u < 0.85:
        ndata = rng.randint(1, 12)
    else:
        ndata = rng.randint(max(1, maxdata - 4), maxdata)

    # The extent of the grid's cells.
    south, north_edge = fy - nrow * fdy, fy
    west, east_edge = fx, fx + ncol * fdx

    def location(inside_share):
        kind = rng.random()
        if kind < inside_share * 0.5:
            # on a node centre
            r, c = rng.randint(1, nrow), rng.randint(1, ncol)
            return fy - (r - 0.5) * fdy, fx + (c - 0.5) * fdx
        if kind < inside_share:
            return rng.uniform(south, north_edge), rng.uniform(west, east_edge)
        # outside: beyond one edge or far away
        mx, my = (east_edge - west), (north_edge - south)
        n_ = rng.uniform(south - my, north_edge + my)
        e_ = rng.uniform(west - mx, east_edge + mx)
        if south <= n_ <= north_edge and west <= e_ <= east_edge:
            n_ = north_edge + rng.uniform(0.1, 1.0) * max(my, 1.0)
        return n_, e_

    def coord_text(v):
        t = w.real(v, 7)
        if value_of(t) == 0.0:
            t = w.real(v + 0.5, 7)
        return t

    points = []
    inside_share = rng.choice([1.0, 0.9, 0.7])
    coincide = 0.3 if rng.random() < 0.08 else 0.0
    unsampled = 0.3 if nvar == 2 else (0.2 if rng.random() < 0.15 else 0.0)
    seen = set()
    for i in range(ndata):
        if points and rng.random() < coincide:
            nt, et = rng.choice(points)  # coincident with an earlier datum
        else:
            # Elsewhere than every earlier datum: two data at one place make
            # the system singular, which only some decks should be.
            for _ in range(50):
                n_, e_ = location(inside_share)
                nt, et = coord_text(n_), coord_text(e_)
                if (value_of(nt), value_of(et)) not in seen:
                    break
        points.append((nt, et))
        seen.add((value_of(nt), value_of(et)))
        vals = []
        missing = set()
        if under and rng.random() < unsampled:
            # An unsampled value; a datum with no value at all (or, with one
            # variable, any unsampled value) makes the system singular.
            missing = {rng.randrange(nvar)} if nvar == 1 or rng.random() < 0.9 else {0, 1}
        for k in range(nvar):
            v = means[k] + scales[k] * rng.gauss(0.0, 1.0)
            if k in missing:
                v = 0.0
            vals.append(w.real(v, rng.choice([3, 4, 6])) if v != 0.0 else "0.0")
        w.record(vals + [nt, et], "datum %d" % (i + 1))
    w.record(["0"] * nvar + ["0", "0"], "end of data")

    if rng.random() < 0.5:
        w.record(["0"], "no test locations")
        return w.text()
    w.record([rng.choice(["1", "1", "3"])], "test locations")
    ntest = rng.randint(1, 4) if rng.random() < 0.8 else rng.randint(5, MAXTEST)
    for j in range(ntest):
        n_, e_ = location(0.85)
        w.record([coord_text(e_), coord_text(n_)], "test location %d" % (j + 1))
    w.record(["0", "0"], "end of test locations")
    return w.text()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir", help="directory to write the decks into (created)")
    ap.add_argument("-n", "--count", type=int, default=100, help="number of decks (default 100)")
    ap.add_argument("-s", "--seed", type=int, default=1, help="seed of the set (default 1)")
    ap.add_argument("--first", type=int, default=1, help="index of the first deck (default 1)")
    a = ap.parse_args()
    if a.count < 0 or a.first < 1:
        ap.error("the count must be >= 0 and the first index >= 1")
    os.makedirs(a.dir, exist_ok=True)
    for i in range(a.first, a.first + a.count):
        name = os.path.join(a.dir, "gen-%d-%05d.par" % (a.seed, i))
        with open(name, "w", newline="\n") as f:
            f.write(deck(a.seed, i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
