#!/usr/bin/env python3
"""Tables of bench/field/conditioned.sh's results.tsv (Markdown on standard
output):
    python3 bench/field/summarise_cond.py OUT
The fastest peer on one thread is the least seconds per realisation of the
peers' one-thread runs of a case (grid and data); on all cores, the least of
all their runs of it (a peer given every core may use one). gstat has no
threads: where it was not run as parallel processes, its one-thread figure
over the processors is the bound a user could at best reach with them, and
the table says so."""
import csv
import os
import sys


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
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-cond"
    with open(os.path.join(out, "results.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    # the last row of each job counts (a job run again replaces its figure)
    last = {}
    for r in rows:
        last[r["job"]] = r
    rows = list(last.values())
    for r in rows:
        r["s"] = num(r["per_real_s"]) if r["status"].startswith("ok") else None
        r["t"] = int(r["threads"]) if r["threads"].isdigit() else 0
    ncpu = max([r["t"] for r in rows] + [1])
    p = print
    p("| grid | data | program, method | threads | realisations in one call | s per realisation | "
      "marginal s | peak MiB | CPU % | load (1, 5, 15 min) | status |")
    p("|---|---|---|---|---|---|---|---|---|---|---|")
    key = lambda r: (int(r["grid"].split("x")[0]), int(r["data"] or 0), r["tool"] != "peer", r["t"], r["job"])
    for r in sorted(rows, key=key):
        s = fmt(r["s"]) if r["s"] is not None else ""
        status = r["status"]
        if status.startswith(">"):
            nsim = num(r["nsim"]) or 1
            s = f"> {fmt(num(status.split()[1]) / nsim)}"
        p(f"| {r['grid']} | {r['data']} | {r['method']} | {r['threads']} | {r['nsim']} | {s} | "
          f"{fmt(num(r['marginal_s']))} | {r['peak_mb']} | {r['cpu_pct']} | {r['load']} | {status[:90]} |")
    p()

    def peers(grid, data, one_thread):
        c = [r for r in rows if r["tool"] == "peer" and r["grid"] == grid and r["data"] == data and r["s"] is not None]
        if one_thread:
            c = [r for r in c if r["t"] == 1]
        return min(c, key=lambda r: r["s"]) if c else None

    def bandsim(job):
        r = last.get(job)
        return r if r is not None and r["s"] is not None else None

    p("| case | fastest peer | s per realisation | bandsim | s per realisation | speed-up | goal |")
    p("|---|---|---|---|---|---|---|")
    for grid, data, job, one, goal in (("500x500", "1000", "bandsim_500_1000_1", True, 5),
                                       ("500x500", "1000", "bandsim_500_1000_all", False, 20),
                                       ("1000x1000", "10000", "bandsim_1000_10000_all", False, 20)):
        pr, b = peers(grid, data, one), bandsim(job)
        label = f"{grid}, {data} data, {'1 thread' if one else 'all cores'}"
        ps = pr["s"] if pr else None
        pname = f"{pr['method']}, {pr['threads']} thr., nsim {pr['nsim']}" if pr else "-"
        if not one and pr and pr["tool"] == "peer" and "processes" not in pr["method"]:
            g = [r for r in rows if r["tool"] == "peer" and r["grid"] == grid and r["data"] == data and
                 r["s"] is not None and r["method"].startswith("gstat") and r["t"] == 1]
            if g:
                bound = min(r["s"] for r in g) / ncpu
                if bound < ps:
                    ps, pname = bound, f"gstat one thread / {ncpu} (bound, not run: {fmt(g[0]['s'])} / {ncpu})"
        bs = b["s"] if b else None
        up = ps / bs if ps and bs else None
        ok = "" if up is None else ("met" if up >= goal else "missed")
        p(f"| {label} | {pname} | {fmt(ps)} | {job} ({b['threads'] if b else '-'} thr.) | {fmt(bs)} | "
          f"{fmt(up)}x | {goal}x: {ok} |")
    p()
    st = last.get("bandsim_2000_100000_all")
    if st:
        p(f"2000 x 2000, 100,000 data: {st['status']}; one realisation {st['per_real_s']} s; "
          f"peak {st['peak_mb']} MiB; load {st['load']}")
    et = last.get("bandsim_etype_1000_1000_all")
    if et:
        w = num(et["wall_s"])
        p(f"E-type and variance of 1000 realisations, 1000 x 1000, 1000 data: whole run {fmt(w)} s "
          f"(goal 10 s: {'met' if w is not None and w <= 10 and et['status'].startswith('ok') else 'missed'}); "
          f"peak {et['peak_mb']} MiB; load {et['load']}")


if __name__ == "__main__":
    main()
