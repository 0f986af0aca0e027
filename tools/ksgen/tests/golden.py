#!/usr/bin/env python3
"""Runs the generator on every sample description and compares the output
with the golden files beside it. With --update, rewrites the golden files."""
import os
import subprocess
import sys
import tempfile


def main():
    update = "--update" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--update"]
    generator, directory = args
    failed = False
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        stem = name[:-5]
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([sys.executable, generator, os.path.join(directory, name), out,
                                "--include-prefix", "sample/"], capture_output=True, text=True)
            if r.returncode != 0:
                print("generator failed on %s: %s" % (name, r.stderr))
                failed = True
                continue
            for ext in (".gen.h", ".gen.cpp"):
                got = open(os.path.join(out, stem + ext), encoding="utf-8").read()
                golden = os.path.join(directory, stem + ext + ".golden")
                if update:
                    open(golden, "w", encoding="utf-8").write(got)
                    continue
                want = open(golden, encoding="utf-8").read() if os.path.exists(golden) else None
                if got != want:
                    print("%s%s differs from its golden file" % (stem, ext))
                    failed = True
    bad = os.path.join(directory, "invalid")
    for name in sorted(os.listdir(bad)) if os.path.isdir(bad) else []:
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([sys.executable, generator, os.path.join(bad, name), out],
                               capture_output=True, text=True)
            if r.returncode != 1 or "ksgen:" not in r.stderr:
                print("invalid description %s was accepted" % name)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
