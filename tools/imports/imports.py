#!/usr/bin/env python3
"""The tree's import drawing, and the check of its rules.

usage: imports.py [--root DIR] [draw | check]
       imports.py [--root DIR] view [--tests] MODULE SOURCES GENERATED GENVIEW

A module is a folder whose README.md has a paragraph that starts "May
include:"; the folders in backticks in it (up to "Threading:" or a blank
line) are what the module's code may include besides itself. A file belongs
to the deepest such folder above it, so a folder with a README of its own
(the loader's records) is a module apart from the folder around it. A
module's tests/ may also include `testsupport/` and what a "Tests may
include:" paragraph names. A loop between subfolders that the README names
in a "Loops still to untangle:" paragraph (the subfolders in backticks,
`./` for the module's own top) is drawn as known and is no broken rule;
any other loop, or one that reaches further, is.

  draw   prints what every module imports and, inside each module, what its
         subfolders import, each after what it imports, then every broken
         rule. Exit status 1 when a rule is broken.
  check  prints only the broken rules: an include that the including
         module's README does not allow, modules that import each other in a
         loop, subfolders of one module that import each other in a loop.
  view   fills the folder SOURCES with links to the module (MODULE or the
         module around that folder) and to every folder it may include, and
         GENVIEW with links to the same folders under GENERATED (the build's
         folder of generated headers), and prints the module. The build
         compiles the module with only these two folders, so it refuses an
         include that the README forbids. --tests makes the view of the
         module's tests.

Includes are the quoted "#include" lines of .h, .cpp and .c files and the
"includes" and "cppIncludes" of the record generator's descriptions; a
generated header "<Name>.gen.h" counts as part of the folder that holds
"<Name>.json".
"""

import json
import os
import re
import sys
from collections import defaultdict

SKIP = {"build", "node_modules"}
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
TOKEN_RE = re.compile(r"`([^`]+)`")
TESTS = "tests"
TOP = "."
# What every generated header includes besides its description's list.
GENERATED_INCLUDES = ["kscore/ProtocolFamily.h"]


def paragraph(text, heading):
    """The text after `heading` at the start of a line, up to a blank line or
    "Threading:"; None when no line starts with it."""
    found = re.search(r"^" + re.escape(heading), text, re.M)
    if not found:
        return None
    rest = text[found.end():]
    ends = [i for i in (rest.find("\n\n"), rest.find("Threading:")) if i >= 0]
    return rest[:min(ends)] if ends else rest


def folders_in(text):
    """The folders in backticks: tokens with a "/", without the last one."""
    return [t.rstrip("/") for t in TOKEN_RE.findall(text or "") if "/" in t and not t.startswith("/")]


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


class Tree:
    """The modules of a source tree, their rules and their includes."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.allowed = {}        # module -> folders its code may include
        self.test_allowed = {}   # module -> further folders its tests may include
        self.known_loops = {}    # module -> subfolders its README says still loop
        self.errors = []
        self.descriptions = {}   # (module, description name) -> its path
        self._files = []
        self._scan()

    def _scan(self):
        readmes, files = {}, []
        for dirpath, dirnames, filenames in os.walk(self.root):
            rel_dir = os.path.relpath(dirpath, self.root)
            dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d not in SKIP)
            for name in sorted(filenames):
                rel = name if rel_dir == TOP else rel_dir + "/" + name
                # A README inside tests/ describes test data, not a module.
                if name == "README.md" and rel_dir != TOP and TESTS not in rel_dir.split("/"):
                    readmes[rel_dir] = rel
                elif name.endswith(SOURCE_SUFFIXES + (".json",)):
                    files.append(rel)
        for module, rel in readmes.items():
            with open(os.path.join(self.root, rel), encoding="utf-8") as f:
                text = f.read()
            rule = paragraph(text, "May include:")
            if rule is None:
                continue
            self.allowed[module] = folders_in(rule)
            self.test_allowed[module] = folders_in(paragraph(text, "Tests may include:"))
            self.known_loops[module] = set(folders_in(paragraph(text, "Loops still to untangle:")))
        for module in sorted(self.allowed):
            for folder in self.allowed[module] + self.test_allowed[module]:
                if not os.path.isdir(os.path.join(self.root, folder)):
                    self.errors.append("%s/README.md: may include `%s/`, which is not a folder" % (module, folder))
        self._files = [f for f in files if self.module_of(f)]
        for rel in self._files:
            if rel.endswith(".json"):
                stem = os.path.splitext(os.path.basename(rel))[0]
                self.descriptions[(self.module_of(rel), stem)] = rel

    def module_of(self, path):
        """The deepest module folder above `path` (relative to the root), or None."""
        parts = path.split("/")
        for n in range(len(parts) - 1, 0, -1):
            candidate = "/".join(parts[:n])
            if candidate in self.allowed:
                return candidate
        return None

    def home_of(self, path):
        """Where a path lives: a generated header lives beside its description."""
        name = os.path.basename(path)
        if name.endswith(".gen.h") or name.endswith(".gen.cpp"):
            found = self.descriptions.get((self.module_of(path), name.split(".gen.")[0]))
            if found:
                return found
        return path

    def subfolder_of(self, module, path):
        rest = self.home_of(path)[len(module) + 1:].split("/")
        return rest[0] if len(rest) > 1 else TOP

    def includes(self):
        """(file, line, included path) for every quoted include of a module's file."""
        for rel in self._files:
            full = os.path.join(self.root, rel)
            if rel.endswith(".json"):
                yield from self._description_includes(full, rel)
            else:
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE_RE.finditer(text):
                    yield rel, text.count("\n", 0, m.start()) + 1, m.group(1)

    @staticmethod
    def _description_includes(full, rel):
        try:
            with open(full, encoding="utf-8") as f:
                desc = json.load(f)
        except (OSError, ValueError):
            return
        if not isinstance(desc, dict) or "name" not in desc:
            return
        for inc in GENERATED_INCLUDES:
            yield rel, 0, inc
        for key in ("includes", "cppIncludes"):
            for inc in desc.get(key) or []:
                if isinstance(inc, str):
                    yield rel, 0, inc

    def rule(self, module, tests=False):
        """The folders a module's code (or its tests) may include, itself first."""
        folders = [module] + self.allowed[module]
        if tests:
            folders += ["testsupport"] + self.test_allowed[module]
        return folders

    def allows(self, module, tests, target):
        return any(under(target, f) for f in self.rule(module, tests))


def loops(graph):
    """The strongly connected parts of more than one node, each sorted."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    nodes = sorted(set(graph) | {t for ts in graph.values() for t in ts})
    for start in nodes:
        if start in index:
            continue
        # Tarjan's walk without recursion: (node, its remaining successors).
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            v, successors = work[-1]
            advanced = False
            for w in successors:
                if w not in index:
                    index[w] = low[w] = len(index)
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                part = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    part.append(w)
                    if w == v:
                        break
                if len(part) > 1:
                    out.append(sorted(part))
    return sorted(out)


def cycle_in(graph, part):
    """One cycle through the first node of a loop, as a list of nodes."""
    members, start = set(part), part[0]
    paths, seen = {start: [start]}, {start}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(graph.get(v, ())):
            if w == start:
                return paths[v] + [start]
            if w in members and w not in seen:
                seen.add(w)
                paths[w] = paths[v] + [w]
                queue.append(w)
    return part + part[:1]


def layered(graph):
    """The nodes, each after what it imports; the nodes of loops last."""
    nodes = sorted(set(graph) | {t for ts in graph.values() for t in ts})
    placed, order = set(), []
    while len(placed) < len(nodes):
        ready = [n for n in nodes if n not in placed and graph.get(n, set()) <= placed]
        if not ready:
            order += [n for n in nodes if n not in placed]
            break
        order += ready
        placed.update(ready)
    return order


class Analysis:
    def __init__(self, tree):
        self.tree = tree
        self.modules = {m: set() for m in tree.allowed}
        self.subfolders = defaultdict(lambda: defaultdict(set))
        self.forbidden = []
        for rel, line, target in tree.includes():
            module = tree.module_of(rel)
            sub = tree.subfolder_of(module, rel)
            if not tree.allows(module, sub == TESTS, target):
                self.forbidden.append((rel, line, target))
            to = tree.module_of(target)
            if to == module:
                to_sub = tree.subfolder_of(module, target)
                self.subfolders[module][sub]
                if to_sub != sub:
                    self.subfolders[module][sub].add(to_sub)
            elif to is not None and sub != TESTS:
                self.modules[module].add(to)
        self.module_loops = loops(self.modules)
        self.subfolder_loops, self.known = {}, {}
        for module, graph in self.subfolders.items():
            parts = loops(graph)
            known = self.tree.known_loops.get(module, set())
            self.known[module] = [p for p in parts if set(p) <= known]
            self.subfolder_loops[module] = [p for p in parts if not set(p) <= known]

    def problems(self):
        out = list(self.tree.errors)
        for rel, line, target in self.forbidden:
            place = "%s:%d" % (rel, line) if line else rel
            out.append("%s: includes \"%s\", which %s/README.md does not allow"
                       % (place, target, self.tree.module_of(rel)))
        for part in self.module_loops:
            out.append("modules import each other in a loop: "
                       + " -> ".join(cycle_in(self.modules, part)))
        for module in sorted(self.subfolder_loops):
            for part in self.subfolder_loops[module]:
                out.append("subfolders of %s import each other in a loop: %s"
                           % (module, " -> ".join(cycle_in(self.subfolders[module], part))))
        return out

    def draw(self, out):
        out.write("modules, each after what it imports:\n")
        for module in layered(self.modules):
            deps = sorted(self.modules[module])
            out.write("  %-20s %s\n" % (module, ", ".join(deps) if deps else "-"))
        for module in sorted(self.subfolders):
            graph = self.subfolders[module]
            if set(graph) <= {TOP, TESTS}:
                continue
            out.write("\nsubfolders of %s/:\n" % module)
            for sub in layered(graph):
                deps = sorted(graph.get(sub, ()))
                out.write("  %-20s %s\n" % (sub, ", ".join(deps) if deps else "-"))
            for part in self.known[module]:
                out.write("  known loop, still to untangle: %s\n" % " -> ".join(cycle_in(graph, part)))
        problems = self.problems()
        out.write("\n" + ("\n".join(problems) if problems else "no loops, no include a README forbids") + "\n")
        return not problems


def make_view(tree, folder, tests, sources, generated, genview):
    """Links to the folders that the module of `folder` (the folder itself or
    the module around it) may include: in `sources` to the source tree, in
    `genview` to the same folders under `generated`. Returns the module."""
    module = folder if folder in tree.allowed else tree.module_of(folder.rstrip("/") + "/-")
    if module is None:
        raise SystemExit("imports.py: no README.md with a \"May include:\" paragraph at or above %s" % folder)
    folders = tree.rule(module, tests)
    # A folder inside another one of the view comes with it.
    folders = sorted({f for f in folders if not any(o != f and under(f, o) for o in folders)})
    for view, target_root in ((sources, tree.root), (genview, os.path.abspath(generated))):
        wanted = set()
        for folder in folders:
            link = os.path.join(view, folder)
            target = os.path.join(target_root, folder)
            wanted.add(link)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            if target_root != tree.root:
                # Generated folders appear only when the build first writes them.
                os.makedirs(target, exist_ok=True)
            if os.path.islink(link) and os.readlink(link) == target:
                continue
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(target, link)
        # A folder the README no longer allows leaves the view.
        for dirpath, dirnames, filenames in os.walk(view):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                if os.path.islink(path) and path not in wanted:
                    os.remove(path)
    return module


USAGE = ("usage: imports.py [--root DIR] [draw | check]\n"
         "       imports.py [--root DIR] view [--tests] MODULE SOURCES GENERATED GENVIEW")


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    args = list(argv)
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if args[:1] == ["--root"]:
        if len(args) < 2:
            print(USAGE, file=sys.stderr)
            return 2
        root, args = args[1], args[2:]
    command, rest = (args[0], args[1:]) if args else ("draw", [])
    tests = "--tests" in rest
    rest = [a for a in rest if a != "--tests"]
    if command == "view" and len(rest) == 4:
        print(make_view(Tree(root), rest[0], tests, rest[1], rest[2], rest[3]))
        return 0
    if command == "draw" and not rest:
        return 0 if Analysis(Tree(root)).draw(sys.stdout) else 1
    if command == "check" and not rest:
        problems = Analysis(Tree(root)).problems()
        for p in problems:
            print(p)
        return 1 if problems else 0
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
