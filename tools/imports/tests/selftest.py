#!/usr/bin/env python3
"""The import checks on a small tree that breaks each rule once: an include
its README forbids (from code and from tests), modules in a loop,
subfolders in a loop, and a loop the README names as still to untangle,
which passes. The view of a module holds exactly the folders it may
include. usage: selftest.py IMPORTS_PY"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.join(HERE, "tree")

EXPECTED_CHECK = [
    'high/H.h:3: includes "other/O.h", which high/README.md does not allow',
    'high/tests/U.cpp:1: includes "other/O.h", which high/README.md does not allow',
    "modules import each other in a loop: high -> other -> high",
    "subfolders of low import each other in a loop: a -> b -> a",
]


def run(imports, *args):
    done = subprocess.run([sys.executable, imports, "--root", TREE] + list(args),
                          capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def links(folder):
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path):
                out[os.path.relpath(path, folder)] = os.readlink(path)
    return out


def main(argv):
    imports = argv[0]
    failures = []

    rc, lines = run(imports, "check")
    if rc != 1 or lines != EXPECTED_CHECK:
        failures.append("check gave %d:\n  %s" % (rc, "\n  ".join(lines)))

    rc, lines = run(imports, "draw")
    if rc != 1 or "  known loop, still to untangle: c -> d -> c" not in lines:
        failures.append("draw does not show the known loop:\n  %s" % "\n  ".join(lines))
    if lines[:5] != ["modules, each after what it imports:", "  kscore               -",
                     "  low                  -", "  testsupport          -",
                     "  high                 kscore, low, other"]:
        failures.append("draw does not put modules after what they import:\n  %s" % "\n  ".join(lines[:6]))

    with tempfile.TemporaryDirectory() as tmp:
        src, gen, genview = (os.path.join(tmp, d) for d in ("src", "gen", "genview"))
        # A folder the README no longer allows leaves a view made before.
        os.makedirs(os.path.join(src, "other"))
        os.symlink(TREE, os.path.join(src, "other", "O"))
        rc, _ = run(imports, "view", "high", src, gen, genview)
        want = {"high": os.path.join(TREE, "high"), "kscore": os.path.join(TREE, "kscore"),
                "low": os.path.join(TREE, "low"), "other/inner": os.path.join(TREE, "other", "inner")}
        if rc != 0 or links(src) != want:
            failures.append("view of high: %s" % links(src))
        want_gen = {k: os.path.join(gen, k) for k in want}
        if links(genview) != want_gen:
            failures.append("generated view of high: %s" % links(genview))
        rc, _ = run(imports, "view", "--tests", "high", src, gen, genview)
        if "testsupport" not in links(src):
            failures.append("the tests' view of high lacks testsupport: %s" % links(src))
        rc, _ = run(imports, "view", "high/tests", src, gen, genview)
        if links(src) != want:
            failures.append("a folder inside a module does not give the module's view")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
