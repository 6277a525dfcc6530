#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Worst-case stack below one function of the module, from GCC's call graphs.

    stack_report.py ROOT_FUNCTION LIMIT_BYTES FILE.ci...

Each .ci file (-fcallgraph-info=su) lists the functions of one translation
unit with their frame sizes (-fstack-usage) and the calls they make. Calls to
functions of another unit are joined up by their assembler names. The report
prints the deepest chain from ROOT_FUNCTION, frame by frame, and the calls that
leave the module (host services, the C library) with the stack in use when
they are made: their own stack is the platform's. It fails when a frame is
unbounded or the chain is recursive; a chain over LIMIT_BYTES is reported as such.
"""
import re
import sys

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
SIZE = re.compile(r'\\n(\d+) bytes \(([^)]*)\)')


def short_name(title, label):
    first = label.split('\\n', 1)[0]
    if first.startswith(')'):  # an external function: only its title is known
        return title.split(':')[-1]
    match = re.search(r'([\w:~{}]+)\(', first)
    return match.group(1) if match else first


def load(paths):
    frames = {}   # title -> (bytes, qualifiers, name)
    names = {}
    calls = {}    # title -> set of titles
    for path in paths:
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for title, label in NODE.findall(text):
            names.setdefault(title, short_name(title, label))
            size = SIZE.search(label)
            if size:
                frames[title] = (int(size.group(1)), size.group(2), short_name(title, label))
        for source, target in EDGE.findall(text):
            calls.setdefault(source, set()).add(target)
    return frames, names, calls


def main():
    root_name, limit = sys.argv[1], int(sys.argv[2])
    frames, names, calls = load(sys.argv[3:])
    roots = [t for t in frames if t == root_name or t.endswith(':' + root_name)]
    if not roots:
        sys.exit(f'stack_report: {root_name} is in none of the call graphs')

    problems = []
    external = {}  # name -> deepest stack in use at the call
    memo = {}

    def worst(title, on_path):
        """(bytes, chain) of the deepest path from title within the module."""
        if title in memo:
            return memo[title]
        size, qualifiers, _ = frames[title]
        if 'dynamic' in qualifiers and 'bounded' not in qualifiers:
            problems.append(f'{names[title]}: unbounded dynamic stack')
        best = (0, [])
        for callee in sorted(calls.get(title, ())):
            if callee in on_path:
                problems.append(f'recursion: {names[title]} -> {names.get(callee, callee)}')
                continue
            if callee not in frames:
                continue
            depth, chain = worst(callee, on_path | {callee})
            if depth > best[0]:
                best = (depth, chain)
        memo[title] = (size + best[0], [title] + best[1])
        return memo[title]

    def note_external(title, above, seen):
        """Records, for every call leaving the module, the stack in use at it."""
        if (title, above) in seen:
            return
        seen.add((title, above))
        here = above + frames[title][0]
        for callee in calls.get(title, ()):
            if callee in frames:
                if callee != title:
                    note_external(callee, here, seen)
            else:
                name = names.get(callee, callee).split(':')[-1]
                external[name] = max(external.get(name, 0), here)

    total, chain = worst(roots[0], {roots[0]})
    verdict = 'within the limit' if total <= limit else f'OVER the limit by {total - limit} bytes'
    print(f'Worst-case stack of {root_name}: {total} bytes, limit {limit}: {verdict}')
    depth = 0
    for title in chain:
        size, qualifiers, name = frames[title]
        depth += size
        print(f'  {size:5d} {depth:6d}  {name} ({qualifiers})')
    note_external(roots[0], 0, set())
    if external:
        print('Calls out of the module, with the module stack in use when they are made:')
        for name, used in sorted(external.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f'  {used:6d}  {name}')
    for p in sorted(set(problems)):
        print(f'PROBLEM: {p}')
    if problems or total > limit:
        sys.exit(1)


if __name__ == '__main__':
    main()
