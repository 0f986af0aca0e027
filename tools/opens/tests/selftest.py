#!/usr/bin/env python3
"""The write-open check on a small tree: each kind of open for writing is
found once, with its line; reads, members called open, declarations,
comments, string literals and includes are not; tests are left out; an
exception excuses its file, and one that excuses nothing is reported.
usage: selftest.py OPENS_PY"""

import os
import subprocess
import sys
import tempfile

BAD = """\
#include <fstream>
void f(const char* p, const char* mode, int flags, char* t) {
  std::ofstream out(p);
  std::FILE* a = std::fopen(p, "w");
  std::FILE* b = fopen(p, mode);
  const int c = ::open(p, O_WRONLY | O_CREAT, 0600);
  int d = open(p, flags);
  const int e = ::mkstemp(t);
  auto* g = new log4cplus::RollingFileAppender(p, 1, 2);
  png_image_write_to_file(&image, p, 0, rows, 0, nullptr);
}
"""

GOOD = """\
#include <fstream>
// Never std::ofstream out(p) nor fopen(p, "w") here.
class Reader {
  void open(const std::string& name, int how);
  void again() { open(); }
};
void g(const char* p) {
  std::ifstream in(p);
  std::FILE* a = std::fopen(p, "rb");
  const int fd = ::open(p, O_RDONLY | O_CLOEXEC);
  log(R"x(std::ofstream and ::open(p, O_WRONLY))x", "fopen(p, \\"w\\")");
  const HFILE h = win::CreateFile(p, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  file.open(p, std::ios::binary);
  Reader::open("x", 1);
}
"""

TREE = {
    "mod/Bad.cpp": BAD,
    "mod/Good.cpp": GOOD,
    "mod/tests/Fixture.cpp": "void f() { std::ofstream(\"x\") << 1; }\n",
    "platform/files/PrivateFile.cpp": "int f() { return ::open(p, O_WRONLY | O_CREAT, 0600); }\n",
    "platform/registry/Registry.cpp": "int f() { return ::open(p, O_RDONLY); }\n",
}

EXPECTED = [
    "mod/Bad.cpp:3: a stream that opens a file for writing by its name (std::ofstream)",
    "mod/Bad.cpp:4: fopen with the mode \"w\"",
    "mod/Bad.cpp:5: fopen with the mode mode",
    "mod/Bad.cpp:6: open(2) for writing, or with flags not plainly O_RDONLY",
    "mod/Bad.cpp:7: open(2) for writing, or with flags not plainly O_RDONLY",
    "mod/Bad.cpp:8: a file made by mkstemp",
    "mod/Bad.cpp:9: log4cplus's log4cplus::RollingFileAppender, which opens its file by name",
    "mod/Bad.cpp:10: png_image_write_to_file, which writes a file by its name",
]


def main(argv):
    opens = argv[0]
    with tempfile.TemporaryDirectory() as root:
        for rel, text in TREE.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, opens, "--root", root], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    stale = [l for l in lines if l.startswith("platform/registry/Registry.cpp: excused")]
    found = [l for l in lines if l not in stale]
    failures = []
    if done.returncode != 1:
        failures.append("exit status %d, not 1" % done.returncode)
    if found != EXPECTED:
        failures.append("found:\n  %s\nwanted:\n  %s" % ("\n  ".join(found), "\n  ".join(EXPECTED)))
    if len(stale) != 1:
        failures.append("the exception that excuses nothing is not reported once: %s" % stale)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
