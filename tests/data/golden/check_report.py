#!/usr/bin/python3
"""Line-by-line checker of a bandsim report.

ctest runs it on every deck of this directory against its stored .lst
(Golden.OracleAgreesWithStoredReport.*), so an expected report is one checked
independently, never the program's output taken on trust:

    check_report.py DECK.par REPORT.lst [--refsim PATH]

It builds the whole expected report from the page layouts and the line
protocol, compares it with REPORT byte for byte and lists every line that
differs (page number, line number on the page, which layout line it is,
expected and found text). Exit status 0 when the report matches.

Where the numbers come from:
  * the deck is read here (plain whitespace-separated decks only; decimal text
    rounded once to single precision, the seed to double);
  * the generator, the white noise with its class counts, extremes and mean,
    the line processes, the projection (location index range), the raw field,
    the linear/Hermite transformation and the spatial noise are recomputed
    here from the deck alone;
  * the conditioned fields come from refsim's dump (hex floats, exact), as do
    the node mappings it lists; everything that a page derives from a field
    (histogram counts, REL/CUML/LOW, bars, map digits, legend bounds, GAMMA,
    mean, variance, pair sums, test-location rows) is recomputed here;
  * every value recomputed here that refsim also dumps is compared with the
    dump, and any disagreement is reported as a model disagreement.

Arithmetic: values are exact Fractions; every operation of an expression is
rounded to a 64-bit significand (x87 extended), and each stored value to 24
bits (float) or 53 bits (double), round to nearest even; the operations follow
the written order of the expressions. Number rendering (I, F, E, D fields) is
implemented here from the rules: the exact binary value, one rounding half
away from zero at the coarser of d decimals or 7 significant digits (16 for
doubles), no leading zero, the sign rules, asterisks when too wide.

Standard library only.
"""

import argparse
import subprocess
import sys
from fractions import Fraction as Fr

# ----------------------------------------------------------------- arithmetic


def rnd(x, p):
    """x rounded to a p-bit significand, nearest even."""
    x = Fr(x)
    if x == 0:
        return Fr(0)
    neg = x < 0
    a = -x if neg else x
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fr(2) ** e > a:
        e -= 1
    assert Fr(2) ** e <= a < Fr(2) ** (e + 1)
    sc = p - 1 - e
    m = a * Fr(2) ** sc
    q, r = divmod(m.numerator, m.denominator)
    if 2 * r > m.denominator or (2 * r == m.denominator and q % 2 == 1):
        q += 1
    v = Fr(q) / Fr(2) ** sc
    return -v if neg else v


def E(x):
    """One operation carried with a 64-bit significand."""
    return rnd(x, 64)


def F(x):
    """Stored to single precision (normal range only)."""
    v = rnd(x, 24)
    if v != 0:
        assert Fr(2) ** -126 <= abs(v) < Fr(2) ** 128, "single precision out of normal range"
    return v


def D(x):
    """Stored to double precision."""
    return rnd(x, 53)


def rsqrt(x, p):
    """Correctly rounded square root of x >= 0 to p bits."""
    x = Fr(x)
    assert x >= 0
    if x == 0:
        return Fr(0)
    s = 0
    while True:
        y = x * Fr(4) ** s
        n = y.numerator // y.denominator
        if n.bit_length() >= 2 * p + 8:
            break
        s += 8
    r = isqrt(n)
    exact = (r * r == n) and (y.denominator == 1)
    b = r.bit_length()
    drop = b - p
    q = r >> drop
    rem = r - (q << drop)
    half = 1 << (drop - 1)
    if rem > half or (rem == half and (not exact or q % 2 == 1)):
        q += 1
    return Fr(q << drop) / Fr(2) ** s


def isqrt(n):
    import math
    return math.isqrt(n)


def trunc(x):
    """Real to integer, toward zero."""
    x = Fr(x)
    q = abs(x.numerator) // x.denominator
    return -q if x < 0 else q


def cdiv(a, b):
    """C integer division (toward zero)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ------------------------------------------------------------------ rendering


def round_half_away(x):
    """Nearest integer to x >= 0, halves away from zero."""
    assert x >= 0
    q, r = divmod(x.numerator, x.denominator)
    if 2 * r >= x.denominator:
        q += 1
    return q


def dec_exp(a):
    """e with 10**e <= a < 10**(e+1), a > 0."""
    e = len(str(a.numerator)) - len(str(a.denominator))
    while Fr(10) ** e > a:
        e -= 1
    while Fr(10) ** (e + 1) <= a:
        e += 1
    return e


def fmt_i(v, w):
    s = str(v)
    return "*" * w if len(s) > w else s.rjust(w)


def fmt_f(x, w, d, sig=7):
    x = Fr(x)
    a = abs(x)
    if a == 0:
        n = 0
    else:
        unit = max(dec_exp(a) - (sig - 1), -d)
        q = round_half_away(a / Fr(10) ** unit)
        n = q * 10 ** (unit + d)  # the rounded magnitude in units of 10**-d
    ip, fp = divmod(n, 10 ** d)
    text = ("" if ip == 0 else str(ip)) + "." + str(fp).zfill(d)
    if x < 0 and not a < Fr(1, 10 ** (d + 1)):
        text = "-" + text
    return "*" * w if len(text) > w else text.rjust(w)


def fmt_e(x, w, d, sig=7, letter="E"):
    x = Fr(x)
    a = abs(x)
    if a == 0:
        digits, e = "0" * d, 0
    else:
        e = dec_exp(a) + 1  # a = 0.ddd * 10**e
        k = min(d, sig)
        q = round_half_away(a * Fr(10) ** (k - e))
        if q == 10 ** k:
            q //= 10
            e += 1
        assert 10 ** (k - 1) <= q < 10 ** k
        digits = str(q) + "0" * (d - k)
    es = "+" if e >= 0 else "-"
    tail = letter + es + "%02d" % abs(e) if abs(e) <= 99 else es + "%03d" % abs(e)
    text = ("-" if x < 0 else "") + "." + digits + tail
    return "*" * w if len(text) > w else text.rjust(w)


def fmt_d(x, w, d):
    return fmt_e(x, w, d, sig=16, letter="D")


# self-check of the renderer on the examples the rules give
for got, want in [
    (fmt_f(F(Fr("1234567.89")), 20, 3), "1234568.000".rjust(20)),
    (fmt_f(F(Fr("12345.678")), 10, 3), " 12345.680"),
    (fmt_f(Fr(1, 2), 4, 3), ".500"),
    (fmt_f(Fr(-1, 2), 6, 1), "   -.5"),
    (fmt_f(0, 10, 3), "      .000"),
    (fmt_f(F(Fr("-0.0004")), 10, 3), "     -.000"),
    (fmt_f(1, 6, 3), " 1.000"),
    (fmt_f(9999999, 10, 3), "**********"),
    (fmt_f(Fr(1, 8), 5, 2), "  .13"),
    (fmt_f(Fr(-1, 8), 5, 2), " -.13"),
    (fmt_f(F(Fr("-0.0123")), 20, 3), "-.012".rjust(20)),
    (fmt_f(Fr(1, 2), 10, 3), "      .500"),
    (fmt_e(F(Fr("123.456")), 10, 2), "   .12E+03"),
    (fmt_e(0, 10, 2), "   .00E+00"),
    (fmt_e(F(Fr("123.456")), 15, 3), "       .123E+03"),
    (fmt_e(1, 15, 3), "       .100E+01"),
    (fmt_e(Fr(7, 2), 15, 3), "       .350E+01"),
    (fmt_d(1234567, 20, 11), "    .12345670000D+07"),
    (fmt_d(D(Fr("1.2345678901e123")), 16, 11), ".12345678901+124"),
    (fmt_i(12, 10), "        12"),
]:
    assert got == want, (got, want)

# ---------------------------------------------------------------- the deck


class Deck:
    pass


def read_deck(path):
    toks = open(path).read().split()
    pos = [0]

    def nxt():
        t = toks[pos[0]]
        pos[0] += 1
        return t

    def ri():
        return int(nxt())

    def rf():
        return F(Fr(nxt()))

    k = Deck()
    k.NVAR = ri()
    k.NROW, k.NCOL, k.DX, k.DY = ri(), ri(), rf(), rf()
    k.YMAX, k.XMIN = rf(), rf()
    k.SEED0 = D(Fr(nxt()))
    k.ITRANS = ri()
    k.TVAR, k.TMEAN, k.SRANGE, k.VNOISE, k.HCOEF = {}, {}, {}, {}, {}
    for v in range(1, k.NVAR + 1):
        if k.ITRANS == 1:
            k.HCOEF[v] = [None] + [rf() for _ in range(10)]
            k.SRANGE[v] = rf()
            k.VNOISE[v] = Fr(0)
            k.TVAR[v] = k.TMEAN[v] = Fr(0)
        else:
            k.TVAR[v], k.TMEAN[v], k.SRANGE[v], k.VNOISE[v] = rf(), rf(), rf(), rf()
    k.ICOND = ri()
    k.ITEST = k.IUNDER = 0
    k.VMODEL, k.PMODEL, k.DATA, k.TESTS = {}, {}, [], []
    if k.ICOND != 0:
        deg = F(Fr("0.01745329"))

        def model():
            m = [rf() for _ in range(5)]
            m[3] = F(E(deg * m[3]))
            return m

        for v in range(1, k.NVAR + 1):
            k.VMODEL[v] = model()
        for p in range(1, k.NVAR * (k.NVAR - 1) // 2 + 1):
            k.PMODEL[p] = model()
        k.IUNDER = ri()
        while True:
            vals = [rf() for _ in range(k.NVAR)]
            north, east = rf(), rf()
            if north == 0 and east == 0:
                break
            k.DATA.append((east, north, vals))
        k.ITEST = ri()
        if k.ITEST != 0:
            while True:
                a, b = rf(), rf()
                if a == 0 and b == 0:
                    break
                k.TESTS.append((a, b))
    return k


# ------------------------------------------------------------ refsim's dump


def read_dump(refsim, deck_path):
    out = subprocess.run([refsim, deck_path], check=True, capture_output=True, text=True).stdout
    kv = {}
    for line in out.splitlines():
        key, _, val = line.rpartition(" ")
        kv[key] = val
    return kv


def hexval(kv, key):
    s = kv[key]
    f = float.fromhex(s)
    if f == 0 and s.startswith("-"):
        NOTES.append("refsim value %s is -0.0" % key)
    return Fr(f)


NOTES = []        # remarks that are not failures
DISAGREE = []     # checker model vs refsim


def agree(what, mine, theirs):
    if mine != theirs:
        DISAGREE.append("%s: checker %r, refsim %r" % (what, mine, theirs))


# ------------------------------------------------- independent recomputation

SCALE = D(Fr("4.656612875E-10"))
F01 = F(Fr("0.1"))


class Gen:
    def __init__(self, seed):
        self.s = seed

    def uniform(self):
        s = int(self.s)
        assert self.s == s and 0 <= s < 2147483647
        self.s = Fr((16807 * s) % 2147483647)
        return F(E(self.s * SCALE))


def zeros_grid(k):
    return [[Fr(0)] * (k.NCOL + 1) for _ in range(k.NROW + 1)]


def tbpass(k, K, gen, ngmax, uline):
    r = {}
    nr = trunc(E(k.SRANGE[K] / E(k.DX * 2)))
    assert nr >= 1
    kd = 2 * nr + 1
    rk = F(nr)
    c = F(rsqrt(E(36 / E(E(E(E(rk * 2) + 1) * E(rk + 1)) * rk)), 64))
    nrand = ngmax + kd
    assert nrand <= 500
    rmin, rmax, rmean = Fr(73057), Fr(-73057), Fr(0)
    hc = [0] * 11
    lows = [F(E(E((j - 1) * F01) + Fr(-1, 2))) for j in range(1, 11)]
    highs = [F(E(E(j * F01) + Fr(-1, 2))) for j in range(1, 11)]
    lines = []
    for L in range(1, 16):
        rnum = [Fr(0)] * 501
        lv = [Fr(0)] * 501
        for i in range(1, nrand + 1):
            rnum[i] = F(E(gen.uniform() - Fr(1, 2)))
            if rnum[i] > rmax:
                rmax = rnum[i]
            if rnum[i] < rmin:
                rmin = rnum[i]
            rmean = F(E(rnum[i] + rmean))
        for i in range(1, nrand + 1):
            for j in range(10):
                if lows[j] <= rnum[i] < highs[j]:
                    hc[j + 1] += 1
        for j in range(1, ngmax + 1):
            for m in range(1, kd + 2):
                w = F(m - nr - 1)
                lv[j] = F(E(E(E(rnum[j + m - 1] * w) * c) + lv[j]))
        lines.append(lv)
    xoff = F(-cdiv(k.NCOL + 1, 2))
    yoff = F(cdiv(k.NROW + 1, 2))
    z = zeros_grid(k)
    sc = F(E(1 / rsqrt(15, 64)))
    locmin, locmax = 73057, -73057
    for L in range(1, 16):
        lv = lines[L - 1]
        u1, u2, u3 = uline[(1, L)], uline[(2, L)], uline[(3, L)]
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL + 1):
                xc = F(E(j + xoff))
                yc = F(E(yoff - i))
                proj = F(E(E(E(E(u1 * xc) + E(u2 * yc)) + u3) + Fr(1, 2)))
                loc = trunc(E(cdiv(ngmax, 2) + E(proj / 2)))
                locmax = max(locmax, loc)
                locmin = min(locmin, loc)
                assert loc <= ngmax
                if loc >= 1:
                    z[i][j] = F(E(E(lv[loc] * sc) + z[i][j]))
    rmean = F(E(rmean / F(nrand * 15)))
    r.update(nr=nr, kd=kd, c=c, nrand=nrand, hc=hc, rmin=rmin, rmax=rmax, rmean=rmean,
             locmin=locmin, locmax=locmax, z=z, seed=gen.s)
    return r


def transform(k, K, z, fmean, fvar, gen):
    z = [row[:] for row in z]
    if k.ITRANS != 1:
        sdt = F(rsqrt(k.TVAR[K], 64))
        sdf = F(rsqrt(fvar, 64))
        assert sdf != 0
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL + 1):
                z[i][j] = F(E(E(E(E(z[i][j] - fmean) * sdt) / sdf) + k.TMEAN[K]))
        sd = F(rsqrt(k.VNOISE[K], 64))
        if sd != 0:
            for i in range(1, k.NROW + 1):
                for j in range(1, k.NCOL + 1):
                    e = F(E(E(E(gen.uniform() - Fr(1, 2)) * sd) * 5))
                    z[i][j] = F(E(e + z[i][j]))
    else:
        sdf = F(rsqrt(fvar, 64))
        assert sdf != 0
        hcoef = k.HCOEF[K]
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL + 1):
                y = F(E(E(z[i][j] - fmean) / sdf))
                h = [Fr(0)] * 13
                for L in range(10, 0, -1):
                    h[L] = F(E(E(hcoef[L] - E(h[L + 2] * L)) + E(h[L + 1] * y)))
                z[i][j] = h[1]
    return z


def vario(k, z):
    nn = k.NROW * k.NCOL
    s = Fr(0)
    for i in range(1, k.NROW + 1):
        for j in range(1, k.NCOL + 1):
            s = F(E(z[i][j] + s))
    fmean = F(E(s / F(nn)))
    assert nn > 1
    s = Fr(0)
    for i in range(1, k.NROW + 1):
        for j in range(1, k.NCOL + 1):
            d = E(z[i][j] - fmean)
            s = F(E(E(d * d) + s))
    fvar = F(E(s / F(nn - 1)))
    laginc = cdiv(k.NCOL, 20)
    gam = [Fr(0)] * 21
    for L in range(1, 21):
        np_, s = 0, Fr(0)
        lag = L * laginc
        stop = False
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL - lag + 1):
                np_ += 1
                d = E(z[i][j + lag] - z[i][j])
                s = F(E(E(d * d) + s))
                if np_ > 5000:
                    stop = True
                    break
            if stop:
                break
        if np_ > 0:
            gam[L] = F(E(s / F(2 * np_)))
    return fmean, fvar, gam


# -------------------------------------------------------------- the layouts


class Out:
    """The expected report as logical lines: (control, text, label)."""

    def __init__(self):
        self.lines = []
        self.label = ""

    def put(self, ctrl, segs, what):
        text = ""
        for seg in segs:
            if len(seg) == 3:
                c1, c2, s = seg
                assert len(s) == c2 - c1 + 1, ("layout width", what, seg)
            else:
                c1, s = seg
            assert len(text) <= c1 - 1, ("layout overlap", what, seg)
            text += " " * (c1 - 1 - len(text)) + s
        assert text == text.rstrip() or segs[-1][-1].endswith(" "), what
        self.lines.append((ctrl, text, "%s: %s" % (self.label, what)))

    def empty(self, what):
        self.lines.append((" ", "", "%s: %s (empty line)" % (self.label, what)))

    def field_ctrl(self, segs, what):
        """A row whose first 10-wide field starts in the control position."""
        first = segs[0]
        assert first[0] == 0 and first[1] == 9 and len(first[2]) == 10
        ctrl = first[2][0]
        rest = [(1, 9, first[2][1:])] + list(segs[1:])
        self.put(ctrl, rest, what)


def lit(c1, c2, s):
    return (c1, c2, s)


def histab(o, counts, vlow, vhigh):
    ntot = sum(counts[1:11])
    rel, cum = [None] * 11, [None] * 11
    acc = Fr(0)
    for i in range(1, 11):
        if ntot == 0:
            rel[i] = Fr(0)
        else:
            rel[i] = F(E(Fr(counts[i]) / Fr(ntot)))
        acc = F(E(acc + rel[i]))
        cum[i] = acc
    maxc = max([-73057] + counts[1:11])
    bars = [0] * 11
    for i in range(1, 11):
        bars[i] = 0 if maxc == 0 else cdiv(counts[i] * 50, maxc)
    classw = F(E(E(vhigh - vlow) / 10))
    base = F(E(vlow - classw))
    o.empty("table line 1")
    o.empty("table line 2")
    o.put(" ", [lit(4, 6, "OBS"), lit(10, 12, "REL"), lit(15, 18, "CUML"), lit(22, 24, "LOW")], "table heading")
    o.empty("table line 4")
    for i in range(1, 11):
        low = F(E(E(i * classw) + base))
        segs = [(1, 6, fmt_i(counts[i], 6)), (7, 12, fmt_f(rel[i], 6, 3)), (13, 18, fmt_f(cum[i], 6, 3)),
                (19, 24, fmt_f(low, 6, 1)), lit(27, 27, "+")]
        if bars[i] > 0:
            assert bars[i] <= 50
            segs.append((29, 28 + bars[i], "*" * bars[i]))
        o.put(" ", segs, "class %d row" % i)
    o.empty("table line 15")
    o.put(" ", [(1, 6, fmt_i(ntot, 6))], "total")
    return bars


def simmap(o, k, z, dumpkey, kv):
    hc = [0] * 11
    nc = k.NCOL if k.NCOL <= 70 else k.NCOL // 2
    zmin, zmax = Fr(73057), Fr(-73057)
    for i in range(1, k.NROW + 1):
        for j in range(1, k.NCOL + 1):
            if z[i][j] < zmin:
                zmin = z[i][j]
            if z[i][j] > zmax:
                zmax = z[i][j]
    diff = F(E(zmax - zmin))
    classw = F(E(diff / 10))
    lo = [None] + [F(E(E((L - 1) * classw) + zmin)) for L in range(1, 11)]
    hi = [None] + [F(E(E(L * classw) + zmin)) for L in range(1, 11)]
    for i in range(1, k.NROW + 1):
        for j in range(1, k.NCOL + 1):
            for L in range(1, 11):
                if lo[L] <= z[i][j] < hi[L]:
                    hc[L] += 1
    agree(dumpkey + " zmin", zmin, hexval(kv, dumpkey + " zmin"))
    agree(dumpkey + " zmax", zmax, hexval(kv, dumpkey + " zmax"))
    agree(dumpkey + " classw", classw, hexval(kv, dumpkey + " classw"))
    for L in range(1, 11):
        agree(dumpkey + " hist %d" % L, hc[L], int(kv[dumpkey + " hist %d" % L]))
    save = o.label
    o.label = save + " / histogram page"
    o.put("1", [lit(30, 52, "HISTOGRAM OF SIMULATION")], "heading")
    o.empty("line 2")
    o.empty("line 3")
    histab(o, hc, zmin, zmax)
    o.label = save + " / map page"
    o.put("1", [lit(30, 47, "SIMULATION RESULTS")], "heading")
    o.empty("line 2")
    o.put(" ", [lit(19, 46, "IF NCOL.GT.70, THE FOLLOWING")], "line 3")
    o.put(" ", [lit(19, 48, "IS EVERY OTHER COLUMN BY EVERY")], "line 4")
    o.put(" ", [lit(19, 28, "OTHER ROW.")], "line 5")
    o.empty("line 6")
    o.empty("line 7")
    assert nc == k.NCOL
    for i in range(1, k.NROW + 1):
        digits = ""
        for j in range(1, k.NCOL + 1):
            v = z[i][j]
            d = 9
            if v == zmin:
                d = 0
            else:
                for L in range(1, 11):
                    if lo[L] < v <= hi[L]:
                        d = L - 1
                        break
            digits += str(d)
        agree(dumpkey + " map %d" % i, digits, kv[dumpkey + " map %d" % i])
        o.put(" ", [(2, nc + 1, digits)], "map row %d" % i)
    o.label = save + " / legend page"
    o.put("1", [lit(30, 35, "LEGEND")], "heading")
    o.empty("line 2")
    o.put(" ", [lit(21, 29, "MAP VALUE")], "line 3")
    o.put(" ", [lit(36, 44, "LOW RANGE"), lit(51, 60, "HIGH RANGE")], "line 4")
    o.empty("line 5")
    for m in range(10):
        lb = F(E(E(m * classw) + zmin))
        ub = F(E(E((m + 1) * classw) + zmin))
        o.put(" ", [(19, 28, fmt_i(m, 10)), (34, 43, fmt_e(lb, 10, 2)), (49, 58, fmt_e(ub, 10, 2))],
              "digit %d row" % m)
    o.label = save


def vario_page(o, k, z, dumpkey, kv):
    fmean, fvar, gam = vario(k, z)
    agree(dumpkey + " fmean", fmean, hexval(kv, dumpkey + " fmean"))
    agree(dumpkey + " fvar", fvar, hexval(kv, dumpkey + " fvar"))
    for L in range(1, 21):
        agree(dumpkey + " gam %d" % L, gam[L], hexval(kv, dumpkey + " gam %d" % L))
    save = o.label
    o.label = save + " / variogram page"
    o.put("1", [lit(30, 46, "VARIOGRAM RESULTS")], "heading")
    o.empty("line 2")
    o.put(" ", [lit(24, 28, "CLASS"), lit(34, 38, "GAMMA")], "line 3")
    o.empty("line 4")
    for L in range(1, 21):
        o.put(" ", [(19, 28, fmt_i(L, 10)), (30, 39, fmt_f(gam[L], 10, 3))], "class %d row" % L)
    o.empty("line 25")
    o.put(" ", [lit(29, 63, "MEAN AND VARIANCE OF THE SIMULATION")], "line 26")
    o.put(" ", [lit(19, 25, "MEAN = "), (26, 40, fmt_e(fmean, 15, 3)), lit(51, 61, "VARIANCE = "),
                (62, 76, fmt_e(fvar, 15, 3))], "line 27")
    o.empty("line 28")
    o.label = save
    return fmean, fvar


def runhdr(o, k, K, ngmax, r, seed_now):
    o.put("1", [lit(30, 63, "*****  CO-SIMULATION PROGRAM *****")], "line 1")
    o.empty("line 2")
    o.put(" ", [lit(29, 49, "RESULTS FOR VARIABLE "), (50, 59, fmt_i(K, 10))], "line 3")
    o.empty("line 4")
    o.empty("line 5")
    o.put("0", [lit(30, 58, "CO-SIMULATION GRID DIMENSIONS")], "line 6")
    o.empty("line 7")
    o.put(" ", [lit(19, 42, "NUMBER OF ROWS       =  "), (50, 59, fmt_i(k.NROW, 10))], "line 8")
    o.put(" ", [lit(19, 42, "NUMBER OF COLUMNS    =  "), (50, 59, fmt_i(k.NCOL, 10))], "line 9")
    o.put(" ", [lit(19, 42, "INCREMENT IN X       =  "), (50, 59, fmt_f(k.DX, 10, 3))], "line 10")
    o.put(" ", [lit(19, 42, "INCREMENT IN Y       =  "), (50, 59, fmt_f(k.DY, 10, 3))], "line 11")
    o.put(" ", [lit(19, 42, "MAXIMUM Y COORDINATE =  "), (50, 59, fmt_f(k.YMAX, 10, 3))], "line 12")
    o.put(" ", [lit(19, 42, "MINIMUM X COORDINATE =  "), (50, 59, fmt_f(k.XMIN, 10, 3))], "line 13")
    for n in range(14, 18):
        o.empty("line %d" % n)
    o.put(" ", [lit(29, 44, "MODEL PARAMETERS")], "line 18")
    o.empty("line 19")
    o.put(" ", [lit(19, 47, "BEGINNING RANDOM SEED      = "), (51, 70, fmt_d(k.SEED0, 20, 11))], "line 20")
    o.put(" ", [lit(19, 47, "FINAL RANDOM NUMBER SEED   = "), (51, 70, fmt_d(seed_now, 20, 11))], "line 21")
    o.put(" ", [lit(19, 47, "MEAN OF RANDOM NUMBERS     = "), (51, 70, fmt_f(r["rmean"], 20, 3))], "line 22")
    o.put(" ", [lit(19, 47, "RANGE OF SPATIAL STRUCTURE = "), (51, 70, fmt_f(k.SRANGE[K], 20, 3))], "line 23")
    o.put(" ", [lit(19, 47, "VARIANCE OF SPATIAL NOISE  = "), (51, 70, fmt_f(k.VNOISE[K], 20, 3))], "line 24")
    for n in range(25, 29):
        o.empty("line %d" % n)
    o.put(" ", [lit(29, 45, "INITIAL CONSTANTS")], "line 29")
    o.empty("line 30")
    o.put(" ", [lit(19, 32, "NGMAX      =  "), (50, 59, fmt_i(ngmax, 10))], "line 31")
    o.put(" ", [lit(19, 32, "NR         =  "), (50, 59, fmt_i(r["nr"], 10))], "line 32")
    o.put(" ", [lit(19, 32, "KD         =  "), (50, 59, fmt_i(r["kd"], 10))], "line 33")
    o.put(" ", [lit(19, 32, "C          =  "), (50, 59, fmt_f(r["c"], 10, 3))], "line 34")
    o.empty("line 35")
    o.empty("line 36")


def node_of(k, east, north):
    ytop = F(E(E(k.DY * Fr(1, 2)) + k.YMAX))
    xleft = F(E(k.XMIN - E(k.DX * Fr(1, 2))))
    irow = trunc(E(E(ytop - north) / k.DY))
    jcol = trunc(E(E(east - xleft) / k.DX))
    irow = 1 if irow < 1 else (k.NROW if irow > k.NROW else irow)
    jcol = 1 if jcol < 1 else (k.NCOL if jcol > k.NCOL else jcol)
    return irow, jcol


def condout(o, k):
    o.put("1", [lit(30, 59, "**** CONDITIONING RESULTS ****")], "line 1")
    o.empty("line 2")
    o.put(" ", [lit(29, 48, "VARIOGRAM PARAMETERS")], "line 3")
    o.empty("line 4")
    o.put(" ", [lit(2, 9, "VARIABLE"), lit(15, 20, "NUGGET"), lit(28, 31, "SILL"), lit(38, 42, "RANGE"),
                lit(50, 53, "ANIS"), lit(60, 64, "RATIO")], "line 5")
    o.empty("line 6")
    o.empty("line 7")
    for K in range(1, k.NVAR + 1):
        m = k.VMODEL[K]
        o.field_ctrl([(0, 9, fmt_i(K, 10))] + [(10 + 10 * n, 19 + 10 * n, fmt_f(m[n], 10, 3)) for n in range(5)],
                     "variable %d row" % K)
    if k.NVAR != 1:
        o.empty("pair line 1")
        o.empty("pair line 2")
        o.put(" ", [lit(29, 56, "CROSS-CORRELATION PARAMETERS")], "pair line 3")
        o.empty("pair line 4")
        o.put(" ", [lit(6, 9, "PAIR"), lit(15, 20, "NUGGET"), lit(28, 31, "SILL"), lit(38, 42, "RANGE"),
                    lit(50, 53, "ANIS"), lit(60, 64, "RATIO")], "pair line 5")
        o.empty("pair line 6")
        o.empty("pair line 7")
        for p in range(1, k.NVAR * (k.NVAR - 1) // 2 + 1):
            m = k.PMODEL[p]
            o.field_ctrl([(0, 9, fmt_i(p, 10))] + [(10 + 10 * n, 19 + 10 * n, fmt_f(m[n], 10, 3)) for n in range(5)],
                         "pair %d row" % p)
    o.empty("data line 1")
    o.empty("data line 2")
    o.put(" ", [lit(29, 45, "CONDITIONING DATA")], "data line 3")
    o.empty("data line 4")
    o.put(" ", [lit(6, 9, "EAST"), lit(16, 20, "NORTH"), lit(28, 31, "VAR1"), lit(39, 42, "VAR2"),
                lit(50, 53, "VAR3"), lit(61, 64, "VAR4"), lit(72, 75, "VAR5")], "data line 5")
    o.empty("data line 6")
    for n, (east, north, vals) in enumerate(k.DATA, 1):
        segs = [(0, 9, fmt_f(east, 10, 3)), (10, 19, fmt_f(north, 10, 3)), (20, 29, fmt_f(vals[0], 10, 3))]
        if k.NVAR == 2:
            segs.append((30, 39, fmt_f(vals[1], 10, 3)))
        o.field_ctrl(segs, "datum %d row" % n)


def testout(o, k, cond, kv):
    o.put("1", [lit(30, 63, "SIMULATED VALUES AT TEST LOCATIONS")], "line 1")
    o.empty("line 2")
    o.put(" ", [lit(3, 5, "ROW"), lit(9, 11, "COL"), lit(21, 21, "X"), lit(32, 32, "Y"), lit(40, 43, "VAR1"),
                lit(51, 54, "VAR2"), lit(62, 65, "VAR3"), lit(73, 76, "VAR4"), lit(84, 87, "VAR5")], "line 3")
    o.empty("line 4")
    for n, (x, y) in enumerate(k.TESTS, 1):
        irow, jcol = node_of(k, x, y)
        agree("test %d row" % n, irow, int(kv["test %d row" % n]))
        agree("test %d col" % n, jcol, int(kv["test %d col" % n]))
        segs = [(2, 5, fmt_i(irow, 4)), (6, 9, fmt_i(jcol, 4)), (10, 19, fmt_f(x, 10, 3)), (20, 29, fmt_f(y, 10, 3))]
        for K in range(1, k.NVAR + 1):
            v = cond[K][irow][jcol]
            agree("test %d val %d" % (n, K), v, hexval(kv, "test %d val %d" % (n, K)))
            segs.append((30 + 10 * (K - 1), 39 + 10 * (K - 1), fmt_f(v, 10, 3)))
        o.put(" ", segs, "location %d row" % n)


CHECK_LINES = [
    "  .62 1.00 1.62 1.62  .62 1.00 1.62 -.62 1.00  .62-1.00 1.62  .00  .00 2.00",
    " 1.00-1.62  .62 -.62-1.00 1.62 -.62 1.00 1.62 1.00 1.62  .62 2.00  .00  .00",
    " 1.62  .62-1.00 1.00-1.62 -.62-1.00-1.62  .62-1.62  .62 1.00  .00 2.00  .00",
]


def check_page(o, uline):
    o.put("1", [lit(30, 48, "CHECK ON 15 VECTORS")], "heading")
    o.empty("line 2")
    o.empty("line 3")
    for c in range(1, 4):
        segs = [(2 + 5 * (l - 1), 6 + 5 * (l - 1), fmt_f(uline[(c, l)], 5, 2)) for l in range(1, 16)]
        o.put(" ", segs, "component %d" % c)
        assert o.lines[-1][1][1:] == CHECK_LINES[c - 1], ("check page line", c, o.lines[-1][1])


def prtopt(o, k):
    o.put("1", [lit(30, 55, "PROGRAM OPTIONS IN EFFECT:")], "line 1")
    o.empty("line 2")
    o.empty("line 3")
    texts = [
        "NON-CONDITIONAL SIMULATION ONLY" if k.ICOND == 0 else "SIMULATION WAS CONDITIONED",
        "NO TEST LOCATIONS DESIRED" if k.ITEST == 0 else "TEST LOCATIONS WERE SPECIFIED",
        "ALL VARIABLES WERE FULLY SAMPLED" if k.IUNDER == 0 else "SOME VARIABLES WERE UNDER-SAMPLED",
        # The transformation line names the transformation the run applied.
        "HERMITIAN TRANSFORMATION EFFECTED" if k.ITRANS == 1 else "LINEAR TRANSFORMATION EFFECTED",
    ]
    for n, t in enumerate(texts):
        o.put(" ", [(29, t)], "line %d" % (4 + 2 * n))
        o.empty("line %d" % (5 + 2 * n))


# -------------------------------------------------------------- the report


def expected_report(k, kv):
    o = Out()
    # Line directions from the dump, checked against the table to 1e-6 by
    # refsim's self-test; the check page below re-renders them exactly.
    uline = {(c, l): hexval(kv, "uline %d %d" % (c, l)) for c in range(1, 4) for l in range(1, 16)}
    ngmax = trunc(E(rsqrt(F(k.NROW * k.NROW + k.NCOL * k.NCOL), 64) + 5))
    agree("ngmax", ngmax, int(kv["ngmax"]))
    gen = Gen(k.SEED0)
    slabs = {}
    for K in range(1, k.NVAR + 1):
        r = tbpass(k, K, gen, ngmax, uline)
        for key in ("nr", "kd", "nrand", "locmin", "locmax"):
            agree("var %d %s" % (K, key), r[key], int(kv["var %d %s" % (K, key)]))
        for key in ("c", "rmin", "rmax", "rmean"):
            agree("var %d %s" % (K, key), r[key], hexval(kv, "var %d %s" % (K, key)))
        for j in range(1, 11):
            agree("var %d rhist %d" % (K, j), r["hc"][j], int(kv["var %d rhist %d" % (K, j)]))
        agree("var %d seed" % K, r["seed"], Fr(float.fromhex(kv["var %d seed" % K])))
        z = r["z"]
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL + 1):
                agree("raw %d z %d %d" % (K, i, j), z[i][j], hexval(kv, "raw %d z %d %d" % (K, i, j)))
        o.label = "variable %d / random-number histogram page" % K
        o.put("1", [lit(30, 56, "HISTOGRAM OF RANDOM NUMBERS")], "heading")
        o.empty("heading line 2")
        o.empty("heading line 3")
        histab(o, r["hc"], r["rmin"], r["rmax"])
        o.label = "variable %d / location index line" % K
        o.empty("before")
        o.put(" ", [lit(4, 26, "LOCATION INDEX RANGE = "), (27, 36, fmt_i(r["locmin"], 10)), lit(37, 40, " TO "),
                    (41, 50, fmt_i(r["locmax"], 10))], "line")
        o.empty("after 1")
        o.empty("after 2")
        o.label = "variable %d / run summary page" % K
        runhdr(o, k, K, ngmax, r, r["seed"])
        o.label = "variable %d raw field" % K
        simmap(o, k, z, "raw %d" % K, kv)
        fmean, fvar = vario_page(o, k, z, "raw %d" % K, kv)
        z = transform(k, K, z, fmean, fvar, gen)
        agree("raw %d seed" % K, r["seed"], Fr(float.fromhex(kv["raw %d seed" % K])))
        agree("trans %d seed" % K, gen.s, Fr(float.fromhex(kv["trans %d seed" % K])))
        for i in range(1, k.NROW + 1):
            for j in range(1, k.NCOL + 1):
                agree("trans %d z %d %d" % (K, i, j), z[i][j], hexval(kv, "trans %d z %d %d" % (K, i, j)))
        o.label = "variable %d transformed field" % K
        simmap(o, k, z, "trans %d" % K, kv)
        vario_page(o, k, z, "trans %d" % K, kv)
        slabs[K] = z
    if k.ICOND != 0:
        for n, (east, north, _) in enumerate(k.DATA, 1):
            agree("datum %d node" % n, node_of(k, east, north),
                  (int(kv["datum %d row" % n]), int(kv["datum %d col" % n])))
        if kv["singular"] == "1":
            o.label = "singular-matrix message"
            o.empty("before")
            o.put(" ", [lit(1, 20, "A-MATRIX IS SINGULAR")], "line")
            o.empty("after 1")
            o.empty("after 2")
            return o
        o.label = "conditioning results page"
        condout(o, k)
        cond = {}
        for K in range(1, k.NVAR + 1):
            z = zeros_grid(k)
            for i in range(1, k.NROW + 1):
                for j in range(1, k.NCOL + 1):
                    z[i][j] = hexval(kv, "cond %d z %d %d" % (K, i, j))
            cond[K] = z
            o.label = "variable %d conditioned field" % K
            simmap(o, k, z, "cond %d" % K, kv)
            vario_page(o, k, z, "cond %d" % K, kv)
        if k.ITEST > 0:
            o.label = "test-location page"
            testout(o, k, cond, kv)
        for I in range(1, k.NVAR + 1):
            for J in range(I + 1, k.NVAR + 1):
                s = k.NVAR + 1
                z = zeros_grid(k)
                for i in range(1, k.NROW + 1):
                    for j in range(1, k.NCOL + 1):
                        z[i][j] = F(E(cond[I][i][j] + cond[J][i][j]))
                        agree("pair %d z %d %d" % (s, i, j), z[i][j], hexval(kv, "pair %d z %d %d" % (s, i, j)))
                o.label = "sum of variables %d and %d" % (I, J)
                vario_page(o, k, z, "pair %d" % s, kv)
    o.label = "line-direction check page"
    check_page(o, uline)
    o.label = "options page"
    prtopt(o, k)
    return o


# ------------------------------------------------------------ line protocol

PAGE = b"\r\n\x0c\x08 \r"


def render(o):
    """Control bytes before each line; the closing bytes at the end."""
    phys = []  # (break, text, label): break is 'FF', 'NL', 'CR' or '' (none)
    is_open = False
    for ctrl, text, label in o.lines:
        if ctrl == "1":
            phys.append(("FF", text, label))
        elif ctrl == "0":
            if is_open:
                phys.append(("NL", "", label + " [the empty line of control 0]"))
            phys.append(("NL", text, label))
        elif ctrl == "+":
            phys.append(("CR", text, label))
        else:
            phys.append(("NL" if is_open else "", text, label))
        is_open = True
    phys.append(("NL", "Stop - Program terminated.", "end of report"))
    phys.append(("NL", "", "end of report (closing line end)"))
    phys.append(("NL", "", "end of report (last line end)"))
    return phys


def to_bytes(phys):
    sep = {"FF": PAGE, "NL": b"\r\n", "CR": b"\r", "": b""}
    return b"".join(sep[b] + t.encode("ascii") for b, t, _ in phys)


def split_report(data):
    """The report's bytes as physical lines (break, text)."""
    out = []
    i = 0
    cur = None
    n = len(data)
    while i < n:
        if data.startswith(PAGE, i):
            brk, i = "FF", i + len(PAGE)
        elif data.startswith(b"\r\n", i):
            brk, i = "NL", i + 2
        elif data[i:i + 1] == b"\r":
            brk, i = "CR", i + 1
        else:
            if cur is None:
                cur = ["", bytearray()]
                out.append(cur)
            cur[1].append(data[i])
            i += 1
            continue
        cur = [brk, bytearray()]
        out.append(cur)
    return [(b, t.decode("latin-1")) for b, t in out]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("deck")
    ap.add_argument("report")
    ap.add_argument("--refsim", default="refsim")
    a = ap.parse_args()
    k = read_deck(a.deck)
    kv = read_dump(a.refsim, a.deck)
    o = expected_report(k, kv)
    phys = render(o)
    want = to_bytes(phys)
    data = open(a.report, "rb").read()
    got = split_report(data)
    bad = 0
    for t in (t for _, t, _ in phys):
        assert all(32 <= ord(ch) < 127 for ch in t)
    for (b, t) in got:
        if any(not (32 <= ord(ch) < 127) for ch in t):
            print("non-printable byte in report text: %r" % t)
            bad += 1
    page = 0
    line_on_page = 0
    for idx in range(max(len(phys), len(got))):
        e = phys[idx] if idx < len(phys) else None
        g = got[idx] if idx < len(got) else None
        brk = (e or g)[0]
        if brk == "FF" or idx == 0:
            page += 1
            line_on_page = 1
        else:
            line_on_page += 1
        if e is None or g is None or (e[0], e[1]) != g:
            bad += 1
            if bad <= 40:
                print("page %d, line %d (%s):" % (page, line_on_page, e[2] if e else "beyond the expected end"))
                print("   expected %s %r" % (e[0] if e else "-", e[1] if e else None))
                print("   found    %s %r" % (g[0] if g else "-", g[1] if g else None))
    if data != want and bad == 0:
        print("bytes differ although the lines agree")
        bad += 1
    for d in DISAGREE[:40]:
        print("MODEL DISAGREEMENT " + d)
    for n in NOTES:
        print("note: " + n)
    heads = [t.strip() for b, t, _ in phys if b == "FF"]
    print("%s: %d pages, %d physical lines (%d logical), %d bytes; pages: %s" %
          (a.report, len(heads), len(phys), len(o.lines), len(want), " | ".join(heads)))
    print("differences: %d; model disagreements: %d" % (bad, len(DISAGREE)))
    return 0 if bad == 0 and not DISAGREE else 1


if __name__ == "__main__":
    sys.exit(main())
