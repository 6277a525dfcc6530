#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Includes run one way: no chain of #include "..." leads back to where it
started, neither between two files of the tree nor between two stages of the
engine.

A stage of the engine is the pair of files named for it in alac/, with the
files beside it whose names start with its name and an underscore
(adaptive_golomb_steps.h and the adaptive_golomb pair are one stage,
prediction_filter_x86.cpp belongs to prediction_filter). A cycle of stages is
what a file-level check misses: adaptive_golomb.cpp -> alac_decoder.h ->
frame_decoder.h, and frame_decoder.cpp -> adaptive_golomb.h, has no file that
includes itself, but the entropy decoder then depends on the frame decoder
that calls it.

Usage: check_includes.py [ROOT]   (default: the repository this script is in)
Prints each cycle found and exits 1; prints a one-line summary and exits 0
otherwise.
"""
import os
import re
import sys

SOURCE_DIRS = ("alac", "module", "host", "hostsim", "tools", "tests", "bench", "fuzz")
SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def source_files(root):
    for top in SOURCE_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def include_graph(root):
    """File -> the files of the tree it includes (paths from the root)."""
    files = set(source_files(root))
    graph = {}
    for f in sorted(files):
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            named = INCLUDE.findall(text.read())
        graph[f] = sorted({n for n in named if n in files and n != f})
    return graph


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def engine_stage(path, stages):
    """The stage an alac/ file belongs to: the shortest stage name that is the
    file's name or starts it followed by '_'."""
    s = stem(path)
    owners = [t for t in stages if s == t or s.startswith(t + "_")]
    return min(owners, key=len) if owners else s


def stage_graph(graph):
    engine = [f for f in graph if f.startswith("alac/")]
    stages = {stem(f) for f in engine if f.endswith(".h")}
    edges = {}
    for f in engine:
        a = engine_stage(f, stages)
        edges.setdefault(a, set())
        for g in graph[f]:
            if g.startswith("alac/"):
                b = engine_stage(g, stages)
                if b != a:
                    edges[a].add(b)
    return {a: sorted(b) for a, b in edges.items()}


def cycles(edges):
    """One cycle per strongly connected part that has more than one node:
    the path from its first node back to it."""
    found = []
    state = {}  # node -> 1 while on the path, 2 when done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in edges.get(node, ()):
            if state.get(nxt) == 1:
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    graph = include_graph(root)
    stages = stage_graph(graph)
    bad = [("files", c) for c in cycles(graph)] + [("engine stages", c) for c in cycles(stages)]
    for kind, cycle in bad:
        print(f"include cycle between {kind}: {' -> '.join(cycle)}", file=sys.stderr)
    if bad:
        return 1
    print(f"includes run one way: {len(graph)} files, {len(stages)} engine stages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
