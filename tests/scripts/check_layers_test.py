#!/usr/bin/env python3
"""scripts/check-layers.py on a tiny tree of three layers (core <- a <- b):
the tree as built passes, and each fault put into it is reported.

    tests/scripts/check_layers_test.py PATH/TO/check-layers.py
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

TREE = {
    "CMakeLists.txt": "bandsim_subsystem(bandsim_a a bandsim_core)\n"
                      "bandsim_subsystem(bandsim_b b bandsim_a bandsim_core)  # b builds on a\n",
    "include/bandsim/core/c.hpp": "#pragma once\n",
    "include/bandsim/a/a.hpp": '#pragma once\n#include "bandsim/core/c.hpp"\n',
    "include/bandsim/b/b.hpp": '#pragma once\n#include "bandsim/a/a.hpp"\n',
    "src/a/a.cpp": '#include "bandsim/a/a.hpp"\n#include "private_a.hpp"\n',
    "src/a/private_a.hpp": "#pragma once\n",
    "src/b/b.cpp": '#include "bandsim/b/b.hpp"\n',
    "tests/CMakeLists.txt": "bandsim_tests(a bandsim_a)\nbandsim_tests(b bandsim_b)\n"
                            "add_executable(test_extra ${CMAKE_CURRENT_SOURCE_DIR}/extra/extra.cpp)\n"
                            "target_link_libraries(test_extra PRIVATE bandsim_a GTest::gtest)\n",
    "tests/extra/extra.cpp": '#include "bandsim/a/a.hpp"\n',
    "tests/a/test_a.cpp": '#include "bandsim/a/a.hpp"\n#include "private_a.hpp"\n#include "support/kit.hpp"\n',
    "tests/b/test_b.cpp": '#include "bandsim/b/b.hpp"\n#include "support/kit.hpp"\n',
    "tests/support/kit.hpp": '#pragma once\n#include "bandsim/core/c.hpp"\n',
}


class CheckLayers(unittest.TestCase):
    def run_on(self, changes):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            for name, text in {**TREE, **changes}.items():
                if text is None:
                    continue
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            r = subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True)
            return r.returncode, r.stdout

    def test_the_tree_as_built_agrees(self):
        code, out = self.run_on({})
        self.assertEqual(code, 0, out)
        self.assertIn("2 libraries, 3 headers, 3 test and benchmark executables, no cycle", out)

    def test_each_fault_is_reported(self):
        cases = [
            # A cycle: a links b back (and includes it, so the links match the includes).
            ({"CMakeLists.txt": "bandsim_subsystem(bandsim_a a bandsim_b bandsim_core)\n"
                                "bandsim_subsystem(bandsim_b b bandsim_a bandsim_core)\n",
              "src/a/a.cpp": '#include "bandsim/b/b.hpp"\n'},
             "the links run in a cycle: bandsim_a -> bandsim_b -> bandsim_a"),
            # A source includes a layer its library does not link.
            ({"src/a/a.cpp": '#include "bandsim/b/b.hpp"\n'}, "bandsim_a includes headers of b but does not link them"),
            # A public header includes one of a higher layer.
            ({"include/bandsim/a/a.hpp": '#include "bandsim/b/b.hpp"\n'},
             "include/bandsim/a/a.hpp (a) includes bandsim/b/b.hpp of 'b', a subsystem 'a' does not build on"),
            # A library links one it does not use.
            ({"include/bandsim/b/b.hpp": "#pragma once\n"}, "bandsim_b links a but includes none of their headers"),
            # A header outside any subsystem's folder, or in a folder no library has.
            ({"include/bandsim/loose.hpp": ""}, "include/bandsim/loose.hpp: not in a subsystem's folder"),
            ({"include/bandsim/zz/z.hpp": ""}, "include/bandsim/zz/z.hpp: no library bandsim_zz"),
            # An include of a header that is not there.
            ({"src/b/b.cpp": '#include "bandsim/b/gone.hpp"\n'}, "src/b/b.cpp: includes bandsim/b/gone.hpp, which does not exist"),
            # A test includes a layer it does not link, directly or through a shared test header.
            ({"tests/a/test_a.cpp": '#include "bandsim/b/b.hpp"\n'},
             "tests/a/test_a.cpp (test_a) includes bandsim/b/b.hpp of 'b', which test_a does not link"),
            ({"tests/support/kit.hpp": '#include "bandsim/b/b.hpp"\n'},
             "tests/support/kit.hpp (test_a) includes bandsim/b/b.hpp of 'b', which test_a does not link"),
            # A test that links more than it includes.
            ({"tests/CMakeLists.txt": "bandsim_tests(a bandsim_a bandsim_b)\n"},
             "test_a links bandsim_b but includes none of its headers"),
            # A test of another folder sees no private header of a.
            ({"tests/b/test_b.cpp": '#include "bandsim/b/b.hpp"\n#include "private_a.hpp"\n'},
             "tests/b/test_b.cpp (test_b) includes \"private_a.hpp\", which it cannot see"),
            # A test added with add_executable is checked too.
            ({"tests/extra/extra.cpp": '#include "bandsim/b/b.hpp"\n'},
             "tests/extra/extra.cpp (test_extra) includes bandsim/b/b.hpp of 'b', which test_extra does not link"),
        ]
        for changes, expected in cases:
            with self.subTest(expected=expected):
                code, out = self.run_on(changes)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
