#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The instruction counts of several builds of bench_compare side by side.

    side_by_side.py LABEL=COUNTS_FILE...

Each COUNTS_FILE is one build's --save-counts output ("NAME ALAC FLAC" per
content, "-" for a count that is missing). Prints one row per content with
each build's ALAC and FLAC instructions per sample and their ratio.
"""
import sys


def load(path):
    rows = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3:
                rows[fields[0]] = tuple(None if v == '-' else float(v) for v in fields[1:])
    return rows


def main():
    if len(sys.argv) < 2 or any('=' not in a for a in sys.argv[1:]):
        sys.exit(__doc__)
    builds = [(label, load(path)) for label, path in (a.split('=', 1) for a in sys.argv[1:])]
    names = []
    for _, rows in builds:
        names += [n for n in rows if n not in names]
    head = ['content']
    for label, _ in builds:
        head += [f'{label} ALAC', f'{label} FLAC', f'{label} ratio']
    print('| ' + ' | '.join(head) + ' |')
    print('|' + '---|' * len(head))
    for name in names:
        cells = [name]
        for _, rows in builds:
            alac, flac = rows.get(name, (None, None))
            cells.append('—' if alac is None else f'{alac:.1f}')
            cells.append('—' if flac is None else f'{flac:.1f}')
            cells.append(f'{alac / flac:.2f}x' if alac is not None and flac else '—')
        print('| ' + ' | '.join(cells) + ' |')


if __name__ == '__main__':
    main()
