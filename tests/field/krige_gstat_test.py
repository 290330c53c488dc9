#!/usr/bin/env python3
"""`bandsim krige` against R gstat's predict() on a table of cases: simple
and ordinary kriging of one variable (an isotropic spherical; an anisotropic
exponential with a nugget), co-kriging of two variables under a linear model
of coregionalisation (heterotopic data), in a unique and a moving
neighbourhood. Each case makes its samples (fixed seed), a 40 x 30 grid
(cells 2 x 1.5, origin (100, 200)) and points (every node, and a few off the
grid), runs bandsim krige and gstat (krige_gstat.R) on the same data, and
requires the estimate and the variance to agree to 1e-6 relative at every
node and point; kriging.nc must hold the very values of kriging_points.csv
at the nodes (rounded to float) on the node centres.

    krige_gstat_test.py BANDSIM RSCRIPT NCDUMP WORKDIR

The quadrant case takes the 3 nearest samples of each quadrant (k = 12 in
bandsim, no nmax in gstat: see write_case). The moving cases search a circle (radius_minor = radius): gstat's nmax and
maxdist select the nmax nearest samples within maxdist by Euclidean
distance whatever the model's anisotropy. gstat applies nmax to each
variable's data apart, bandsim to the samples (each bringing every variable
it has), so the moving co-kriging case has isotopic data, where both choose
the same samples.
"""
import csv
import math
import os
import random
import re
import shutil
import subprocess
import sys

COLUMNS, ROWS = 40, 30
CELL_X, CELL_Y = 2.0, 1.5
ORIGIN_X, ORIGIN_Y = 100.0, 200.0
SAMPLES = 60
EXTRA_POINTS = [(95.25, 197.5), (150.125, 222.5), (185.0, 250.0), (131.0, 240.75)]

SPH = [dict(type="spherical", range=18.0, range_minor=18.0, azimuth=0.0, sill=1.5)]
EXP_NUGGET = [
    dict(type="nugget", sill=0.2),
    dict(type="exponential", range=10.0, range_minor=5.0, azimuth=30.0, sill=1.0),
]
LMC = [
    dict(type="nugget", sill=[[0.1, 0.0], [0.0, 0.2]]),
    dict(type="spherical", range=25.0, range_minor=12.5, azimuth=120.0, sill=[[1.0, 0.6], [0.6, 0.8]]),
    dict(type="exponential", range=8.0, range_minor=6.0, azimuth=45.0, sill=[[0.3, -0.1], [-0.1, 0.4]]),
]

# name, kriging type, variables (name, mean), model, neighbourhood (None:
# unique; else (k, radius)), heterotopic
CASES = [
    ("simple_spherical_unique", "simple", [("cu", 1.0)], SPH, None, False),
    ("ordinary_spherical_unique", "ordinary", [("cu", 1.0)], SPH, None, False),
    ("simple_exponential_nugget_anisotropic_unique", "simple", [("cu", -0.5)], EXP_NUGGET, None, False),
    ("ordinary_exponential_nugget_anisotropic_unique", "ordinary", [("cu", -0.5)], EXP_NUGGET, None, False),
    ("ordinary_spherical_moving", "ordinary", [("cu", 1.0)], SPH, (12, 15.0), False),
    ("simple_exponential_nugget_anisotropic_moving", "simple", [("cu", -0.5)], EXP_NUGGET, (8, 20.0), False),
    # Small circles: some nodes have no sample in reach (NA in both), some one.
    ("ordinary_spherical_moving_sparse", "ordinary", [("cu", 1.0)], SPH, (5, 6.0), False),
    # Quadrants: at most 3 samples from each, 12 = 4 x 3 in all.
    ("ordinary_spherical_moving_quadrants", "ordinary", [("cu", 1.0)], SPH, (12, 15.0, 3), False),
    ("ordinary_cokriging_lmc_heterotopic_unique", "ordinary", [("cu", 1.0), ("au", -0.5)], LMC, None, True),
    ("simple_cokriging_lmc_heterotopic_unique", "simple", [("cu", 1.0), ("au", -0.5)], LMC, None, True),
    ("ordinary_cokriging_lmc_isotopic_moving", "ordinary", [("cu", 1.0), ("au", -0.5)], LMC, (10, 18.0), False),
    ("simple_cokriging_lmc_isotopic_moving", "simple", [("cu", 1.0), ("au", -0.5)], LMC, (10, 18.0), False),
]

# Agreement: |a - b| <= 1e-6 max(|a|, |b|) + a floor of 1e-9 times the
# quantity's scale (the standard deviation of the variable for an estimate,
# its variance for a kriging variance). The floor only matters where an
# estimate crosses 0, where relative agreement means nothing; both programs
# solve in double precision, so their differences there are rounding, far
# below 1e-9 of the scale.
RELATIVE = 1e-6
FLOOR = 1e-9


def nodes():
    return [(ORIGIN_X + (c + 0.5) * CELL_X, ORIGIN_Y + (r + 0.5) * CELL_Y) for r in range(ROWS) for c in range(COLUMNS)]


def sill_of(s, i, j):
    return s["sill"] if isinstance(s["sill"], float) else s["sill"][i][j]


def toml_number(x):
    return repr(float(x))


def toml_sill(s):
    if isinstance(s, float):
        return toml_number(s)
    return "[" + ", ".join("[" + ", ".join(toml_number(x) for x in row) + "]" for row in s) + "]"


def write_case(work, name, ktype, variables, model, moving, heterotopic, seed):
    rng = random.Random(seed)
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    names = [v for v, _ in variables]
    # Samples over a little more than the grid (some outside it condition it too).
    with open(os.path.join(d, "samples.csv"), "w", newline="") as f:
        f.write("x,y," + ",".join(names) + "\n")
        for i in range(SAMPLES):
            x = rng.uniform(ORIGIN_X - 5.0, ORIGIN_X + COLUMNS * CELL_X + 5.0)
            y = rng.uniform(ORIGIN_Y - 5.0, ORIGIN_Y + ROWS * CELL_Y + 5.0)
            vals = [repr(mean + rng.gauss(0.0, 1.0)) for _, mean in variables]
            if heterotopic:
                u = rng.random()
                if u < 0.3:
                    vals[1] = "NA" if i % 2 else ""
                elif u < 0.6:
                    vals[0] = "NA" if i % 2 else ""
            f.write(repr(x) + "," + repr(y) + "," + ",".join(vals) + "\n")
    points = nodes() + EXTRA_POINTS
    with open(os.path.join(d, "points.csv"), "w", newline="") as f:
        f.write("x,y\n")
        for x, y in points:
            f.write(repr(x) + "," + repr(y) + "\n")

    run = [
        "[grid]",
        f"columns = {COLUMNS}",
        f"rows = {ROWS}",
        f"cell = [{toml_number(CELL_X)}, {toml_number(CELL_Y)}]",
        f"origin = [{toml_number(ORIGIN_X)}, {toml_number(ORIGIN_Y)}]",
        "",
    ]
    for v, mean in variables:
        run += ["[[variable]]", f'name = "{v}"', f"mean = {toml_number(mean)}", ""]
    for s in model:
        run += ["[[structure]]", f'type = "{s["type"]}"']
        if s["type"] != "nugget":
            run += [f"range = {toml_number(s['range'])}", f"range_minor = {toml_number(s['range_minor'])}",
                    f"azimuth = {toml_number(s['azimuth'])}"]
        run += [f"sill = {toml_sill(s['sill'])}", ""]
    run += ["[data]", 'file = "samples.csv"', 'x = "x"', 'y = "y"',
            "columns = { " + ", ".join(f'{v} = "{v}"' for v in names) + " }", ""]
    run += ["[kriging]", f'type = "{ktype}"']
    if moving is None:
        run += ['neighbours = "all"']
    else:
        k, radius = moving[:2]
        # A circle, as gstat searches.
        run += [f"neighbours = {k}", f"radius = {toml_number(radius)}", f"radius_minor = {toml_number(radius)}"]
        if len(moving) > 2:
            # Quadrants on the axes, as gstat's.
            run += ["azimuth = 0.0", "sectors = 4", f"max_per_sector = {moving[2]}"]
    run += ["", "[points]", 'file = "points.csv"', 'x = "x"', 'y = "y"', "", "[output]", 'dir = "out"', "plots = false"]
    with open(os.path.join(d, "run.toml"), "w") as f:
        f.write("\n".join(run) + "\n")

    with open(os.path.join(d, "model.csv"), "w") as f:
        f.write("shape,range,ratio,azimuth,i,j,sill\n")
        for s in model:
            for i in range(len(names)):
                for j in range(i, len(names)):
                    rng_ = s.get("range", 0.0)
                    ratio = s["range_minor"] / s["range"] if s["type"] != "nugget" else 1.0
                    f.write(f"{s['type']},{rng_!r},{ratio!r},{s.get('azimuth', 0.0)!r},{i + 1},{j + 1},"
                            f"{sill_of(s, i, j)!r}\n")
    with open(os.path.join(d, "case.dcf"), "w") as f:
        f.write("samples: samples.csv\npoints: points.csv\nmodel: model.csv\nout: gstat.csv\n")
        f.write(f"variables: {' '.join(names)}\ntype: {ktype}\n")
        f.write(f"means: {' '.join(repr(m) for _, m in variables)}\n")
        nmax, maxdist = ("Inf", "Inf") if moving is None else (str(moving[0]), repr(moving[1]))
        if moving is not None and len(moving) > 2:
            # gstat takes the nmax nearest first and then at most omax of them
            # per quadrant; bandsim (as GSLIB) the nearest samples whose
            # quadrant is not yet full, up to k. With k = 4 omax and no nmax
            # both take the omax nearest of each quadrant within the radius.
            nmax = "Inf"
        f.write(f"nmax: {nmax}\nmaxdist: {maxdist}\n")
        f.write(f"omax: {moving[2] if moving is not None and len(moving) > 2 else 0}\n")
    return d, names, points


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def number(text):
    return math.nan if text in ("NA", "") else float(text)


def ncdump_values(ncdump, path, names):
    """The variables' values from ncdump (17 digits for doubles, 9 for floats)."""
    out = subprocess.run([ncdump, "-p", "9,17", "-v", ",".join(names), path], capture_output=True, text=True,
                         check=True).stdout
    data = out.split("\ndata:\n", 1)[1]
    values = {}
    for m in re.finditer(r"(\w+) =([^;]*);", data):
        values[m.group(1)] = [math.nan if t.strip().lower().startswith("nan") else float(t.rstrip("f"))
                              for t in m.group(2).replace("\n", " ").split(",")]
    return values


def main():
    bandsim, rscript, ncdump, work = sys.argv[1:5]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "krige_gstat.R")
    os.makedirs(work, exist_ok=True)
    failures = 0
    for seed, (name, ktype, variables, model, moving, heterotopic) in enumerate(CASES, start=1):
        d, names, points = write_case(work, name, ktype, variables, model, moving, heterotopic, 1000 + seed)
        run = subprocess.run([bandsim, "krige", "run.toml", "--threads", "3"], cwd=d, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAILED {name}: bandsim krige exited {run.returncode}: {run.stderr.strip()}")
            failures += 1
            continue
        r = subprocess.run([rscript, "--vanilla", script, os.path.join(d, "case.dcf")], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"FAILED {name}: Rscript exited {r.returncode}: {r.stderr.strip()}")
            failures += 1
            continue
        ours = read_csv(os.path.join(d, "out", "kriging_points.csv"))
        theirs = read_csv(os.path.join(d, "gstat.csv"))
        problems = []
        if len(ours) != len(points) or len(theirs) != len(points):
            problems.append(f"{len(ours)} and {len(theirs)} rows for {len(points)} points")
        worst = 0.0
        unreached = 0
        for i, (a, b) in enumerate(zip(ours, theirs)):
            if (float(a["x"]), float(a["y"])) != points[i]:
                problems.append(f"point {i}: bandsim wrote ({a['x']}, {a['y']}), not {points[i]}")
                continue
            for v in names:
                vi = names.index(v)
                c0 = sum(sill_of(s, vi, vi) for s in model)
                for kind, scale in (("estimate", math.sqrt(c0)), ("variance", c0)):
                    col = f"{v}_{kind}"
                    x, y = number(a[col]), number(b[col])
                    if math.isnan(x) or math.isnan(y):
                        if not (math.isnan(x) and math.isnan(y)):
                            problems.append(f"point {i} {points[i]} {col}: bandsim {a[col]}, gstat {b[col]}")
                        unreached += kind == "estimate"
                        continue
                    tol = RELATIVE * max(abs(x), abs(y)) + FLOOR * scale
                    worst = max(worst, abs(x - y) / (max(abs(x), abs(y)) + FLOOR * scale))
                    if abs(x - y) > tol:
                        problems.append(f"point {i} {points[i]} {col}: bandsim {a[col]}, gstat {b[col]}")
        if moving is not None and name.endswith("sparse") and unreached == 0:
            problems.append("no point is out of reach of every sample: the case does not test it")
        # kriging.nc: the node centres, and the values of the points CSV at the nodes, as floats.
        wanted = ["x", "y"] + [f"{v}_{k}" for v in names for k in ("estimate", "variance")]
        nc = ncdump_values(ncdump, os.path.join(d, "out", "kriging.nc"), wanted)
        if nc["x"] != [p[0] for p in points[:COLUMNS]] or nc["y"] != [points[r * COLUMNS][1] for r in range(ROWS)]:
            problems.append("kriging.nc: x and y are not the node centres")
        for col in wanted[2:]:
            for n in range(ROWS * COLUMNS):
                f, x = nc[col][n], number(ours[n][col])
                # Rounded to float (2^-24 relative), printed with 9 digits.
                same = (math.isnan(f) and math.isnan(x)) or abs(f - x) <= (2.0**-24 + 1e-8) * abs(x)
                if not same:
                    problems.append(f"kriging.nc {col} at node {n}: {f}, in kriging_points.csv {x}")
                    break
        status = "ok" if not problems else "FAILED"
        print(f"{status} {name}: {len(points)} points, worst relative difference {worst:.2e}"
              f"{f', {unreached} out of reach' if unreached else ''}")
        for p in problems[:10]:
            print("   ", p)
        failures += bool(problems)
    if failures:
        print(f"{failures} of {len(CASES)} cases failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
