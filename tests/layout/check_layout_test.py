#!/usr/bin/env python3
"""The layout checker on small source trees, one breach each: every rule
must catch its breach (exit status 1, the breach named), and a tree that
keeps every rule must pass.  Usage: check_layout_test.py CHECKER"""
import pathlib
import subprocess
import sys
import tempfile

CLEAN = {
    "a/a.h": "#pragma once\n#include <vector>\nint Count(int x);\nbool Ready();\n"
             "std::vector<int> Pick(const std::vector<int>& v, int n);\nvoid Use(Widget);\n"
             "constexpr int kSize = 3;\nextern const char kName[];\n",
    "b/b.cpp": '#include "a/a.h"\nconst std::vector<int> kTable(16);\n'
               "int Count(int x) {\n  static const int kOnce = 2;\n  return x + kOnce;\n}\n",
}

# name: (files added to the clean tree, what the checker must say)
CASES = {
    "clean": ({}, None),
    "include_without_its_folder": ({"b/c.cpp": '#include "a.h"\n'},
                                   '"a.h" does not name a file as folder/file under src/'),
    "include_of_a_missing_file": ({"b/c.cpp": '#include "a/missing.h"\n'},
                                  '"a/missing.h" does not name a file'),
    "internal_header_used_outside": ({"tiff/strip_source.h": "#pragma once\n",
                                      "b/c.cpp": '#include "tiff/strip_source.h"\n'},
                                     '"tiff/strip_source.h" is internal to tiff/'),
    "readers_that_know_each_other": ({"hipic/h.h": "#pragma once\n",
                                      "tiff/t.cpp": '#include "hipic/h.h"\n'},
                                     "tiff/ includes hipic/, which it must not"),
    "a_bottom_room_that_includes_another": ({"args/f.cpp": '#include "a/a.h"\n'},
                                            "args/ includes a/, which it must not: it includes "
                                            "only the standard library"),
    "the_faults_taking_a_side": ({"fault/f.cpp": '#include "fileio/o.h"\n',
                                  "fileio/o.h": "#pragma once\n"},
                                 "fault/ includes fileio/, which it must not: it includes "
                                 "only the standard library"),
    "the_summary_taking_a_side": ({"summary/s.cpp": '#include "b/b.h"\n', "b/b.h": "#pragma once\n"},
                                  "summary/ includes b/, which it must not: it includes only args/"),
    "include_cycle": ({"a/back.cpp": '#include "b/b.h"\n', "b/b.h": '#include "a/a.h"\n'},
                      "cycle: a -> b -> a"),
    "global_with_an_initialiser": ({"b/c.cpp": "int calls = 0;\n"}, "mutable state: int calls = 0;"),
    "global_built_with_parentheses": ({"b/c.cpp": "std::vector<int> g(16);\n"},
                                      "mutable state: std::vector<int> g(16);"),
    "global_built_from_a_constant": ({"b/c.cpp": "std::string name(kName);\n"},
                                     "mutable state: std::string name(kName);"),
    "global_with_braces": ({"b/c.cpp": "std::vector<int> g{1, 2};\n"},
                           "mutable state: std::vector<int> g{1, 2};"),
    "static_in_a_function": ({"b/c.cpp": "int F() {\n  static int calls = 0;\n  return ++calls;\n}\n"},
                             "mutable state: static int calls = 0;"),
    "static_built_with_parentheses": ({"b/c.cpp": 'static std::string cache("x");\n'},
                                      'mutable state: static std::string cache("x");'),
}


def main():
    checker = sys.argv[1]
    failures = []
    for name, (extra, expected) in CASES.items():
        with tempfile.TemporaryDirectory() as tmp:
            src = pathlib.Path(tmp) / "src"
            for path, text in {**CLEAN, **extra}.items():
                (src / path).parent.mkdir(parents=True, exist_ok=True)
                (src / path).write_text(text)
            run = subprocess.run([sys.executable, checker, str(src)], capture_output=True, text=True)
            if expected is None:
                if run.returncode != 0:
                    failures.append(f"{name}: the clean tree fails:\n{run.stdout}")
            elif run.returncode != 1 or expected not in run.stdout:
                failures.append(f"{name}: expected status 1 and '{expected}', got "
                                f"{run.returncode}:\n{run.stdout}")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
