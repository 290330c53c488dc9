#!/usr/bin/env python3
"""Checks that the build's links are the include graph.

Every public header in include/bandsim/ belongs to one subsystem (the table
below; a header missing from it is an error). For every subsystem, the
subsystems whose headers its sources and headers include must be exactly the
libraries it links in CMakeLists.txt, and a header may include only headers of
its own subsystem or of the ones it links, directly or through them, so that
no arrow runs back up.

    scripts/check-layers.py [SOURCE_DIR]

Exit status 0 when everything agrees, 1 with one line per disagreement.
"""
import pathlib
import re
import sys

# A header in include/bandsim/<sub>/ belongs to the subsystem <sub>; filled below.
OWNER = {}

INCLUDE = re.compile(r'^\s*#\s*include\s+"bandsim/([^"]+)"', re.M)


def links(cmake_text):
    """subsystem -> the subsystems it links, from bandsim_subsystem(...) calls."""
    out = {"core": set()}
    for m in re.finditer(r"bandsim_subsystem\(([^)]*)\)", cmake_text):
        words = m.group(1).split()
        if len(words) < 2 or words[0].startswith("$"):
            continue
        name = words[1]
        out[name] = {w[len("bandsim_"):] for w in words[2:]}
    return out


def closure(graph, start):
    seen, todo = set(), list(graph.get(start, ()))
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(graph.get(n, ()))
    return seen


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    graph = links((root / "CMakeLists.txt").read_text())
    problems = []

    headers = sorted(p.name for p in (root / "include/bandsim").glob("*.hpp"))
    # A header in a folder of its own belongs to the subsystem of that name.
    for p in sorted((root / "include/bandsim").glob("*/*.hpp")):
        name = f"{p.parent.name}/{p.name}"
        OWNER[name] = p.parent.name
        headers.append(name)
    for h in headers:
        if h not in OWNER:
            problems.append(f"include/bandsim/{h}: no subsystem owns it (add it to the table in {sys.argv[0]})")
        elif OWNER[h] not in graph:
            problems.append(f"include/bandsim/{h}: its subsystem '{OWNER[h]}' is not a library in CMakeLists.txt")
    if problems:
        print("\n".join(problems))
        return 1

    # What each subsystem includes: its sources, private headers and public headers.
    used = {name: set() for name in graph}
    for h in headers:
        owner = OWNER[h]
        for inc in INCLUDE.findall((root / "include/bandsim" / h).read_text()):
            target = OWNER.get(inc)
            if target is None:
                problems.append(f"include/bandsim/{h}: includes bandsim/{inc}, which does not exist")
                continue
            if target != owner and target not in closure(graph, owner):
                problems.append(f"include/bandsim/{h} ({owner}) includes bandsim/{inc} of '{target}', "
                                f"a subsystem '{owner}' does not build on")
            if target != owner:
                used[owner].add(target)
    for name in graph:
        if name == "core":
            continue
        for f in sorted((root / "src" / name).glob("*.[ch]pp")):
            for inc in INCLUDE.findall(f.read_text()):
                target = OWNER.get(inc)
                if target is None:
                    problems.append(f"{f.relative_to(root)}: includes bandsim/{inc}, which does not exist")
                elif target != name:
                    used[name].add(target)

    for name, deps in sorted(graph.items()):
        if name == "core":
            continue
        # Every library links the core, which also gives it the include directory.
        extra = sorted(deps - used[name] - {"core"})
        missing = sorted(used[name] - deps)
        if missing:
            problems.append(f"bandsim_{name} includes headers of {', '.join(missing)} but does not link them")
        if extra:
            problems.append(f"bandsim_{name} links {', '.join(extra)} but includes none of their headers")
    print("\n".join(problems) if problems else f"layers agree: {len(graph) - 1} libraries, {len(headers)} headers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
