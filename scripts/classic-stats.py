#!/usr/bin/env python3
"""Statistics of a classic ensemble, beside what ordinary co-kriging gives.

    scripts/classic-stats.py DECK DIR [--node ROW COL]

DECK is the input file of the run (one record per line, blank-separated, as
in examples/ and docs/stats/), DIR the --export directory of an ensemble run
of it (bandsim --realisations N --export DIR DECK). Prints, from DIR's
realisations.gslib:

- at the node (default: the first test location's node, else the centre):
  the mean, the variance (divided by N) and, with two variables, the
  correlation of the two variables over the realisations;
- the correlation of the two variables averaged over every node;
- the spread of the realisations' own means and variances (divided by
  nodes - 1, as the report's variogram page);
- the mean of the realisations' semivariograms along the rows (east-west) and
  along the columns (north-south) at lags of 1 to 8 cells;
- in a conditioned run, the ordinary co-kriging of the deck's models at the
  node: its error variances, their ratio to the ensemble's variance, and the
  correlation of the two errors; and the ratio of the ensemble variance to the
  co-kriging variance over the nodes where the data lower the latter (below
  90 % of the sill).

Pure Python (no packages): the co-kriging system is solved by Gaussian
elimination with partial pivoting.
"""

import argparse
import math
import sys


def read_deck(path):
    lines = [ln.split() for ln in open(path, encoding="utf-8") if ln.strip()]
    it = iter(lines)

    def rec():
        return [float(x) for x in next(it)]

    d = {}
    d["nvar"] = int(rec()[0])
    nrow, ncol, dx, dy = rec()
    d["nrow"], d["ncol"], d["dx"], d["dy"] = int(nrow), int(ncol), dx, dy
    d["ymax"], d["xmin"] = rec()
    rec()  # seed
    itrans = int(rec()[0])
    for _ in range(d["nvar"]):
        rec()  # transformation of each variable
    d["conditioned"] = int(rec()[0]) != 0
    d["itrans"] = itrans
    if not d["conditioned"]:
        d["tests"] = []
        return d
    d["models"] = [rec() for _ in range(d["nvar"])]
    d["pair"] = rec() if d["nvar"] == 2 else None
    d["iunder"] = int(rec()[0])
    data = []
    while True:
        r = rec()
        north, east = r[d["nvar"]], r[d["nvar"] + 1]
        if north == 0 and east == 0:
            break
        data.append((r[: d["nvar"]], east, north))
    d["data"] = data
    d["tests"] = []
    if int(rec()[0]) > 0:
        while True:
            east, north = rec()
            if east == 0 and north == 0:
                break
            d["tests"].append((east, north))
    return d


def node_of(d, east, north):
    col = int((east - (d["xmin"] - d["dx"] / 2)) / d["dx"])
    row = int((d["ymax"] + d["dy"] / 2 - north) / d["dy"])
    return min(max(row, 1), d["nrow"]), min(max(col, 1), d["ncol"])


def centre(d, row, col):
    return d["xmin"] + (col - 0.5) * d["dx"], d["ymax"] - (row - 0.5) * d["dy"]


def read_realisations(path, d):
    """Per realisation, per variable, the values by node (row - 1) * NCOL + col - 1."""
    with open(path, encoding="utf-8") as f:
        f.readline()
        ncolumns = int(f.readline())
        for _ in range(ncolumns):
            f.readline()
        values = [float(x) for x in f.read().split()]
    per = d["nrow"] * d["ncol"] * ncolumns
    reals = []
    for k in range(len(values) // per):
        chunk = values[k * per : (k + 1) * per]
        fields = [[0.0] * (d["nrow"] * d["ncol"]) for _ in range(ncolumns)]
        i = 0
        for row in range(d["nrow"], 0, -1):
            for col in range(1, d["ncol"] + 1):
                for v in range(ncolumns):
                    fields[v][(row - 1) * d["ncol"] + col - 1] = chunk[i]
                    i += 1
        reals.append(fields)
    return reals


def spherical(m, h):
    nugget, sill, rng = m[0], m[1], m[2]
    if not rng > h:
        return 0.0
    if h == 0:
        return sill
    q = h / rng
    return sill - ((1.5 * q - 0.5 * q**3) * (sill - nugget) + nugget)


def anisdist(m, de, dn):
    ang, ratio = m[3] * math.pi / 180.0, m[4]
    u = math.cos(ang) * dn - math.sin(ang) * de
    v = math.cos(ang) * de + math.sin(ang) * dn
    return math.sqrt((ratio * u) ** 2 + v**2)


def cov(d, k, l, de, dn):
    """Covariance of variable k at one point and l at the other (0-based)."""
    if k == l:
        m = d["models"][k]
        return spherical(m, anisdist(m, de, dn))
    p = d["pair"]
    h = anisdist(p, de, dn)
    return (spherical(p, h) - spherical(d["models"][0], h) - spherical(d["models"][1], h)) / 2


def solve(a, b):
    n = len(a)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c] / m[c][c]
                for j in range(c, n + 1):
                    m[r][j] -= f * m[c][j]
    return [m[i][n] / m[i][i] for i in range(n)]


def cokriging_errors(d, east, north):
    """Error covariance matrix of ordinary co-kriging at (east, north), with
    one unbiasedness constraint per variable (weights of variable k sum to 1
    for the estimate of k and to 0 for the other)."""
    nv, data = d["nvar"], d["data"]
    ents = [(i, k) for i in range(len(data)) for k in range(nv)]
    n = len(ents)
    size = n + nv
    a = [[0.0] * size for _ in range(size)]
    for r, (i, k) in enumerate(ents):
        for c, (j, l) in enumerate(ents):
            a[r][c] = cov(d, k, l, data[i][1] - data[j][1], data[i][2] - data[j][2])
        a[r][n + k] = 1.0
        a[n + k][r] = 1.0
    weights = []
    for l in range(nv):
        b = [cov(d, k, l, data[i][1] - east, data[i][2] - north) for (i, k) in ents]
        b += [1.0 if m == l else 0.0 for m in range(nv)]
        weights.append(solve(a, b)[:n])
    err = [[0.0] * nv for _ in range(nv)]
    for l in range(nv):
        for m in range(nv):
            s = cov(d, l, m, 0.0, 0.0)
            for r, (i, k) in enumerate(ents):
                s -= weights[m][r] * cov(d, l, k, east - data[i][1], north - data[i][2])
                s -= weights[l][r] * cov(d, k, m, data[i][1] - east, data[i][2] - north)
                for c, (j, kk) in enumerate(ents):
                    s += weights[l][r] * weights[m][c] * cov(d, k, kk, data[i][1] - data[j][1], data[i][2] - data[j][2])
            err[l][m] = s
    return err


def moments(xs):
    n = len(xs)
    mean = sum(xs) / n
    return mean, sum((x - mean) ** 2 for x in xs) / n


def correlation(xs, ys):
    mx, vx = moments(xs)
    my, vy = moments(ys)
    c = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / len(xs)
    return c / math.sqrt(vx * vy)


def quantile(xs, p):
    s = sorted(xs)
    h = (len(s) - 1) * p
    lo = int(h)
    return s[lo] + (h - lo) * (s[min(lo + 1, len(s) - 1)] - s[lo])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("deck")
    ap.add_argument("dir")
    ap.add_argument("--node", nargs=2, type=int, metavar=("ROW", "COL"))
    a = ap.parse_args()
    d = read_deck(a.deck)
    reals = read_realisations(a.dir + "/realisations.gslib", d)
    n, nv = len(reals), len(reals[0])
    if a.node:
        node = tuple(a.node)
    elif d["tests"]:
        node = node_of(d, *d["tests"][0])
    else:
        node = ((d["nrow"] + 1) // 2, (d["ncol"] + 1) // 2)
    nrow, ncol = d["nrow"], d["ncol"]
    at = (node[0] - 1) * ncol + node[1] - 1
    print(f"{n} realisations of {nv} variable(s); node row {node[0]}, column {node[1]}")

    var_at = []
    for v in range(nv):
        m, s2 = moments([r[v][at] for r in reals])
        var_at.append(s2)
        print(f"var{v + 1} at the node: mean {m:.4f}, variance {s2:.4f}")
    if nv == 2:
        rho = correlation([r[0][at] for r in reals], [r[1][at] for r in reals])
        print(f"correlation of var1 and var2 at the node: {rho:.4f} (standard error {1 / math.sqrt(n):.4f})")
        rhos = [correlation([r[0][k] for r in reals], [r[1][k] for r in reals]) for k in range(nrow * ncol)]
        print(f"correlation of var1 and var2 averaged over the {len(rhos)} nodes: {sum(rhos) / len(rhos):.4f}")

    nodes = nrow * ncol
    few = reals[:500]  # the semivariograms from the first 500 realisations
    for v in range(nv):
        means, variances = [], []
        for r in reals:
            m = sum(r[v]) / nodes
            means.append(m)
            variances.append(sum((x - m) ** 2 for x in r[v]) / (nodes - 1))
        print(
            f"var{v + 1}, the realisations' means: {min(means):.6g} .. {max(means):.6g}; "
            f"their variances: {min(variances):.6g} .. {max(variances):.6g}"
        )
        for name, dr, dc in (("east-west  ", 0, 1), ("north-south", 1, 0)):
            gam = []
            for lag in range(1, 9):
                pairs = [
                    ((row - 1) * ncol + col - 1, (row - 1 + dr * lag) * ncol + col - 1 + dc * lag)
                    for row in range(1, nrow + 1 - dr * lag)
                    for col in range(1, ncol + 1 - dc * lag)
                ]
                s = sum((f[b] - f[a]) ** 2 for r in few for f in (r[v],) for a, b in pairs)
                gam.append(s / (2 * len(pairs) * len(few)))
            print(f"var{v + 1} semivariogram {name} lags 1..8 cells ({len(few)} realisations): " +
                  " ".join(f"{g:.3f}" for g in gam))

    if d["conditioned"]:
        east, north = centre(d, *node)
        err = cokriging_errors(d, east, north)
        for v in range(nv):
            print(
                f"var{v + 1} co-kriging variance at the node: {err[v][v]:.4f}; "
                f"ensemble / co-kriging: {var_at[v] / err[v][v]:.3f}"
            )
        if nv == 2:
            print(f"co-kriging error correlation at the node: {err[0][1] / math.sqrt(err[0][0] * err[1][1]):.4f}")
        errs = [cokriging_errors(d, *centre(d, row, col)) for row in range(1, nrow + 1) for col in range(1, ncol + 1)]
        for v in range(nv):
            sill = d["models"][v][1]
            ratios = []
            for k in range(nodes):
                e = errs[k][v][v]
                if 1e-6 < e < 0.9 * sill:
                    ratios.append(moments([r[v][k] for r in reals])[1] / e)
            if ratios:
                print(
                    f"var{v + 1} ensemble / co-kriging variance at the {len(ratios)} nodes below 90 % of the sill: "
                    f"median {quantile(ratios, 0.5):.3f}, 10 % {quantile(ratios, 0.1):.3f}, "
                    f"90 % {quantile(ratios, 0.9):.3f}"
                )
    return 0


if __name__ == "__main__":
    sys.exit(main())
