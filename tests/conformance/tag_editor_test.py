#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""MP4 files from alacenc, edited with mutagen's MP4 tag editor.

Users retag their files with the tag editors they already have; the audio
must survive every edit. Each case encodes a generated WAV with alacenc,
then saves a series of edits with mutagen (each a separate open and save,
as a user would run the editor several times): tags added, changed and
removed, a large cover added or removed. After every save the file still
decodes to the input's PCM, `alacdec --md5` gives its MD5 (in builds that
have --md5), `alacdec -t` passes and `alacdec --info` shows
the same stream (configuration, frames, packets, layout, gapless), and at
the end --info shows exactly the edited tags. Each case also says where
'mdat' must go: small edits fit in the padding alacenc leaves after the tags
and move nothing; a large cover makes mutagen move the audio, and the chunk
offsets must follow it, so the cases cover both a rewritten and an untouched
chunk offset table.

Usage: tag_editor_test.py --alacenc PATH --alacdec PATH
Exit status 77 (ctest's skip) when mutagen cannot be imported.
"""
import argparse
import hashlib
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import wave

SKIP = 77
# Debian's python3-mutagen belongs to the system's interpreter, which a
# python3 earlier in PATH (pyenv, a virtual environment) hides.
SYSTEM_PYTHON = "/usr/bin/python3"

try:
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
except ImportError as error:
    if (os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)
            and os.access(SYSTEM_PYTHON, os.X_OK)):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    print(f"SKIP: mutagen cannot be imported ({error}); "
          "apt-get install python3-mutagen to run this test")
    sys.exit(SKIP)

# The labels alacdec --info gives the tags; the other lines describe the stream.
TAG_LABELS = {
    "title", "artist", "album artist", "album", "date", "genre", "comment",
    "encoder", "composer", "title sort", "artist sort", "album sort",
    "album artist sort", "composer sort", "track", "disc", "cover art",
}
# A free-form item in a namespace of its own, as tag editors let users add.
FREE_FORM = "----:org.example.tags:"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- input

def write_wav(path, bits, channels, seconds, streamed, seed):
    """A chord with a little noise; returns the PCM bytes (what --md5 hashes).
    A streamed WAV declares no length (0xFFFFFFFF, as a pipe writes it), so
    alacenc cannot keep room for 'moov' and puts it after 'mdat'."""
    rate = 44100
    rng = random.Random(seed)
    peak = (1 << (bits - 1)) - 1
    width = bits // 8
    frames = bytearray()
    for i in range(int(rate * seconds)):
        for c in range(channels):
            tone = sum(math.sin(2 * math.pi * f * (c + 1) * i / rate) for f in (220.0, 277.2, 329.6))
            value = int(peak * 0.25 * tone + rng.gauss(0, peak * 0.001))
            value = max(-peak - 1, min(peak, value))
            frames += value.to_bytes(width, "little", signed=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    if streamed:
        with open(path, "r+b") as f:
            data = f.read()
            f.seek(4)
            f.write(struct.pack("<I", 0xFFFFFFFF))
            f.seek(data.index(b"data") + 4)
            f.write(struct.pack("<I", 0xFFFFFFFF))
    return bytes(frames)


def fake_picture(magic, size, seed):
    return magic + random.Random(seed).randbytes(size - len(magic))


JPEG = b"\xff\xd8\xff\xe0"
PNG = b"\x89PNG\r\n\x1a\n"


# ---------------------------------------------------------------- layout

def boxes(data, start, end):
    """(type, offset, size, header size) of each box in data[start:end]."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        check(size >= header and pos + size <= end,
              f"box '{kind.decode('latin-1')}' at {pos} overruns its parent")
        yield kind.decode("latin-1"), pos, size, header
        pos += size


def find_box(data, path):
    start, end = 0, len(data)
    found = None
    for name in path:
        found = next((b for b in boxes(data, start, end) if b[0] == name), None)
        if found is None:
            return None
        start, end = found[1] + found[3], found[1] + found[2]
    return found


def layout(path):
    """The top-level boxes in order, where 'mdat' and 'moov' are, and the
    audio track's chunk offsets."""
    with open(path, "rb") as f:
        data = f.read()
    top = list(boxes(data, 0, len(data)))
    where = {kind: (offset, size) for kind, offset, size, _ in top}
    stbl = ["moov", "trak", "mdia", "minf", "stbl"]
    offsets = []
    for table, fmt in (("stco", ">I"), ("co64", ">Q")):
        box = find_box(data, stbl + [table])
        if box is None:
            continue
        body = box[1] + box[3]
        count = struct.unpack(">I", data[body + 4:body + 8])[0]
        width = struct.calcsize(fmt)
        offsets = [struct.unpack(fmt, data[body + 8 + i * width:body + 8 + (i + 1) * width])[0]
                   for i in range(count)]
    check(offsets, f"{path}: no chunk offset table")
    return {"order": [b[0] for b in top], "mdat": where["mdat"][0], "moov": where["moov"],
            "chunks": offsets}


# What a case expects of the boxes after its last edit, against the file
# alacenc wrote.
def audio_moved_forward(before, after):
    shift = after["mdat"] - before["mdat"]
    check(shift > 0, f"'mdat' did not move (at {before['mdat']}, then {after['mdat']})")
    check(after["chunks"] == [c + shift for c in before["chunks"]],
          "the chunk offsets do not follow 'mdat' by " + str(shift))
    return f"'moov' grew before 'mdat': 'mdat' and {len(after['chunks'])} chunk offsets moved by {shift}"


def audio_moved_back(before, after):
    shift = before["mdat"] - after["mdat"]
    check(shift > 0, f"'mdat' did not move back (at {before['mdat']}, then {after['mdat']})")
    check(after["chunks"] == [c - shift for c in before["chunks"]],
          "the chunk offsets do not follow 'mdat' back by " + str(shift))
    return f"'moov' shrank before 'mdat': 'mdat' and {len(after['chunks'])} chunk offsets moved by -{shift}"


def audio_stayed(before, after):
    check(before["order"][-1] == "moov", "alacenc did not put 'moov' last")
    check(after["mdat"] == before["mdat"] and after["chunks"] == before["chunks"],
          "'mdat' or the chunk offsets moved")
    check(after["moov"][0] == before["moov"][0] and after["moov"][1] > before["moov"][1],
          "'moov' did not grow in its place at the end")
    return f"'moov' after 'mdat' grew from {before['moov'][1]} to {after['moov'][1]} bytes in place"


def nothing_moved(before, after):
    check(after["mdat"] == before["mdat"] and after["chunks"] == before["chunks"]
          and after["moov"] == before["moov"],
          f"the edits did not fit in the tags' padding: 'moov' {before['moov']} became "
          f"{after['moov']}, 'mdat' at {before['mdat']} moved to {after['mdat']}")
    return f"retagged in the padding after the tags: 'moov' and 'mdat' stayed ({after['moov'][1]} bytes, at {after['mdat']})"


# ---------------------------------------------------------------- the edits

BIG_JPEG = fake_picture(JPEG, 1 << 20, 1)
BIG_PNG = fake_picture(PNG, 600000, 2)


def add_and_change(tags):
    tags["\xa9nam"] = ["Changed title, ünïcode ♪"]
    tags["\xa9ART"] = ["First artist", "Second artist"]
    tags["\xa9alb"] = ["An album"]
    tags["aART"] = ["An album artist"]
    tags["\xa9day"] = ["2026"]
    tags["\xa9gen"] = ["Ambient"]
    tags["\xa9wrt"] = ["A composer"]
    tags["trkn"] = [(3, 12)]
    tags["disk"] = [(1, 2)]
    tags[FREE_FORM + "MOOD"] = [MP4FreeForm(b"calm")]
    # Items alacdec does not show, which it must step over.
    tags["tmpo"] = [120]
    tags["cpil"] = True


def remove_comment(tags):
    del tags["\xa9cmt"]


def add_big_jpeg(tags):
    tags["covr"] = [MP4Cover(BIG_JPEG, MP4Cover.FORMAT_JPEG)]


def remove_cover_and_title(tags):
    del tags["covr"]
    del tags["\xa9nam"]


def retitle(tags):
    tags["\xa9nam"] = ["A new title"]
    tags["\xa9alb"] = ["A new album"]


def delete_all(tags):
    tags.clear()


def tag_the_bare_file(tags):
    tags["\xa9nam"] = ["Tagged afresh"]
    tags["trkn"] = [(7, 0)]
    tags["covr"] = [MP4Cover(fake_picture(PNG, 2000, 3), MP4Cover.FORMAT_PNG)]


class Prefix(str):
    """An expected tag value that the shown value starts with."""


# The encoder tag carries alacenc's version.
ENCODER = ("encoder", Prefix("alacenc "))
EDITED = [
    ("title", "Changed title, ünïcode ♪"),
    ("artist", "First artist"),
    ("artist", "Second artist"),
    ("album artist", "An album artist"),
    ("album", "An album"),
    ("date", "2026"),
    ("genre", "Ambient"),
    ENCODER,
    ("composer", "A composer"),
    ("track", "3/12"),
    ("disc", "1/2"),
    ("tag MOOD", "calm"),
]

CASES = [
    {
        "name": "moov before mdat: tags added, changed and removed, a 1 MiB cover added",
        "wav": {"bits": 16, "channels": 2, "streamed": False},
        "encode": ["-T", "TITLE=Original", "-T", "COMMENT=to be removed", "-T", "ARTIST=Someone"],
        "edits": [add_and_change, remove_comment, add_big_jpeg],
        "tags": EDITED,
        "cover": f"cover art: 1, JPEG {len(BIG_JPEG)} bytes",
        "boxes": audio_moved_forward,
    },
    {
        "name": "moov after mdat (streamed input), 24-bit, packets in chunks: the same edits",
        "wav": {"bits": 24, "channels": 2, "streamed": True},
        "encode": ["--packets-per-chunk", "3", "-T", "TITLE=Original", "-T",
                   "COMMENT=to be removed", "-T", "ARTIST=Someone"],
        "edits": [add_and_change, remove_comment, add_big_jpeg],
        "tags": EDITED,
        "cover": f"cover art: 1, JPEG {len(BIG_JPEG)} bytes",
        "boxes": audio_stayed,
    },
    {
        "name": "gapless (edit list and tag), chunks: alacenc's large cover and a tag removed",
        "wav": {"bits": 16, "channels": 1, "streamed": False},
        "encode": ["--priming", "2112", "--pad-last-frame", "--gapless-tag",
                   "--packets-per-chunk", "4", "--picture", "{BIG_PNG}",
                   "-T", "TITLE=Original", "-T", "ALBUM=Original album"],
        "edits": [remove_cover_and_title, retitle],
        # The gapless tag (priming 2112, remainder, 66150 valid frames) is
        # shown as the free-form tag it is.
        "tags": [("title", "A new title"), ("album", "A new album"), ENCODER,
                 ("tag iTunSMPB", Prefix(f" 00000000 {2112:08X} 0000055A {66150:016X} ".strip()))],
        "cover": "cover art: 0",
        "boxes": audio_moved_back,
    },
    {
        "name": "moov before mdat: a few tags changed, added and removed",
        "wav": {"bits": 16, "channels": 2, "streamed": False},
        "encode": ["-T", "TITLE=Original", "-T", "COMMENT=to be removed"],
        "edits": [retitle, remove_comment],
        "tags": [("title", "A new title"), ("album", "A new album"), ENCODER],
        "cover": "cover art: 0",
        "boxes": nothing_moved,
    },
    {
        "name": "every tag deleted, then the bare file tagged again",
        "wav": {"bits": 16, "channels": 2, "streamed": False},
        "encode": ["-T", "TITLE=Original", "-T", "GENRE=Gone"],
        "edits": [delete_all, tag_the_bare_file],
        "tags": [("title", "Tagged afresh"), ("track", "7")],
        "cover": "cover art: 1, PNG 2000 bytes",
        "boxes": nothing_moved,
    },
]


# ---------------------------------------------------------------- checks

def run(command):
    result = subprocess.run(command, capture_output=True, check=False)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


def info_lines(alacdec, path):
    code, out, err = run([alacdec, "--info", path])
    check(code == 0, f"alacdec --info failed ({code}): {err.strip()}")
    check("unreadable" not in out, f"alacdec --info cannot read the tags:\n{out}")
    return out.splitlines()


def label_of(line):
    return line.strip().split(":", 1)[0]


def is_tag_line(line):
    label = label_of(line)
    return label in TAG_LABELS or label.startswith("tag ")


def decoded_md5(alacdec, path):
    result = subprocess.run([alacdec, "-q", "--raw", "-o", "-", path], capture_output=True,
                            check=False)
    check(result.returncode == 0,
          f"alacdec --raw failed ({result.returncode}): {result.stderr.decode().strip()}")
    return hashlib.md5(result.stdout).hexdigest()


def audio_checks(alacdec, path, md5, stream_lines, after):
    decoded = decoded_md5(alacdec, path)
    check(decoded == md5, f"after {after} the file decodes to MD5 {decoded}, the input's is {md5}")
    code, out, err = run([alacdec, "--md5", path])
    # A build without an MD5 library (i386) has no --md5: the decode above
    # has compared the audio.
    if "not available in this build" not in err:
        check(code == 0, f"alacdec --md5 failed after {after} ({code}): {err.strip()}")
        check(out.strip() == md5,
              f"alacdec --md5 after {after}: {out.strip()}, the input's is {md5}")
    code, out, err = run([alacdec, "-t", path])
    check(code == 0 and re.search(r": ok$", out + err, re.MULTILINE) is not None,
          f"alacdec -t after {after} ({code}): {(out + err).strip()}")
    lines = info_lines(alacdec, path)
    stream = [line for line in lines if not is_tag_line(line)]
    check(stream == stream_lines,
          f"alacdec --info describes another stream after {after}:\n" + "\n".join(stream))
    return lines


def tag_checks(lines, case):
    shown = [(label_of(line), line.split(":", 1)[1].strip()) for line in lines
             if is_tag_line(line) and label_of(line) != "cover art"]
    expected = case["tags"]
    matched = len(shown) == len(expected) and all(
        s[0] == e[0] and (s[1].startswith(e[1]) if isinstance(e[1], Prefix) else s[1] == e[1])
        for s, e in zip(shown, expected))
    check(matched, "alacdec --info shows the tags\n  " +
          "\n  ".join(f"{k}: {v}" for k, v in shown) + "\nexpected\n  " +
          "\n  ".join(f"{k}: {v}" for k, v in expected))
    covers = [line.strip() for line in lines if label_of(line) == "cover art"]
    check(covers == [case["cover"]], f"alacdec --info shows {covers}, expected {case['cover']}")


def run_case(case, index, tools, scratch):
    wav = os.path.join(scratch, f"case{index}.wav")
    pcm = write_wav(wav, seconds=1.5, seed=index, **case["wav"])
    md5 = hashlib.md5(pcm).hexdigest()
    picture = os.path.join(scratch, "big.png")
    with open(picture, "wb") as f:
        f.write(BIG_PNG)
    m4a = os.path.join(scratch, f"case{index}.m4a")
    encode = [arg.replace("{BIG_PNG}", picture) for arg in case["encode"]]
    code, _, err = run([tools.alacenc, "-q", *encode, wav, "-o", m4a])
    check(code == 0, f"alacenc failed ({code}): {err.strip()}")
    before = layout(m4a)
    stream_lines = [line for line in info_lines(tools.alacdec, m4a) if not is_tag_line(line)]
    audio_checks(tools.alacdec, m4a, md5, stream_lines, "encoding")
    for edit in case["edits"]:
        f = MP4(m4a)
        if f.tags is None:
            f.add_tags()
        edit(f.tags)
        f.save()
        lines = audio_checks(tools.alacdec, m4a, md5, stream_lines, edit.__name__)
    tag_checks(lines, case)
    return case["boxes"](before, layout(m4a))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--alacenc", required=True)
    parser.add_argument("--alacdec", required=True)
    tools = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="tag-editor-") as scratch:
        for index, case in enumerate(CASES):
            try:
                what = run_case(case, index, tools, scratch)
                print(f"ok: {case['name']}; {what}")
            except Failure as failure:
                failed += 1
                print(f"FAILED: {case['name']}: {failure}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
