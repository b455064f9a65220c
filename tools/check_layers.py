"""Checks that the folders of core/src are layers.

The folders of core/src/ form one order, bottom first: the numbered list of
the "Layers" section of core/README.md (the only place it is written down).
Every `#include "folder/..."` line under core/src (tests included) may name
its own folder or one below it; test files (`*_test.cpp`) may also include
`testing/...` (core/testing). The check fails, naming each offending include
(file:line and the two folders), when a folder includes one above it, when
folders form a cycle, or when a folder is missing from the list.

    python3 tools/check_layers.py [--root DIR] [--graph] [--self-test]

--graph prints each folder and the folders it includes, in layer order.
Python standard library only.
"""

import argparse
import itertools
import re
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
# A line of the Layers list: "1. `base/`: ...".
LAYER_LINE = re.compile(r"^\d+\.\s+`([^`/]+)/`")
TESTING = "testing"


def declared_layers(readme):
    """The folder names of the Layers section of core/README.md, bottom first."""
    layers, inside = [], False
    for line in readme.read_text().splitlines():
        if line.startswith("#"):
            inside = line.lstrip("#").strip().lower() == "layers"
            continue
        m = LAYER_LINE.match(line) if inside else None
        if m:
            layers.append(m.group(1))
    return layers


def includes(src):
    """(folder, file, line number, included folder, included text) of every
    include of another folder's file."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".cc") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) != folder:
                yield folder, path, number, m.group(1), line.strip()


def cycles(graph):
    """The strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def shortest_cycle(graph, component):
    """A shortest cycle through the first folder of a strongly connected
    component, as a list of folders that starts and ends with it."""
    start, members = component[0], set(component)
    previous, frontier = {start: None}, [start]
    while frontier:
        following = []
        for v in frontier:
            for w in sorted(graph.get(v, ())):
                if w == start:
                    path = [v]  # back from v to the start, then reversed
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return path[::-1] + [start]
                if w in members and w not in previous:
                    previous[w] = v
                    following.append(w)
        frontier = following
    return component + component[:1]


def check(root):
    """(problems, graph): the problems found under root/core/src, and the
    folder graph (folder -> {included folder: first include})."""
    src = root / "core" / "src"
    layers = declared_layers(root / "core" / "README.md")
    rank = {name: i for i, name in enumerate(layers)}
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    problems = []
    if not layers:
        problems.append("core/README.md: no numbered list of folders in a 'Layers' section")
    for folder in folders:
        if folder not in rank:
            problems.append(f"core/src/{folder}/: not in the layer order of core/README.md")
    for name in layers:
        if name not in folders:
            problems.append(f"core/README.md: layer {name}/ is not a folder of core/src")
    graph = {}
    for folder, path, number, target, text in includes(src):
        where = f"{path.relative_to(root)}:{number}"
        if target == TESTING:
            if not path.stem.endswith("_test"):
                problems.append(f"{where}: {text}: only tests include {TESTING}/")
            continue
        if target not in folders:
            continue  # not one of ours
        graph.setdefault(folder, {}).setdefault(target, where)
        if folder in rank and target in rank and rank[target] > rank[folder]:
            problems.append(f"{where}: {text}: {folder}/ includes {target}/, a layer above it")
    for component in cycles({k: set(v) for k, v in graph.items()}):
        path = shortest_cycle(graph, component)
        edges = [f"{a}/ -> {b}/ ({graph[a][b]})" for a, b in itertools.pairwise(path)]
        problems.append("folders form a cycle: " + ", ".join(edges))
    return problems, graph, layers


def print_graph(graph, layers):
    for folder in layers:
        below = sorted(graph.get(folder, {}), key=lambda f: layers.index(f) if f in layers else 99)
        print(f"{folder} -> {' '.join(below) if below else '(nothing)'}")


def self_test():
    """A table of small trees: each with the problems it must give."""
    readme = "# core\n\n## Layers\n\n1. `low/`: ground.\n2. `mid/`: middle.\n3. `top/`: top.\n"
    cases = [
        ("downward includes and test helpers are fine",
         {"top/a.cpp": '#include "mid/b.h"\n#include "low/c.h"\n',
          "mid/b.h": '#include "low/c.h"\n', "low/c.h": "#include <vector>\n",
          "low/c_test.cpp": '#include "testing/fixture.h"\n#include "low/c.h"\n'},
         []),
        ("an upward include is named",
         {"top/a.cpp": "", "mid/b.h": "", "low/c.cpp": '#include <map>\n\n#include "mid/b.h"\n'},
         ['core/src/low/c.cpp:3: #include "mid/b.h": low/ includes mid/, a layer above it']),
        ("a cycle is named",
         {"top/a.h": '#include "mid/b.h"\n', "mid/b.h": '#include "low/c.h"\n',
          "low/c.h": '#include "top/a.h"\n'},
         ['core/src/low/c.h:1: #include "top/a.h": low/ includes top/, a layer above it',
          "folders form a cycle: low/ -> top/ (core/src/low/c.h:1), "
          "top/ -> mid/ (core/src/top/a.h:1), mid/ -> low/ (core/src/mid/b.h:1)"]),
        ("testing/ outside tests, and a folder missing from the order",
         {"top/a.cpp": '#include "testing/fixture.h"\n', "mid/b.h": "", "low/c.h": "",
          "extra/d.h": ""},
         ["core/src/extra/: not in the layer order of core/README.md",
          'core/src/top/a.cpp:1: #include "testing/fixture.h": only tests include testing/']),
    ]
    failed = 0
    for label, files, want in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "core" / "src").mkdir(parents=True)
            (root / "core" / "README.md").write_text(readme)
            for name, text in files.items():
                path = root / "core" / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            got = check(root)[0]
        if got != want:
            failed += 1
            print(f"check_layers self-test: {label}: got {got}, want {want}", file=sys.stderr)
    if not failed:
        print(f"check_layers: self-test ok ({len(cases)} cases)")
    return failed == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=REPO,
                        help="the repository (default: this one)")
    parser.add_argument("--graph", action="store_true", help="print the folder graph")
    parser.add_argument("--self-test", action="store_true", help="check the checker")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test() else 1
    problems, graph, layers = check(args.root)
    if args.graph:
        print_graph(graph, layers)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} problem(s); the order is the Layers list of "
              "core/README.md", file=sys.stderr)
        return 1
    print(f"check_layers: {len(layers)} layers of core/src, no include upwards, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
