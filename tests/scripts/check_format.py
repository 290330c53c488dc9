#!/usr/bin/env python3
"""Checks that every C++ source and header of the tree is laid out as
.clang-format says: clang-format --dry-run --Werror over the files git
tracks (or, outside a checkout, the files under src, include, tests, fuzz
and bench).

    check_format.py CLANG_FORMAT SOURCE_DIR

Exit status 0 when every file is formatted; 1 with clang-format's report of
the first differences otherwise.
"""
import pathlib
import subprocess
import sys


def sources(root):
    try:
        out = subprocess.run(["git", "-C", str(root), "ls-files", "*.cpp", "*.hpp"], capture_output=True, text=True,
                             check=True).stdout.split()
        if out:
            return [str(root / f) for f in out]
    except (OSError, subprocess.CalledProcessError):
        pass
    return [str(p) for d in ("src", "include", "tests", "fuzz", "bench") for p in sorted((root / d).rglob("*.[ch]pp"))]


def main():
    clang_format, root = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sources(root)
    bad = []
    for i in range(0, len(files), 50):
        r = subprocess.run([clang_format, "--dry-run", "--Werror", f"--style=file:{root / '.clang-format'}"] +
                           files[i:i + 50], capture_output=True, text=True)
        if r.returncode != 0:
            bad.append(r.stderr)
    if bad:
        report = "".join(bad)
        print("\n".join(report.splitlines()[:40]))
        names = sorted({line.split(":")[0] for line in report.splitlines() if ": error:" in line})
        print(f"{len(names)} file(s) not formatted; run: clang-format -i {' '.join(names[:10])}")
        return 1
    print(f"formatted: {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
