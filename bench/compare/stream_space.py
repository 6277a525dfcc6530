#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The stream-space table: the module's cost over predictor orders, coefficient
shifts, prediction modes, sample widths and frame lengths, each row beside
libFLAC at the same maximum LPC order and block size on the same PCM.

    stream_space.py rows full|ci|worst
        prints the rows, one per line (worst: the candidates for the costliest stream):
        NAME PCM ORDER SHIFT MODE FRAME COEFFICIENTS EXTRA FLAC_NAME
    stream_space.py limits ROWS LABEL=COUNTS...
        prints limits for stream_space_limits.txt: each row's goal where
        its ratio meets it, else its ratio today with 5 % to spare
    stream_space.py source PCM
        prints the benchmark content that PCM is cut from
    stream_space.py report ROWS LABEL=COUNTS... [--svg FILE] [--limits FILE
                         [--unchecked LABEL]...] [--worst [--budget N]]
        prints the table of the builds' counts (bench_compare --save-counts,
        one file per build), writes the chart as SVG, and with --limits
        checks each row's ratio against its limit: exits 1 when a row is
        over its limit or has no count.

COEFFICIENTS is "alacenc" (alacenc --order N --quant-shift S: its own fit,
at the shift asked) or "plain" (alacenc --order N --plain-lpc: a plain LPC
fit of the samples quantised at shift 9, as other encoders choose them).
PCM names the music or noise the stream is cut from (SOURCES), EXTRA the
elements beyond the predictor (EXTRAS). With --worst the report ends with the
costliest row per build, per sample and per frame; --budget N then exits 1
when the costliest row takes more than N instructions per sample.
"""
import math
import sys

ORDERS = range(1, 32)
SHIFTS = (0, 9, 15)
# The PCM of each row: NAME -> (the benchmark content it is cut from, bits, channels).
SOURCES = {
    'music16': ('music-2ch-16bit-44k', 16, 2),
    'music24': ('music-2ch-24bit-96k', 24, 2),
    'music8ch': ('music-8ch-16bit-48k', 16, 8),
    'noise16': ('noise-2ch-16bit-44k', 16, 2),
}
# Elements beyond the predictor: alacenc's options for them.
EXTRAS = {'none': [], 'uncompressed': ['--uncompressed'], 'shiftbytes2': ['--shift-bytes', '2']}
FIELDS = ('name', 'pcm', 'order', 'shift', 'mode', 'frame', 'coefficients', 'extra', 'flac')


class Row(dict):
    __getattr__ = dict.__getitem__

    @property
    def bits(self):
        return SOURCES[self.pcm][1]

    @property
    def channels(self):
        return SOURCES[self.pcm][2]


def row(pcm, order, shift, mode, frame, coefficients='alacenc', extra='none'):
    kind = f's{shift:02d}' if coefficients == 'alacenc' else 'lpc09'
    name = f'{pcm}-f{frame}-m{mode}-{kind}-o{order:02d}'
    if extra != 'none':
        name += '-' + extra
    return Row(name=name, pcm=pcm, order=order, shift=shift, mode=mode, frame=frame,
               coefficients=coefficients, extra=extra, flac=f'{pcm}-f{frame}-l{order:02d}')


def rows(slice_name):
    """The rows of the full table, of CI's slice, or the costliest candidates."""
    if slice_name == 'ci':
        out = [row('music16', o, s, 0, 4096) for o in (4, 8, 12, 20, 30) for s in (9, 15)]
        out += [row('music16', 30, 15, 1, 4096), row('music16', 8, 9, 0, 4096, 'plain'),
                row('music16', 24, 9, 0, 4096, 'plain')]
        # Order 16, unrolled on both 32-bit builds (the 96 kHz files' order),
        # and the costliest stream's neighbour: the wrapped loop's test by the peak.
        out += [row('music16', 16, 9, 0, 4096), row('music24', 30, 15, 1, 4096)]
        return out
    if slice_name == 'worst':
        # What costs most per sample: the highest order at the finest shift
        # with the second pass, on every width, channel count and kind of
        # element the benchmark can build; white noise makes the residual
        # coder escape to plain samples.
        out = [row(p, 30, 15, 1, f) for p in ('music16', 'music24', 'music8ch', 'noise16')
               for f in (4096, 256)]
        out += [row(p, 30, 15, 0, 4096) for p in ('music24', 'noise16')]
        out += [row('music24', 30, 15, 1, 4096, extra='shiftbytes2'),
                row('music24', 0, 9, 0, 4096, extra='uncompressed'),
                row('music8ch', 0, 9, 0, 4096, extra='uncompressed'),
                row('noise16', 31, 9, 0, 4096)]
        return out
    out = [row('music16', o, s, 0, 4096) for s in SHIFTS for o in ORDERS]
    out += [row('music16', o, 9, 0, 4096, 'plain') for o in range(1, 31)]
    out += [row('music16', o, s, 1, 4096) for s in (9, 15) for o in (4, 8, 12, 16, 20, 24, 30)]
    out += [row('music16', o, 9, 0, f) for f in (256, 1024) for o in (4, 8, 16, 24, 30)]
    out += [row('music16', 30, 15, 1, f) for f in (256, 1024)]
    out += [row('music24', o, s, 0, 4096) for s in (9, 15) for o in (4, 8, 12, 16, 24, 30)]
    out += [row('music24', 8, 15, 1, 4096), row('music24', 30, 15, 1, 4096)]
    return out


def load_rows(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            values = dict(zip(FIELDS, line.split()))
            for key in ('order', 'shift', 'mode', 'frame'):
                values[key] = int(values[key])
            out.append(Row(values))
    return out


def load_counts(path):
    counts = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3:
                counts[fields[0]] = tuple(None if v == '-' else float(v) for v in fields[1:])
    return counts


def describe(r):
    rate = {'music16': '44.1 kHz', 'music24': '96 kHz', 'music8ch': '48 kHz', 'noise16': '44.1 kHz'}
    what = 'noise' if r.pcm == 'noise16' else 'music'
    head = f'{r.bits}-bit {r.channels}-ch {what}' if r.pcm != 'music16' else '16-bit'
    if r.extra == 'uncompressed':
        return f'{head} {rate[r.pcm]}, frame {r.frame}, uncompressed elements'
    shift_text = 'plain LPC, shift 9' if r.coefficients == 'plain' else f'shift {r.shift}'
    mode_text = ', two passes' if r.mode == 1 else ''
    extra_text = ', 2 low bytes uncompressed' if r.extra == 'shiftbytes2' else ''
    rate_text = f' {rate[r.pcm]}' if r.pcm != 'music16' else ''
    return f'{head}{rate_text}, frame {r.frame}, order {r.order}, {shift_text}{mode_text}{extra_text}'


# The ratios to reach, per build: everywhere, and at orders 4 and 8 at shift 9
# (the predictors of most files), where the loops are best.
GOALS = {'ARMv7': (2.5, 2.0), 'i386': (2.8, 2.2), 'x86-64': (1.5, 1.5)}
# What a row that misses its goal is held to: today's ratio and this much more.
SPARE = 1.05


def goal(label, r):
    everywhere, usual = GOALS[label]
    usual_row = r.order in (4, 8) and r.shift == 9 and r.mode == 0 and r.frame == 4096
    return usual if usual_row else everywhere


def write_limits(rows_path, builds):
    """The limits file for the rows: the goal where it is met, else today's ratio with SPARE."""
    print('# build  row                            limit   # today, goal')
    for label, counts in builds:
        for r in load_rows(rows_path):
            alac, flac = counts.get(r.name, (None, None))
            if alac is None or not flac:
                sys.exit(f'stream_space.py: no count for {label} {r.name}')
            ratio, target = alac / flac, goal(label, r)
            limit = target if ratio <= target else math.ceil(ratio * SPARE * 100) / 100
            print(f'{label:8s} {r.name:30s} {limit:5.2f}   # {ratio:.2f}x, goal {target:.1f}x')


def load_limits(path):
    """(label, row name) -> the largest ratio allowed."""
    limits = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if len(line) == 3:
                limits[(line[0], line[1])] = float(line[2])
    return limits


def chart(table_rows, builds, path):
    import matplotlib
    matplotlib.use('svg')
    import matplotlib.pyplot as plt
    plt.rcParams['svg.hashsalt'] = 'stream-space'  # the same file for the same counts
    plt.rcParams['svg.fonttype'] = 'none'
    series = [('shift 0', lambda r: r.coefficients == 'alacenc' and r.shift == 0, ':'),
              ('shift 9', lambda r: r.coefficients == 'alacenc' and r.shift == 9, '-'),
              ('shift 15', lambda r: r.coefficients == 'alacenc' and r.shift == 15, '--'),
              ('plain LPC, shift 9', lambda r: r.coefficients == 'plain', '-.')]
    # Order 31 is the first difference, no filter: a point of its own.
    sweep = [r for r in table_rows
             if r.pcm == 'music16' and r.frame == 4096 and r.mode == 0 and r.extra == 'none']
    fig, axes = plt.subplots(1, len(builds), figsize=(4.2 * len(builds), 4.4), sharey=True)
    if len(builds) == 1:
        axes = [axes]
    for ax, (label, counts) in zip(axes, builds):
        for title, keep, style in series:
            points = [(r.order, counts[r.name][0]) for r in sweep
                      if keep(r) and r.order <= 30 and counts.get(r.name, (None,))[0] is not None]
            if points:
                ax.plot(*zip(*points), style, color='tab:blue', linewidth=1.4,
                        label=f'module, {title}')
        first_difference = [counts[r.name][0] for r in sweep
                            if r.order == 31 and counts.get(r.name, (None,))[0] is not None]
        if first_difference:
            ax.plot([31], first_difference[:1], 'o', color='tab:blue', markersize=4,
                    label='module, order 31 (first difference)')
        flac = sorted({(r.order, counts[r.name][1]) for r in sweep
                       if counts.get(r.name, (None, None))[1] is not None})
        if flac:
            ax.plot(*zip(*flac), '-', color='tab:orange', linewidth=2.0,
                    label='libFLAC, flac --lax -8 -l N')
        ax.set_title(label)
        ax.set_xlabel('predictor order (at most N for libFLAC)')
        ax.set_xticks([1, 4, 8, 12, 16, 20, 24, 28, 31])
        ax.grid(True, alpha=0.3)
    axes[0].set_ylabel('instructions per decoded sample')
    axes[0].set_ylim(bottom=0)
    axes[-1].legend(fontsize=8, loc='upper left')
    fig.suptitle('16-bit stereo music, 4096-sample frames, one pass: module against libFLAC')
    fig.tight_layout()
    fig.savefig(path, metadata={'Date': None})


def report(args):
    rows_path, rest = args[0], args[1:]
    svg = limits_path = None
    show_worst = False
    budget = None
    unchecked = set()
    builds = []
    i = 0
    while i < len(rest):
        if rest[i] == '--worst':
            show_worst = True
            i += 1
        elif rest[i] == '--budget' and i + 1 < len(rest):
            budget = float(rest[i + 1])
            i += 2
        elif rest[i] == '--unchecked' and i + 1 < len(rest):
            unchecked.add(rest[i + 1])
            i += 2
        elif rest[i] in ('--svg', '--limits') and i + 1 < len(rest):
            if rest[i] == '--svg':
                svg = rest[i + 1]
            else:
                limits_path = rest[i + 1]
            i += 2
        elif '=' in rest[i]:
            label, path = rest[i].split('=', 1)
            builds.append((label, load_counts(path)))
            i += 1
        else:
            sys.exit(__doc__)
    table_rows = load_rows(rows_path)
    limits = load_limits(limits_path) if limits_path else {}
    for label in sorted(unchecked):
        if any(lab == label for lab, _ in limits):
            print(f'{label}: the limits are not checked on this machine')
        limits = {k: v for k, v in limits.items() if k[0] != label}
    head = ['stream']
    for label, _ in builds:
        head += [f'{label} module / libFLAC', f'{label} ratio']
    print('| ' + ' | '.join(head) + ' |')
    print('|' + '---|' * len(head))
    failures = []
    worst = {}
    costliest = {}
    for r in table_rows:
        cells = [describe(r)]
        for label, counts in builds:
            alac, flac = counts.get(r.name, (None, None))
            cells.append(('—' if alac is None else f'{alac:.1f}') + ' / ' +
                         ('—' if flac is None else f'{flac:.1f}'))
            ratio = alac / flac if alac is not None and flac else None
            limit = limits.get((label, r.name))
            text = '—' if ratio is None else f'{ratio:.2f}x'
            if limit is not None:
                if ratio is None:
                    failures.append(f'{label} {r.name}: no count (limit {limit:.2f}x)')
                    text += ' (no count)'
                elif ratio > limit:
                    failures.append(f'{label} {describe(r)}: {ratio:.2f}x, limit {limit:.2f}x')
                    text += f' **over {limit:.2f}x**'
                else:
                    text += f' (≤ {limit:.2f}x)'
            cells.append(text)
            if ratio is not None and (label not in worst or ratio > worst[label][0]):
                worst[label] = (ratio, describe(r), alac)
            if alac is not None:
                costliest.setdefault(label, []).append((alac, r))
        print('| ' + ' | '.join(cells) + ' |')
    print()
    for label, (ratio, what, alac) in worst.items():
        print(f'{label}: the highest ratio is {ratio:.2f}x ({what}, {alac:.1f} per sample)')
    if show_worst:
        for label, measured in costliest.items():
            per_sample, r = max(measured, key=lambda m: (m[0], m[1].name))
            per_frame, rf = max(((a * x.channels * x.frame, x) for a, x in measured),
                                key=lambda m: (m[0], m[1].name))
            print(f'{label}: costliest per sample: {describe(r)}: {per_sample:.1f} instructions '
                  f'per sample, {per_sample * r.channels * r.frame / 1e6:.2f} M per frame of '
                  f'{r.frame} x {r.channels} samples')
            print(f'{label}: costliest per frame: {describe(rf)}: {per_frame / 1e6:.2f} M '
                  f'instructions per frame of {rf.frame} x {rf.channels} samples '
                  f'({per_frame / (rf.channels * rf.frame):.1f} per sample)')
            if budget is not None:
                verdict = 'within' if per_sample <= budget else 'OVER'
                print(f'{label}: budget {budget:.0f} instructions per sample: {verdict} the budget')
                if per_sample > budget:
                    failures.append(f'{label}: {per_sample:.1f} per sample, budget {budget:.0f}')
    if svg:
        chart(table_rows, builds, svg)
        print(f'chart: {svg}')
    if budget is not None and failures:
        sys.exit(1)
    if limits:
        checked = sum(1 for (label, name) in limits if any(label == b for b, _ in builds))
        if failures:
            print(f'stream space: {len(failures)} of {checked} limits not met:')
            for f in failures:
                print(f'  {f}')
            sys.exit(1)
        print(f'stream space: every one of the {checked} limits met')


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'rows' and sys.argv[2] in ('full', 'ci', 'worst'):
        for r in rows(sys.argv[2]):
            print(' '.join(str(r[f]) for f in FIELDS))
    elif len(sys.argv) == 3 and sys.argv[1] == 'source' and sys.argv[2] in SOURCES:
        print(SOURCES[sys.argv[2]][0])
    elif len(sys.argv) >= 4 and sys.argv[1] == 'limits':
        write_limits(sys.argv[2], [(a.split('=', 1)[0], load_counts(a.split('=', 1)[1]))
                                   for a in sys.argv[3:]])
    elif len(sys.argv) >= 4 and sys.argv[1] == 'report':
        report(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
