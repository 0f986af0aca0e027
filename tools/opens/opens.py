#!/usr/bin/env python3
"""The tree's check that every file a program or a script writes is opened
by the private writer (platform/files/PrivateFile.h): no link followed, no
fifo opened, no other user's file, made 0600.

usage: opens.py [--root DIR]

Reads the C and C++ sources of the programs and libraries (tests, their
support, benchmarks and fuzz targets write their own fixtures and are left
out) and prints each open for writing made any other way, as
"FILE:LINE: WHAT", then each exception below that no longer excuses
anything. Exit status 1 when it printed anything.

An open for writing is:
  - a stream that opens a file by name for writing: ofstream, fstream,
    log4cplus's tofstream;
  - fopen or freopen with a mode that is not plainly for reading ("r", "rb");
  - open(2) or openat(2) whose flags are not plainly O_RDONLY, or that name
    O_WRONLY, O_RDWR, O_CREAT, O_TRUNC or O_APPEND; creat(2);
  - a file made by mkstemp and its kin, or tmpfile;
  - log4cplus's own file appenders, which open their files by name;
  - a library's writer by name (libpng's, OpenCV's, SDL's, FFmpeg's,
    TurboJPEG's) and copying a file by name.
The file layer's CreateFile is none of these: it opens for writing through
the private writer.
"""

import argparse
import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
# Folders whose code no program or script runs.
LEFT_OUT = {"tests", "testsupport", "bench", "fuzz", ".git"}

# Where an open of another kind must stay, and why. Each is checked still to
# be needed: an exception that excuses nothing is reported.
EXCEPTIONS = {
    "platform/files/PrivateFile.cpp": "the private writer itself",
    "platform/files/PrivateLogFile.h": "log4cplus's file appenders, every open of which (the first, after a "
    "roll-over, after a failed write) the private writer makes",
    "platform/files/PrivateLogFile.cpp": "a log4cplus stream can open only by name: it opens the descriptor the "
    "private writer opened and checked, through its /proc/self/fd entry, never the path again",
    "platform/registry/Registry.cpp": "the hive writer: under the hive's flock (its lock file is opened only to "
    "hold it), each change goes to a file mkstemp makes beside the hive (0600, never through a link), synced "
    "to disk and renamed over it, so that a crash never leaves an empty hive; the private writer does not sync",
    "platform/com/remoting/LocalServer.cpp": "the class's lock file in the user's private runtime folder, "
    "opened only to hold an flock while the socket is bound; nothing is written to it",
    "tools/siege/Siege.cpp": "the other client's input, a fifo the siege has just made (mkfifo refuses a name "
    "that exists) and opens for reading and writing without following a link, so that opening never waits; "
    "the private writer refuses fifos",
    "platform/com/remoting/ServerLauncher.cpp": "/dev/null as a started server's standard streams, opened "
    "between fork and exec, where only async-signal-safe calls may run",
}

WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
STREAM = re.compile(r"\b(?:std::)?(?:basic_)?(?:w?ofstream|w?fstream|tofstream)\b")
FOPEN = re.compile(r"\b(?:f|fre)open(?:64)?\s*\(")
# A call of open(2), not a member's open (".open(", "->open(", "Class::open(")
# nor a declaration ("void open(").
OPEN = re.compile(r"(?<![\w.>:])(?:::)?(?:open|openat)(?:64)?\s*\(")
CALLED_AFTER = re.compile(r"(?:[=(,!?:&|{};]|\breturn)\s*$")
TEMP = re.compile(r"\b(?:mkstemp|mkostemp|mkstemps|mkostemps|tmpfile|creat)\s*\(")
APPENDER = re.compile(r"\b(?:log4cplus::)?(?:Rolling|DailyRolling|TimeBasedRolling)?FileAppender\b")
LIBRARY = re.compile(
    r"\b(?:png_image_write_to_file|imwrite|SDL_RWFromFile|SDL_SaveBMP|avio_open2?|tjSaveImage|copy_file)\s*\(")


def blank(text, keep_strings):
    """The text with comments (and, unless keep_strings, the insides of
    string and character literals) turned to spaces, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            body = text[i:j]
            out.append(body if keep_strings else 'R"' + re.sub(r"[^\n]", " ", body[2:-1]) + '"')
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            body = text[i:j]
            out.append(body if keep_strings else c + " " * max(len(body) - 2, 0) + (c if len(body) > 1 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(code, start):
    """The text between the parenthesis before `start` and its match."""
    depth, i = 1, start
    while i < len(code) and depth:
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        i += 1
    return code[start:i - 1]


def split_top(args):
    parts, depth, cur = [], 0, ""
    for c in args:
        if c == "," and depth == 0:
            parts.append(cur)
            cur = ""
            continue
        depth += {"(": 1, ")": -1}.get(c, 0)
        cur += c
    parts.append(cur)
    return [p.strip() for p in parts]


def findings(text):
    """(offset, what) of each open for writing in one file's text."""
    # An include names a header, and opens nothing.
    text = re.sub(r"(?m)^[ \t]*#[ \t]*include[^\n]*", lambda m: " " * len(m.group(0)), text)
    code = blank(text, keep_strings=False)
    with_strings = blank(text, keep_strings=True)
    found = []
    for m in STREAM.finditer(code):
        found.append((m.start(), "a stream that opens a file for writing by its name (%s)" % m.group(0)))
    for m in FOPEN.finditer(code):
        args = split_top(arguments(with_strings, m.end()))
        mode = args[1] if len(args) > 1 else ""
        if not re.fullmatch(r'"r[be]*"', mode):
            found.append((m.start(), "%s with the mode %s" % (m.group(0).rstrip("( "), mode or "(none)")))
    for m in OPEN.finditer(code):
        if not CALLED_AFTER.search(code[max(0, m.start() - 40):m.start()]):
            continue
        args = arguments(code, m.end())
        # open(2) takes a name and flags; a member's open() called within
        # its class takes fewer.
        if len(split_top(args)) < 2:
            continue
        if WRITE_FLAGS.search(args) or "O_RDONLY" not in args:
            found.append((m.start(), "open(2) for writing, or with flags not plainly O_RDONLY"))
    for m in TEMP.finditer(code):
        found.append((m.start(), "a file made by %s" % m.group(0).rstrip("( ")))
    for m in APPENDER.finditer(code):
        found.append((m.start(), "log4cplus's %s, which opens its file by name" % m.group(0)))
    for m in LIBRARY.finditer(code):
        found.append((m.start(), "%s, which writes a file by its name" % m.group(0).rstrip("( ")))
    return sorted(found)


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        # Build folders hold generated code and copies, not sources.
        dirnames[:] = sorted(d for d in dirnames if d not in LEFT_OUT and not (rel == "." and d.startswith("build")))
        for name in sorted(filenames):
            if name.endswith(SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name))


def check(root):
    lines, excused = [], set()
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = findings(text)
        if not found:
            continue
        if rel in EXCEPTIONS:
            excused.add(rel)
            continue
        for offset, what in found:
            lines.append("%s:%d: %s" % (rel, text.count("\n", 0, offset) + 1, what))
    # A file renamed or gone leaves its exception behind harmlessly: its new
    # name is checked as any other.
    for rel in sorted(r for r in set(EXCEPTIONS) - excused if os.path.exists(os.path.join(root, r))):
        lines.append("%s: excused (%s) but opens nothing for writing any more" % (rel, EXCEPTIONS[rel]))
    return lines


def main(argv):
    parser = argparse.ArgumentParser(description="Every open for writing is the private writer's.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args(argv)
    lines = check(os.path.abspath(args.root))
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
