#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the demo's source signal: a few seconds of a plucked two-voice
melody with a little noise, 16-bit stereo WAV. The bundled data/demo.caf is
this signal encoded with alacenc (see the README)."""
import math
import random
import struct
import sys

RATE = 44100
SECONDS = 3.0
NOTES_L = [220.0, 246.94, 261.63, 293.66, 329.63, 293.66]  # a rising and falling line
NOTES_R = [329.63, 369.99, 392.0, 440.0, 493.88, 440.0]


def voice(notes, t, seed_phase):
    step = SECONDS / len(notes)
    k = min(int(t / step), len(notes) - 1)
    local = t - k * step
    f = notes[k]
    env = math.exp(-4.0 * local)
    return env * (math.sin(2 * math.pi * f * t + seed_phase) + 0.4 * math.sin(4 * math.pi * f * t)
                  + 0.15 * math.sin(6 * math.pi * f * t))


def main(path):
    rng = random.Random(20261222)
    frames = bytearray()
    for i in range(int(RATE * SECONDS)):
        t = i / RATE
        left = 0.35 * voice(NOTES_L, t, 0.0) + 0.0004 * (rng.random() - 0.5)
        right = 0.35 * voice(NOTES_R, t, 1.0) + 0.0004 * (rng.random() - 0.5)
        frames += struct.pack('<hh', int(left * 32767), int(right * 32767))
    header = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE'
    header += b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, RATE, RATE * 4, 4, 16)
    header += b'data' + struct.pack('<I', len(frames))
    with open(path, 'wb') as f:
        f.write(header + frames)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'demo.wav')
