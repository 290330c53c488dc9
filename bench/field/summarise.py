#!/usr/bin/env python3
"""Tables of bench/field/run.sh's results.tsv (Markdown on standard output):
    python3 bench/field/summarise.py OUT
The fastest peer on one thread is the least seconds per realisation of the
peers' one-thread runs; on all cores, the least of all their runs (a peer
given every core may use one). bandsim's figure on all cores is the least of
its all-core runs (simulate, the whole process), its one-thread figure the
least of its one-thread runs."""
import csv
import os
import sys


# The fastest peers' seconds per realisation as issue 17 quotes them (one
# thread: RandomFields' circulant embedding; all cores: its turning bands).
QUOTED = {"1000x1000": (0.30, 0.20), "2000x2000": (2.05, 0.43)}


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return None


def fmt(x, digits=3):
    if x is None:
        return ""
    if x == 0:
        return "0"
    return f"{x:.{digits}g}" if x < 1000 else f"{x:.0f}"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-field"
    with open(os.path.join(out, "results.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for r in rows:
        r["s"] = num(r["per_real_s"]) if r["status"].startswith("ok") else None
        r["t"] = int(r["threads"]) if r["threads"].isdigit() else 0
    ncpu = max([r["t"] for r in rows] + [1])
    p = print
    machine = os.path.join(out, "machine.txt")
    if os.path.exists(machine):
        for line in open(machine):
            p("    " + line.rstrip())
        p()

    # ---- one variable: peers and bandsim -----------------------------------------
    one = [r for r in rows if r["case"] == "one"]
    if one:
        one_variable(rows, one, ncpu)
    three_variables(rows, ncpu)
    rest(rows)


def one_variable(rows, one, ncpu):
    p = print
    p("| grid | program, method | threads | s per realisation | peak MiB | CPU % | status |")
    p("|---|---|---|---|---|---|---|")
    for grid in sorted({r["grid"] for r in one}, key=lambda g: int(g.split("x")[0])):
        sel = sorted((r for r in one if r["grid"] == grid), key=lambda r: (r["tool"] != "peer", r["t"], r["method"]))
        for r in sel:
            name = r["method"] if r["tool"] == "peer" else f"bandsim {r['method']} ({r['job']})"
            p(f"| {grid} | {name} | {r['threads']} | {fmt(r['s'])} | {r['peak_mb']} | {r.get('cpu_pct') or ''} "
              f"| {r['status']} |")
    p()
    p("| grid | fastest peer, 1 thread | bandsim, 1 thread | speed-up (target >= 5) "
      "| fastest peer, all cores | bandsim, all cores | speed-up (target >= 10) | against the issue's figures (1 / all) |")
    p("|---|---|---|---|---|---|---|---|")
    for grid in sorted({r["grid"] for r in one}, key=lambda g: int(g.split("x")[0])):
        g = [r for r in one if r["grid"] == grid and r["s"] is not None]
        peers = [r for r in g if r["tool"] == "peer"]
        sim = [r for r in g if r["tool"] == "bandsim" and r["method"] == "simulate"]
        p1 = min((r for r in peers if r["t"] == 1), key=lambda r: r["s"], default=None)
        pa = min(peers, key=lambda r: r["s"], default=None)
        b1 = min((r for r in sim if r["t"] == 1), key=lambda r: r["s"], default=None)
        ba = min((r for r in sim if r["t"] == ncpu), key=lambda r: r["s"], default=None)

        def cell(r):
            return f"{fmt(r['s'])} ({r['method']}, {r['t']})" if r and r["tool"] == "peer" else (fmt(r["s"]) if r else "")

        def ratio(a, b):
            return f"{a['s'] / b['s']:.1f}x" if a and b and b["s"] > 0 else ""

        q = QUOTED.get(grid)
        qs = ""
        if q and b1 and ba:
            qs = f"{q[0] / b1['s']:.1f}x / {q[1] / ba['s']:.1f}x"
        p(f"| {grid} | {cell(p1)} | {cell(b1)} | {ratio(p1, b1)} | {cell(pa)} | {cell(ba)} | {ratio(pa, ba)} | {qs} |")
    p()


def three_variables(rows, ncpu):
    p = print

    def best(case, t):
        c = [r for r in rows if r["case"] == case and r["t"] == t and r["s"] is not None and r["method"] == "simulate"]
        return min((r["s"] for r in c), default=None)

    if any(r["case"].startswith("three") for r in rows):
        p("| 1000 x 1000 | threads | s per realisation | per variable | one variable, one structure | ratio (target <= 1.5) "
          "| one variable, the same two structures | ratio |")
        p("|---|---|---|---|---|---|---|---|")
        for case, label in (("three", "3 variables, 2 nested structures"),
                            ("three_nugget", "3 variables, nugget + 2 nested")):
            for t in (1, ncpu):
                s = best(case, t)
                o = best("one_ref", t)
                nst = best("one_nested", t)
                if s is None:
                    continue
                pv = s / 3
                p(f"| {label} | {t} | {fmt(s)} | {fmt(pv)} | {fmt(o)} | {fmt(pv / o, 2) + 'x' if o else ''} "
                  f"| {fmt(nst)} | {fmt(pv / nst, 2) + 'x' if nst else ''} |")
        p()


def rest(rows):
    p = print
    # ---- scaling ----------------------------------------------------------------------
    sc = sorted((r for r in rows if r["case"] == "scaling" and r["s"] is not None), key=lambda r: r["t"])
    if sc:
        base = sc[0]["s"] * sc[0]["t"] if sc[0]["t"] == 1 else None
        p("| 2000 x 2000, threads | s per realisation | speed-up | efficiency | peak MiB | CPU % |")
        p("|---|---|---|---|---|---|")
        for r in sc:
            su = base / r["s"] if base else None
            p(f"| {r['t']} | {fmt(r['s'])} | {fmt(su)} | {fmt(su / r['t'] * 100 if su else None, 2)} % | {r['peak_mb']} "
              f"| {r.get('cpu_pct') or ''} |")
        p()

    # ---- every output ---------------------------------------------------------------
    full = [r for r in rows if r["case"] == "full"]
    if full:
        p("| every output, all cores | output | s per realisation | peak MiB | engine alone, s |")
        p("|---|---|---|---|---|")
        for r in sorted(full, key=lambda r: r["grid"]):
            eng = [e["s"] for e in rows if e["method"] == "engine only" and e["grid"] == r["grid"] and e["t"] == r["t"]
                   and e["s"] is not None]
            p(f"| {r['grid']} | {r['method']} | {fmt(r['s'])} | {r['peak_mb']} | {fmt(min(eng)) if eng else ''} |")
        p()

    # ---- 4096 x 4096 ------------------------------------------------------------------
    for r in rows:
        if r["case"] != "big":
            continue
        field_mb = 4096 * 4096 * 8 / 2**20
        # The summaries held per node: mean and sum of squares (doubles) and a
        # count (int32) for each of the run's 2 thresholds.
        summ_mb = 4096 * 4096 * (8 + 8 + 2 * 4) / 2**20
        p("| 4096 x 4096, 100 realisations | output | threads | wall s | s per realisation | peak MiB | one field MiB "
          "| bound: 4 fields + summaries MiB | status |")
        p("|---|---|---|---|---|---|---|---|---|")
        p(f"| one variable | {r['method']} | {r['threads']} | {r['wall_s']} | {fmt(r['s'])} | {r['peak_mb']} | {field_mb:.0f} "
          f"| {4 * field_mb:.0f} + {summ_mb:.0f} = {4 * field_mb + summ_mb:.0f} | {r['status']} |")
        p()


if __name__ == "__main__":
    main()
