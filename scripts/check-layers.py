#!/usr/bin/env python3
"""Checks that the build's links are the include graph.

A public header's folder names its subsystem: include/bandsim/<sub>/... belongs
to the library bandsim_<sub> (a header directly in include/bandsim/, or in a
folder no library is named after, is an error). Then:

- libraries (bandsim_subsystem calls in CMakeLists.txt): the subsystems whose
  headers a library's sources and headers include must be exactly the libraries
  it links, and a public header may include only headers of its own subsystem
  or of the ones it builds on, so that no arrow runs back up;
- the link graph has no cycle;
- test and benchmark executables (bandsim_tests(DIR LIBS...) in
  tests/CMakeLists.txt, add_executable + target_link_libraries there and in
  bench/CMakeLists.txt): every subsystem whose headers an executable's sources
  include, directly or through the shared test headers, is among the
  libraries it links or what they build on; a test sees the private headers
  of src/DIR only through bandsim_tests(DIR ...), and each library it names
  is one whose headers it includes.

    scripts/check-layers.py [SOURCE_DIR]

Exit status 0 when everything agrees, 1 with one line per disagreement.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
PREFIX = "bandsim_"


def words_of(call, text):
    """The argument lists of every call(...) in a CMake text, comments removed."""
    text = re.sub(r"#[^\n]*", "", text)
    return [m.group(1).split() for m in re.finditer(call + r"\(([^)]*)\)", text)]


def links(cmake_text):
    """subsystem -> the subsystems it links, from the bandsim_subsystem(...) calls."""
    out = {"core": set()}
    for words in words_of("bandsim_subsystem", cmake_text):
        if len(words) < 2 or words[0].startswith("$"):
            continue  # the function's own body
        out[words[1]] = {w[len(PREFIX):] for w in words[2:] if w.startswith(PREFIX)}
    return out


def test_targets(cmake_text, tests_dir):
    """test name -> (source files, the src/ folder whose private headers it sees, linked subsystems)."""
    out = {}
    for words in words_of("bandsim_tests", cmake_text):
        if not words or "$" in words[0]:
            continue  # the function's own body
        d = words[0]
        srcs = sorted((tests_dir / d).glob("*.cpp"))
        if not srcs:
            continue  # bandsim_tests makes no executable of an empty folder
        out[f"test_{d}"] = (srcs, d,
                            {w[len(PREFIX):] for w in words[1:] if w.startswith(PREFIX)})
    for words in words_of("add_executable", cmake_text):
        if not words or "$" in words[0]:
            continue
        srcs = [tests_dir / w.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "") for w in words[1:] if w.endswith(".cpp")]
        out[words[0]] = (srcs, None, set())
    for words in words_of("target_link_libraries", cmake_text):
        if words and words[0] in out:
            srcs, d, deps = out[words[0]]
            if d is None:
                deps |= {w[len(PREFIX):] for w in words[1:] if w.startswith(PREFIX)}
    return out


def closure(graph, start):
    seen, todo = set(), list(graph.get(start, ()))
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(graph.get(n, ()))
    return seen


def cycles(graph):
    """One line per cycle of the link graph found by a depth-first walk."""
    found, state = [], {}

    def walk(n, path):
        state[n] = "open"
        for m in sorted(graph.get(n, ())):
            if state.get(m) == "open":
                loop = path[path.index(m):] + [m]
                found.append(" -> ".join(PREFIX + x for x in loop))
            elif m not in state:
                walk(m, path + [m])
        state[n] = "done"

    for n in sorted(graph):
        if n not in state:
            walk(n, [n])
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    inc_dir = root / "include/bandsim"
    graph = links((root / "CMakeLists.txt").read_text())
    problems = []

    # Ownership: the first folder under include/bandsim/.
    owner = {}
    for p in sorted(inc_dir.rglob("*.hpp")):
        rel = p.relative_to(inc_dir).as_posix()
        sub = rel.split("/")[0] if "/" in rel else None
        if sub is None:
            problems.append(f"include/bandsim/{rel}: not in a subsystem's folder (include/bandsim/<subsystem>/)")
        elif sub not in graph:
            problems.append(f"include/bandsim/{rel}: no library bandsim_{sub} in CMakeLists.txt owns its folder")
        else:
            owner[rel] = sub
    if problems:
        print("\n".join(problems))
        return 1

    def bandsim_includes(path):
        return [i[len("bandsim/"):] for i in INCLUDE.findall(path.read_text()) if i.startswith("bandsim/")]

    def target_of(where, inc):
        if inc not in owner:
            problems.append(f"{where}: includes bandsim/{inc}, which does not exist")
        return owner.get(inc)

    # Libraries: what each includes, from its public headers, sources and private headers.
    used = {name: set() for name in graph}
    for h, sub in owner.items():
        for inc in bandsim_includes(inc_dir / h):
            target = target_of(f"include/bandsim/{h}", inc)
            if target is None or target == sub:
                continue
            if target not in closure(graph, sub):
                problems.append(f"include/bandsim/{h} ({sub}) includes bandsim/{inc} of '{target}', "
                                f"a subsystem '{sub}' does not build on")
            used[sub].add(target)
    for name in graph:
        for f in sorted((root / "src" / name).glob("*.[ch]pp")):
            for inc in bandsim_includes(f):
                target = target_of(f.relative_to(root), inc)
                if target is not None and target != name:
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
    for loop in cycles(graph):
        problems.append(f"the links run in a cycle: {loop}")
    unknown = sorted({d for deps in graph.values() for d in deps} - set(graph))
    for u in unknown:
        problems.append(f"a library links bandsim_{u}, which is not a library in CMakeLists.txt")

    # Tests and benchmarks: what each executable includes, through the shared
    # test headers too.
    tests = {}
    for folder in ("tests", "bench"):
        cmake = root / folder / "CMakeLists.txt"
        if cmake.exists():
            for name, (srcs, private, deps) in test_targets(cmake.read_text(), root / folder).items():
                tests[name] = (srcs, private, deps, root / folder)
    for name, (srcs, private, deps, base) in sorted(tests.items()):
        for d in sorted(deps - set(graph)):
            problems.append(f"{name} links bandsim_{d}, which is not a library in CMakeLists.txt")
        reach = set(deps) | {"core"}
        for d in deps:
            reach |= closure(graph, d)
        seen, todo, used_t = set(), list(srcs), set()
        while todo:
            f = todo.pop()
            if f in seen or not f.exists():
                continue
            seen.add(f)
            for inc in INCLUDE.findall(f.read_text()):
                if inc.startswith("bandsim/"):
                    target = target_of(f.relative_to(root), inc[len("bandsim/"):])
                    if target is None:
                        continue
                    used_t.add(target)
                    if target not in reach:
                        problems.append(f"{f.relative_to(root)} ({name}) includes {inc} of '{target}', "
                                        f"which {name} does not link")
                    continue
                # A test's own headers, the shared ones under tests/, and (for
                # bandsim_tests(DIR ...)) the private headers of src/DIR.
                dirs = [f.parent, base] + ([root / "src" / private] if private else [])
                hit = next((d / inc for d in dirs if (d / inc).exists()), None)
                if hit is None:
                    problems.append(f"{f.relative_to(root)} ({name}) includes \"{inc}\", which it cannot see")
                    continue
                if (root / "src") in hit.parents:
                    target = hit.relative_to(root / "src").parts[0]
                    used_t.add(target)
                    if target not in deps:
                        problems.append(f"{f.relative_to(root)} ({name}) includes the private header \"{inc}\" "
                                        f"of '{target}', which {name} does not link")
                todo.append(hit)
        for d in sorted(deps - used_t - {"core"}):
            problems.append(f"{name} links bandsim_{d} but includes none of its headers")

    print("\n".join(problems) if problems else
          f"layers agree: {len(graph) - 1} libraries, {len(owner)} headers, {len(tests)} test and benchmark "
          f"executables, no cycle")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
