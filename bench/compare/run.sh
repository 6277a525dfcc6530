#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# make bench-compare: builds the x86-64 and the i386 (-m32) module and
# benchmark, makes the content once, prints the side-by-side table of each
# build and the resource report.
#
# Environment:
#   BENCH_COMPARE_DIR  where builds and content go (default build-bench-compare)
#   ROUNDS             timed rounds per decoder and content (default 7)
#   CALLGRIND_SECONDS  count instructions on the first S seconds only (default: all)
#   MODULE, MODULE_M32 another build's module to measure instead of this one's
#   BENCH_ARGS         more options for both bench_compare runs (e.g. --only NAME)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${BENCH_COMPARE_DIR:-$root/build-bench-compare}
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 8 ] || jobs=8

configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DALAC_DEC_BUILD_BENCH_COMPARE=ON \
    -DALAC_DEC_BUILD_TESTS=OFF -DALAC_DEC_BUILD_TOOLS=ON -DALAC_DEC_SANITIZE=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target bench_compare bench_make_content alacenc alacdec tavo_alac_dec >/dev/null
}
configure_and_build "$out/x64" -DALAC_DEC_M32=OFF
configure_and_build "$out/m32" -DALAC_DEC_M32=ON
bash "$root/bench/compare/make_content.sh" "$out/content" "$out/x64"

args=(--content "$out/content" --rounds "${ROUNDS:-7}")
[ -z "${CALLGRIND_SECONDS:-}" ] || args+=(--callgrind-seconds "$CALLGRIND_SECONDS")
# shellcheck disable=SC2206
[ -z "${BENCH_ARGS:-}" ] || args+=($BENCH_ARGS)

echo "== Machine"
lscpu 2>/dev/null | grep -E '^(Architecture|Model name|CPU\(s\)|Hypervisor vendor)' || true
echo
echo "== x86-64 build"
"$out/x64/bin/bench_compare" "${args[@]}" ${MODULE:+--module "$MODULE"} --save-counts "$out/counts-x64.txt"
echo
echo "== i386 build (-m32; libFLAC for i386 is not installed, so its column is the x86-64 count)"
"$out/m32/bin/bench_compare" "${args[@]}" ${MODULE_M32:+--module "$MODULE_M32"} --alacdec off \
  --flac-counts "$out/counts-x64.txt"
bash "$root/bench/compare/resource_report.sh" "$out" "$out/x64" "$out/m32"
