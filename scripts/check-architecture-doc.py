#!/usr/bin/env python3
"""Checks that docs/architecture.md shows the links of CMakeLists.txt.

The table between the markers `<!-- links: ... -->` and `<!-- end of links -->`
in docs/architecture.md must list every subsystem of the bandsim_subsystem(...)
calls once, with exactly the subsystems it links.

    scripts/check-architecture-doc.py [SOURCE_DIR]           check
    scripts/check-architecture-doc.py --print [SOURCE_DIR]   print the table as it should read

Exit status 0 when the page agrees, 1 with one line per disagreement.
"""
import pathlib
import re
import sys


def links(cmake_text):
    """subsystem -> the subsystems it links, in the order of the calls."""
    out = {"core": set()}
    for m in re.finditer(r"bandsim_subsystem\(([^)]*)\)", cmake_text):
        words = m.group(1).split()
        if len(words) < 2 or words[0].startswith("$"):
            continue
        out[words[1]] = {w[len("bandsim_"):] for w in words[2:]}
    return out


def layer(graph, name, memo):
    if name not in memo:
        memo[name] = 0 if not graph[name] else 1 + max(layer(graph, d, memo) for d in graph[name])
    return memo[name]


def table(graph):
    memo = {}
    order = sorted(graph, key=lambda n: layer(graph, n, memo))  # stable: the order of the calls within a layer
    rows = ["| subsystem | may include |", "|---|---|"]
    for n in order:
        deps = ", ".join(f"`{d}`" for d in sorted(graph[n])) or "(nothing)"
        rows.append(f"| `{n}` | {deps} |")
    return rows


def documented(page):
    m = re.search(r"<!-- links:[^>]*-->\n(.*?)<!-- end of links -->", page, re.S)
    if not m:
        return None
    out = {}
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        out.setdefault(cells[0].strip("`"), []).append(set(re.findall(r"`([^`]+)`", cells[1])))
    return out


def main(argv):
    printing = "--print" in argv
    args = [a for a in argv if a != "--print"]
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent)
    graph = links((root / "CMakeLists.txt").read_text(encoding="utf-8"))
    if printing:
        print("\n".join(table(graph)))
        return 0
    doc = documented((root / "docs" / "architecture.md").read_text(encoding="utf-8"))
    if doc is None:
        print("docs/architecture.md: no table between '<!-- links: -->' and '<!-- end of links -->'")
        return 1
    problems = []
    for name, deps in graph.items():
        if name not in doc:
            problems.append(f"docs/architecture.md: subsystem {name} is missing (it links {sorted(deps) or 'nothing'})")
        elif len(doc[name]) > 1:
            problems.append(f"docs/architecture.md: subsystem {name} is listed {len(doc[name])} times")
        elif doc[name][0] != deps:
            problems.append(
                f"docs/architecture.md: {name} may include {sorted(doc[name][0])}, but CMakeLists.txt links it "
                f"with {sorted(deps)}"
            )
    for name in doc:
        if name not in graph:
            problems.append(f"docs/architecture.md: {name} is not a subsystem of CMakeLists.txt")
    for p in problems:
        print(p)
    if problems:
        print("(scripts/check-architecture-doc.py --print gives the table as it should read)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
