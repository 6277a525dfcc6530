#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A shared library's instructions per sample by function, from insn_counter's histogram.

    profile.py HISTOGRAM LIBRARY ENTRY_ADDRESS ENTRY_SYMBOL SAMPLES [TOP]

HISTOGRAM is the plugin's hist= file ("VADDR INSNS EXECUTIONS" per block, hex
address). The library is placed in the process by ENTRY_ADDRESS, the run-time
address of its function ENTRY_SYMBOL (as dlsym gives it). Its symbol table
(nm; set NM for another architecture's binutils) then names each block.
Prints the library's instructions per sample in all, then its TOP functions
(default 8) by instructions per sample, and what ran outside the library.
"""
import bisect
import os
import subprocess
import sys


def short_name(name):
    """The demangled name without its namespaces' noise and parameter list."""
    name = name.replace('(anonymous namespace)::', '')
    return name.split('(', 1)[0] + (' [clone]' if '[clone' in name else '')


def functions(library):
    """Sorted (start, end, name) of the library's functions, Thumb bit cleared."""
    nm = os.environ.get('NM', 'nm')
    listing = subprocess.run([nm, '--defined-only', '-S', '-C', library], check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        fields = line.split(maxsplit=3)
        if len(fields) != 4 or fields[2] not in 'tTwW':
            continue
        start, size = int(fields[0], 16) & ~1, int(fields[1], 16)
        if size:
            found[start] = (start + size, short_name(fields[3]))
    return sorted((start, end, name) for start, (end, name) in found.items())


def symbol_address(library, symbol):
    nm = os.environ.get('NM', 'nm')
    listing = subprocess.run([nm, '--defined-only', library], check=True, capture_output=True,
                             text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == symbol:
            return int(fields[0], 16) & ~1
    sys.exit(f'profile.py: {symbol} is not in the symbol table of {library}')


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    hist, library, entry, entry_symbol, samples = sys.argv[1:6]
    top = int(sys.argv[6]) if len(sys.argv) == 7 else 8
    samples = float(samples)
    base = (int(entry, 16) & ~1) - symbol_address(library, entry_symbol)
    table = functions(library)
    starts = [start for start, _, _ in table]
    by_function = {}
    outside = 0
    with open(hist, encoding='utf-8') as f:
        for line in f:
            vaddr, insns, executions = line.split()
            count = int(insns) * int(executions)
            offset = int(vaddr, 16) - base
            i = bisect.bisect_right(starts, offset) - 1
            if i >= 0 and offset < table[i][1]:
                by_function[table[i][2]] = by_function.get(table[i][2], 0) + count
            else:
                outside += count
    inside = sum(by_function.values())
    print(f'  {inside / samples:8.1f}  the library in all '
          f'({os.path.basename(library)}; outside it: {outside / samples:.1f})')
    ranked = sorted(by_function.items(), key=lambda kv: (-kv[1], kv[0]))
    for name, count in ranked[:top]:
        print(f'  {count / samples:8.1f}  {name}')


if __name__ == '__main__':
    main()
