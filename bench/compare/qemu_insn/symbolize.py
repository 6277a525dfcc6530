#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Instructions by function inside one shared library, from insn_count.so's block histogram.

usage: symbolize.py HIST LIBRARY.so ENTRY_ADDR SYMBOL SAMPLES [TOP]
  HIST        the hist= file of insn_count.so ("VADDR INSNS EXECUTIONS" per block, hex vaddr)
  LIBRARY.so  the library as loaded (with its symbol table: not stripped)
  ENTRY_ADDR  the run-time address of SYMBOL in the program (hex; e.g. printed by the program
              from dlsym), which gives the library's load address
  SAMPLES     what to divide by (decoded samples, all channels)
Prints the library's instructions per sample in all and per function, largest first.
Needs the cross binutils for the library's architecture on PATH as NM (default
arm-linux-gnueabihf-nm) and c++filt.
"""
import bisect, os, subprocess, sys

def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    hist, lib, entry, symbol, samples = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), sys.argv[4], int(sys.argv[5])
    top = int(sys.argv[6]) if len(sys.argv) > 6 else 25
    nm = os.environ.get('NM', 'arm-linux-gnueabihf-nm')
    syms = []
    for line in subprocess.run([nm, '--defined-only', '-S', lib], capture_output=True, text=True, check=True).stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in 'tTwW':
            syms.append((int(f[0], 16) & ~1, int(f[1], 16), f[3]))  # bit 0 marks Thumb code
    syms.sort()
    at = {name: addr for addr, _, name in syms}
    if symbol not in at:
        sys.exit(f'{symbol} is not a function of {lib}')
    base = (entry & ~1) - at[symbol]
    starts = [a for a, _, _ in syms]
    cost, inside = {}, 0
    for line in open(hist):
        v, n, e = line.split()
        off, c = int(v, 16) - base, int(n) * int(e)
        i = bisect.bisect_right(starts, off) - 1
        if i >= 0 and off < syms[i][0] + max(syms[i][1], 1):
            cost[syms[i][2]] = cost.get(syms[i][2], 0) + c
            inside += c
    names = list(cost)
    pretty = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True).stdout.splitlines()
    print(f'{lib}: {inside / samples:.1f} instructions per sample')
    for (name, c), shown in sorted(zip(cost.items(), pretty), key=lambda x: -x[0][1])[:top]:
        print(f'{c / samples:8.1f}  {shown[:120]}')

if __name__ == '__main__':
    main()
