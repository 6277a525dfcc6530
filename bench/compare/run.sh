#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# make bench-compare: builds the module and the benchmark for x86-64, i386
# (-m32) and 32-bit ARM (armhf, run under qemu-arm), each against libFLAC
# built for the same architecture, makes the content once, prints the table
# of each build, the instructions per sample of the three side by side, the
# ARMv7 profile by function of each content, and the resource report.
#
# Counts: callgrind on x86-64 and i386; on ARMv7 qemu-arm with the
# project's own plugin, insn_counter/ (built here with the host's cc).
# libFLAC for i386 and armhf comes from Debian's packages, unpacked (not
# installed) by fetch_foreign_flac.sh when it is missing; when that fails
# the i386 table shows the x86-64 build's FLAC counts and the ARMv7 table
# the ALAC side only. Then the stream-space table (stream_space.sh) and the
# resource report with the costliest stream (resource_report.sh).
#
# Environment:
#   BENCH_COMPARE_DIR  where builds and content go (default build-bench-compare)
#   ROUNDS             timed rounds per decoder and content (default 7)
#   CALLGRIND_SECONDS  count instructions on the first S seconds only (default: all)
#   MODULE, MODULE_M32, MODULE_ARMHF
#                      another build's module to measure instead of this one's
#   BENCH_ARGS         more options for every bench_compare run (e.g. --only NAME)
#   ARMV7              off: no ARMv7 build and count (default on)
#   PROFILE_TOP        functions per content in the ARMv7 profile (default 8)
#   STREAM_SPACE       full (default), ci (CI's slice, with its limits) or off
#                      (no stream-space table)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/compare
out=${BENCH_COMPARE_DIR:-$root/build-bench-compare}
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 8 ] || jobs=8
armv7=${ARMV7:-on}
i386_flac=/opt/i386-flac/usr/lib/i386-linux-gnu/libFLAC.so.12
armhf_flac=/opt/armhf-flac/usr/lib/arm-linux-gnueabihf/libFLAC.so.12
armhf_sysroot=/usr/arm-linux-gnueabihf

configure_and_build() {  # configure_and_build DIR "TARGETS" [cmake options...]
  local dir=$1 targets=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DALAC_DEC_BUILD_BENCH_COMPARE=ON \
    -DALAC_DEC_BUILD_TESTS=OFF -DALAC_DEC_BUILD_TOOLS=ON -DALAC_DEC_SANITIZE=OFF "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets >/dev/null
}
all_targets="bench_compare bench_make_content alacenc alacdec tavo_alac_dec"

# The FLAC headers alone, for the foreign builds: the cross compiler must not
# see the rest of the host's /usr/include.
flac_options() {  # flac_options LIBRARY
  [ -f "$1" ] || return 0
  mkdir -p "$out/flac-include"
  ln -sfn /usr/include/FLAC "$out/flac-include/FLAC"
  echo "-DBENCH_COMPARE_FLAC_LIBRARY=$1" "-DBENCH_COMPARE_FLAC_INCLUDE_DIR=$out/flac-include"
}

if [ ! -f "$i386_flac" ] || { [ "$armv7" != off ] && [ ! -f "$armhf_flac" ]; }; then
  bash "$here/fetch_foreign_flac.sh" >/dev/null || echo "bench-compare: no libFLAC for i386 and armhf; their FLAC columns are missing" >&2
fi
configure_and_build "$out/x64" "$all_targets" -DALAC_DEC_M32=OFF
# shellcheck disable=SC2046
configure_and_build "$out/m32" "$all_targets" -DALAC_DEC_M32=ON $(flac_options "$i386_flac")
if [ "$armv7" != off ]; then
  # shellcheck disable=SC2046
  configure_and_build "$out/armhf" "bench_compare tavo_alac_dec" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
    $(flac_options "$armhf_flac")
  cc -O2 -Wall -Wextra -shared -fPIC -o "$out/insn_counter.so" "$here/insn_counter/insn_counter.c"
fi
bash "$here/make_content.sh" "$out/content" "$out/x64"

args=(--content "$out/content")
[ -z "${CALLGRIND_SECONDS:-}" ] || args+=(--callgrind-seconds "$CALLGRIND_SECONDS")
# shellcheck disable=SC2206
[ -z "${BENCH_ARGS:-}" ] || args+=($BENCH_ARGS)
rounds=(--rounds "${ROUNDS:-7}")

echo "== Machine"
lscpu 2>/dev/null | grep -E '^(Architecture|Model name|CPU\(s\)|Hypervisor vendor)' || true
echo
echo "== x86-64 build"
"$out/x64/bin/bench_compare" "${args[@]}" "${rounds[@]}" ${MODULE:+--module "$MODULE"} \
  --save-counts "$out/counts-x64.txt"
echo
echo "== i386 build (-m32; times on the x86-64 core in 32-bit mode)"
"$out/m32/bin/bench_compare" "${args[@]}" "${rounds[@]}" ${MODULE_M32:+--module "$MODULE_M32"} \
  --alacdec off --flac-counts "$out/counts-x64.txt" --save-counts "$out/counts-m32.txt"
counts=(x86-64="$out/counts-x64.txt" i386="$out/counts-m32.txt")
if [ "$armv7" != off ]; then
  echo
  echo "== ARMv7 build (armhf: ARMv7-A, Thumb-2, VFPv3-D16; counted under qemu-arm, not timed)"
  profiles=$out/profile-armhf
  rm -rf "$profiles"
  mkdir -p "$profiles"
  qemu-arm -L "$armhf_sysroot" "$out/armhf/bin/bench_compare" "${args[@]}" --rounds 0 \
    ${MODULE_ARMHF:+--module "$MODULE_ARMHF"} --alacdec off --counter qemu-arm \
    --qemu-plugin "$out/insn_counter.so" --qemu-ld-prefix "$armhf_sysroot" \
    --profile-dir "$profiles" --save-counts "$out/counts-armv7.txt"
  counts+=(ARMv7="$out/counts-armv7.txt")
fi
echo
echo "== Instructions per decoded sample (all channels), side by side"
python3 "$here/side_by_side.py" "${counts[@]}"
if [ "$armv7" != off ]; then
  echo
  echo "== ARMv7 profile: the module's instructions per sample by function"
  while read -r name _; do
    [ -f "$profiles/$name.info" ] || continue
    read -r entry samples <"$profiles/$name.info"
    echo
    echo "-- $name"
    NM=arm-linux-gnueabihf-nm python3 "$here/insn_counter/profile.py" "$profiles/$name.hist" \
      "${MODULE_ARMHF:-$out/armhf/lib/libtavo_alac_dec.so}" "$entry" tavo_alac_dec_init \
      "$samples" "${PROFILE_TOP:-8}"
  done <"$out/counts-armv7.txt"
fi
# A failing stream-space slice or resource report fails the run, after both
# have been printed.
status=0
stream_space=${STREAM_SPACE:-full}
if [ "$stream_space" != off ]; then
  builds="i386 x86-64"
  [ "$armv7" = off ] || builds="ARMv7 $builds"
  echo
  STREAM_SPACE=$stream_space STREAM_SPACE_BUILDS=$builds bash "$here/stream_space.sh" "$out" ||
    status=1
fi
resource_builds=("$out" "$out/x64" "$out/m32")
[ "$armv7" = off ] || resource_builds+=("$out/armhf")
bash "$here/resource_report.sh" "${resource_builds[@]}" || status=1
exit "$status"
