#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the side-by-side benchmark's content in CONTENT_DIR, once: 60 s of
# real music decoded from a Debian game-music package's Ogg Vorbis track with
# oggdec, versions of it at 24-bit 96 kHz and in 8 channels, generated speech,
# white noise and digital silence (bench_make_content), each as WAV, as ALAC
# in CAF from our alacenc -3 and as FLAC from flac -5.
#
# Level 3 searches predictor orders 4 and 8 per channel (and none, for noise;
# 8 and 16 at 96 kHz): the orders that files from other encoders carry, and so
# the ones whose speed matters. (The encoder's faster default, level 2, writes
# order 6.)
#
#   make_content.sh CONTENT_DIR BUILD_DIR
#
# BUILD_DIR holds bin/alacenc and bin/bench_make_content. Nothing is remade
# when CONTENT_DIR already holds a complete set for this script's version.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 CONTENT_DIR BUILD_DIR" >&2
  exit 2
fi
content=$1
bin=$2/bin
# The music: "Flying me softly" by Alexandr Zhelanov (CC-BY 3.0), 63 s of
# 44.1 kHz stereo Vorbis at about 440 kb/s, from the bumprace-data package.
tracks=(/usr/share/games/bumprace/sound/Flying_me_softly.ogg)
version=4
stamp=$content/.complete-v$version

if [ -f "$stamp" ]; then
  exit 0
fi
for tool in oggdec flac "$bin/alacenc" "$bin/bench_make_content"; do
  command -v "$tool" >/dev/null || {
    echo "$0: $tool not found (apt-get install vorbis-tools flac; build $2 first)" >&2
    exit 1
  }
done
for t in "${tracks[@]}"; do
  [ -f "$t" ] || { echo "$0: $t not found (apt-get install bumprace-data)" >&2; exit 1; }
done

rm -rf "$content"
mkdir -p "$content/tracks"
wavs=()
for t in "${tracks[@]}"; do
  wav=$content/tracks/$(basename "${t%.ogg}").wav
  oggdec -Q -o "$wav" "$t"
  wavs+=("$wav")
done
echo "making the benchmark content in $content"
"$bin/bench_make_content" "$content" "${wavs[@]}"
rm -rf "$content/tracks"

for wav in "$content"/*.wav; do
  base=${wav%.wav}
  "$bin/alacenc" -q -3 "$wav" "$base.caf"
  # No speaker mapping: FLAC knows no mask for the 8-channel layout, and
  # the samples stay in the WAV file's order either way.
  flac -5 -s -f --channel-map=none -o "$base.flac" "$wav"
done
touch "$stamp"
