#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The stream-space table: the module's instructions per decoded sample over
# predictor orders 1 to 31, coefficient shifts 0, 9 and 15, both prediction
# modes, 16 and 24 bits and frames of 256, 1024 and 4096 samples, streams from
# alacenc's own fit and from a plain LPC fit at shift 9, each row beside
# libFLAC at the same maximum LPC order and block size (flac --lax -8 -l N -b
# FRAME) on the same PCM, on every build that is there: x86-64 and i386
# (callgrind) and ARMv7 (qemu-arm with insn_counter).
#
#   stream_space.sh OUT_DIR
#
# OUT_DIR is run.sh's folder (x64/, m32/, armhf/, content/, insn_counter.so).
# The streams are made once, in OUT_DIR/stream-space-SLICE/ (git ignores it),
# and kept: a module built later is measured on the same streams.
#
# Environment:
#   STREAM_SPACE   full (default); ci: CI's slice, with the ratio limits of
#                  stream_space_limits.txt (exits 1 when a row is over its
#                  limit); worst: the candidates for the
#                  costliest stream, ARMv7 only (the resource report's)
#   STREAM_SPACE_BUDGET  with worst: exit 1 when the costliest stream takes
#                  more instructions per sample
#   STREAM_SPACE_SECONDS  seconds of each content per stream (default 4; ci, worst: 2)
#   STREAM_SPACE_BUILDS   the builds to count, of ARMv7 i386 x86-64
#                  (default: those present; worst: ARMv7)
#   MODULE, MODULE_M32, MODULE_ARMHF  another build's module to measure
#   STREAM_SPACE_SVG  where the chart goes (default OUT_DIR/stream-space.svg)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
out=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
slice=${STREAM_SPACE:-full}
case $slice in
  full) seconds=${STREAM_SPACE_SECONDS:-4} ;;
  ci | worst) seconds=${STREAM_SPACE_SECONDS:-2} ;;
  *) echo "$0: STREAM_SPACE is full, ci or worst, not '$slice'" >&2; exit 2 ;;
esac
# Debian's python, which has python3-matplotlib, even where another python3
# comes first on the PATH.
python=python3
[ ! -x /usr/bin/python3 ] || python=/usr/bin/python3
armhf_sysroot=/usr/arm-linux-gnueabihf
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 6 ] || jobs=6

streams=$out/stream-space-$slice
rows=$streams/rows.txt
stamp=$streams/.complete-v2-$seconds-s
if [ ! -f "$stamp" ]; then
  echo "making the stream-space streams in $streams ($seconds s of music each)"
  rm -rf "$streams"
  mkdir -p "$streams/pcm" "$streams/flac"
  "$python" "$here/stream_space.py" rows "$slice" >"$rows"
  # The same stretch of each benchmark content the rows use, 20 s in.
  for pcm in $(cut -d' ' -f2 "$rows" | sort -u); do
    "$python" "$here/stream_space.py" source "$pcm" >"$streams/pcm/$pcm.name"
    flac -d -s -f --skip=0:20.0 --until=0:$((20 + seconds)).0 -o "$streams/pcm/$pcm.wav" \
      "$out/content/$(cat "$streams/pcm/$pcm.name").flac"
  done
  while read -r name pcm order shift mode frame coefficients extra flac_name; do
    wav=$streams/pcm/$pcm.wav
    if [ ! -f "$streams/flac/$flac_name.flac" ]; then
      flac -s -f --lax -8 -l "$order" -b "$frame" --channel-map=none \
        -o "$streams/flac/$flac_name.flac" "$wav"
    fi
    shape=(--order "$order" --quant-shift "$shift" --prediction-mode "$mode")
    [ "$coefficients" = alacenc ] || shape=(--order "$order" --plain-lpc --prediction-mode "$mode")
    case $extra in
      # No low bytes sent uncompressed unless the row asks for them: the
      # encoder's own choice would narrow a 24-bit row's filter to 16 bits.
      none) shape+=(--shift-bytes 0) ;;
      uncompressed) shape=(--uncompressed) ;;
      shiftbytes2) shape+=(--shift-bytes 2) ;;
      *) echo "$0: unknown extra '$extra' in $rows" >&2; exit 1 ;;
    esac
    "$out/x64/bin/alacenc" -q -f "${shape[@]}" --frame-length "$frame" -o "$streams/$name.caf" "$wav"
    ln -sfn "pcm/$pcm.wav" "$streams/$name.wav"
    ln -sfn "flac/$flac_name.flac" "$streams/$name.flac"
  done <"$rows"
  cut -d' ' -f1 "$rows" >"$streams/list.txt"
  touch "$stamp"
fi

if [ -n "${STREAM_SPACE_BUILDS:-}" ]; then
  read -r -a builds <<<"$STREAM_SPACE_BUILDS"
elif [ "$slice" = worst ]; then
  builds=(ARMv7)
else
  builds=()
  [ ! -x "$out/armhf/bin/bench_compare" ] || builds+=(ARMv7)
  [ ! -x "$out/m32/bin/bench_compare" ] || builds+=(i386)
  [ ! -x "$out/x64/bin/bench_compare" ] || builds+=(x86-64)
fi
common=(--content "$streams" --list "$streams/list.txt" --rounds 0 --alacdec off --jobs "$jobs")
counts=()
for b in "${builds[@]}"; do
  file=$out/stream-space-$slice-$b.txt
  start=$SECONDS
  case $b in
    x86-64)
      "$out/x64/bin/bench_compare" "${common[@]}" ${MODULE:+--module "$MODULE"} \
        --save-counts "$file" >"$file.log" ;;
    i386)
      "$out/m32/bin/bench_compare" "${common[@]}" ${MODULE_M32:+--module "$MODULE_M32"} \
        --save-counts "$file" >"$file.log" ;;
    ARMv7)
      qemu-arm -L "$armhf_sysroot" "$out/armhf/bin/bench_compare" "${common[@]}" \
        ${MODULE_ARMHF:+--module "$MODULE_ARMHF"} --counter qemu-arm \
        --qemu-plugin "$out/insn_counter.so" --qemu-ld-prefix "$armhf_sysroot" \
        --save-counts "$file" >"$file.log" ;;
    *) echo "$0: unknown build '$b' (x86-64, i386, ARMv7)" >&2; exit 2 ;;
  esac
  echo "$b: $(wc -l <"$file") streams counted in $((SECONDS - start)) s"
  counts+=("$b=$file")
done

report=(report "$rows" "${counts[@]}")
if [ "$slice" = ci ]; then
  report+=(--limits "$here/stream_space_limits.txt")
  # The x86-64 counts are those of the AVX2 kernels, which both decoders
  # choose at run time: on another CPU they are other loops' counts.
  grep -qw avx2 /proc/cpuinfo 2>/dev/null || report+=(--unchecked x86-64)
elif [ "$slice" = worst ]; then
  report+=(--worst)
  [ -z "${STREAM_SPACE_BUDGET:-}" ] || report+=(--budget "$STREAM_SPACE_BUDGET")
else
  report+=(--svg "${STREAM_SPACE_SVG:-$out/stream-space.svg}")
fi
echo
echo "== Stream space ($slice): instructions per decoded sample, module / libFLAC (flac --lax -8 -l N -b FRAME), $seconds s of each content"
"$python" "$here/stream_space.py" "${report[@]}"
