#!/usr/bin/env python3
"""Shows that the build refuses an include that a README forbids.

usage: refusals.py COMPILER INCLUDE_LISTS SOURCE_ROOT GENERATED

INCLUDE_LISTS is the folder where the build writes, for every module's
library, "<target>.module" (the module folder) and "<target>.dirs" (the
include folders the compiler gets for that library, one a line). For each
library, a header of every module its README does not allow must not be
found with those folders, and a header of every folder it allows must
preprocess cleanly; the same for the generated headers under GENERATED. Prints each failure and exits 1 if there is one.
"""

import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imports  # noqa: E402


def a_header(base, folder, skip):
    """The smallest header (the first by path among equals) below
    `base`/`folder`, outside tests/ and outside every folder in `skip`, as a
    path from `base`; None when there is none. Small headers keep the
    preprocessing short."""
    found = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(base, folder)):
        dirnames[:] = [d for d in dirnames if d != imports.TESTS]
        for name in filenames:
            rel = os.path.relpath(os.path.join(dirpath, name), base)
            if name.endswith(".h") and not any(imports.under(rel, s) for s in skip):
                found.append((os.path.getsize(os.path.join(dirpath, name)), rel))
    return min(found)[1] if found else None


# The compiler searches these itself; named again with -I they would break
# the standard library's own include order.
SYSTEM_DIRS = {"/usr/include", "/usr/local/include"}


# What g++ and clang say of an include they cannot find.
NOT_FOUND = ("No such file or directory", "file not found")


def preprocess(compiler, dirs, source, empty):
    """Preprocesses `source` with the include folders `dirs`, in the folder
    `empty`: a quoted include is looked for beside the including file first,
    which for standard input is the working folder."""
    args = [compiler, "-std=c++20", "-E", "-x", "c++", "-o", os.devnull]
    args += ["-I" + d for d in dirs if d not in SYSTEM_DIRS]
    args.append("-")
    done = subprocess.run(args, input=source, capture_output=True, text=True, cwd=empty)
    return done.returncode, done.stderr


def includes(headers):
    return "".join('#include "%s"\n' % h for h in headers)


# A header the compiler finds is named in an error; one it does not find
# is no error, so every forbidden header of a library takes one run.
REACHABLE = "reachable header: "


def reachability(headers):
    return "".join('#if __has_include("%s")\n#error %s%s\n#endif\n' % (h, REACHABLE, h) for h in headers)


def probes(tree, lists, generated):
    """(target, include folders, header, whether it must be found): for each
    library, a header of every folder its module may include, and one of
    every module outside those folders, among the sources and among the
    generated headers."""
    out = []
    for entry in sorted(os.listdir(lists)):
        if not entry.endswith(".module"):
            continue
        target = entry[:-len(".module")]
        with open(os.path.join(lists, entry)) as f:
            module = f.read().strip()
        with open(os.path.join(lists, target + ".dirs")) as f:
            dirs = [line for line in f.read().splitlines() if line]
        rule = tree.rule(module)
        for base in (tree.root, generated):
            for folder in rule:
                header = a_header(base, folder, [])
                if header:
                    out.append((target, dirs, header, True))
            for other in sorted(tree.allowed):
                header = a_header(base, other, rule)
                if header:
                    out.append((target, dirs, header, False))
    return out


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    compiler, lists, root, generated = argv
    tree = imports.Tree(root)
    checks = probes(tree, lists, generated)
    if not checks:
        print("refusals.py: no module libraries listed in %s" % lists)
        return 1

    empty = tempfile.mkdtemp()

    def run_allowed(target, dirs, header):
        rc, err = preprocess(compiler, dirs, includes([header]), empty)
        if rc != 0:
            return ["%s: an allowed header does not compile: %s\n%s" % (target, header, err.strip()[:2000])]
        return []

    def run_forbidden(target, dirs, header):
        rc, err = preprocess(compiler, dirs, includes([header]), empty)
        if rc == 0 or not any(m in err for m in NOT_FOUND):
            return ["%s: a forbidden header is reachable: %s" % (target, header)]
        return []

    # A compiler run costs more than the few headers it reads: each library's
    # allowed headers are read in one run, and its forbidden ones looked for
    # in another; a run that fails is repeated header by header, so that the
    # failure names its header and says it as before.
    def run(group):
        target, dirs, allowed, forbidden = group
        failures = []
        if allowed:
            rc, _ = preprocess(compiler, dirs, includes(allowed), empty)
            if rc != 0:
                for header in allowed:
                    failures += run_allowed(target, dirs, header)
        if forbidden:
            rc, err = preprocess(compiler, dirs, reachability(forbidden), empty)
            if rc != 0:
                named = [h for h in forbidden if REACHABLE + h + "\n" in err + "\n" or REACHABLE + h + " " in err]
                for header in named or forbidden:
                    failures += run_forbidden(target, dirs, header)
        return failures

    groups = {}
    for target, dirs, header, allowed in checks:
        group = groups.setdefault(target, (target, dirs, [], []))
        (group[2] if allowed else group[3]).append(header)

    with ThreadPoolExecutor(max_workers=4) as pool:
        failures = [f for fs in pool.map(run, groups.values()) for f in fs]
    os.rmdir(empty)
    for f in failures:
        print(f)
    refused = sum(1 for c in checks if not c[3])
    print("%d forbidden headers refused, %d allowed headers found, over %d libraries; %d failures"
          % (refused, len(checks) - refused, len({c[0] for c in checks}), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
