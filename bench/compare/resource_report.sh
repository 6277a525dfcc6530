#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The module's resources against its budget:
#  - the worst-case stack of the process call on the 32-bit builds (i386,
#    and ARMv7 when an armhf build is given), from GCC's stack usage and call
#    graph (-fstack-usage -fcallgraph-info=su), chain printed frame by frame;
#  - the module's .text on each build;
#  - with an armhf build, the costliest stream the benchmark can build (any
#    order, shift, mode, width, channel count, escapes, uncompressed
#    elements), counted on ARMv7 (stream_space.sh, STREAM_SPACE=worst), in
#    instructions per sample and per frame, against the bound that
#    docs/integration.md gives integrators.
# No allocation per frame is a test: tests/module/allocation_test.cpp.
# Exits 1 when a figure is over its budget (after printing all of them).
#
#   resource_report.sh OUT_DIR X64_BUILD M32_BUILD [ARMHF_BUILD]
#
# OUT_DIR/m32-stack (and OUT_DIR/armhf-stack) are configured and built here
# (the module only). The costliest stream needs run.sh's OUT_DIR (content,
# insn_counter.so, x64/bin/alacenc).
set -euo pipefail
if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 OUT_DIR X64_BUILD M32_BUILD [ARMHF_BUILD]" >&2
  exit 2
fi
out=$1
x64=$2
m32=$3
armhf=${4:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
stack_limit=1024
text_limit=32768
# The instructions per decoded sample on ARMv7 that no stream exceeds: the
# bound docs/integration.md gives integrators.
worst_sample_limit=480

stack_report() {  # stack_report TITLE BUILD_DIR COMPILER [cmake options...]
  local title=$1 stack_build=$2 compiler=$3
  shift 3
  cmake -S "$root" -B "$stack_build" -DCMAKE_BUILD_TYPE=Release -DALAC_DEC_BUILD_TESTS=OFF \
    -DALAC_DEC_BUILD_TOOLS=OFF -DALAC_DEC_BUILD_BENCH_COMPARE=OFF \
    "-DCMAKE_CXX_FLAGS=-fstack-usage -fcallgraph-info=su" "$@" >/dev/null
  # Every unit recompiles, so that each .ci file matches the code.
  find "$stack_build" -name '*.ci' -delete
  cmake --build "$stack_build" --target tavo_alac_dec --clean-first -j "$jobs" >/dev/null
  echo
  echo "== Resources: $title stack from GCC $("$compiler" -dumpversion) -O3 call graphs"
  local graphs
  mapfile -t graphs < <(find "$stack_build/alac" "$stack_build/module" -name '*.ci')
  python3 "$root/bench/compare/stack_report.py" tavo_alac_dec_process "$stack_limit" "${graphs[@]}"
}

over=0
stack_report "i386 (-m32)" "$out/m32-stack" gcc -DALAC_DEC_M32=ON || over=1
if [ -n "$armhf" ]; then
  stack_report "ARMv7 (armhf)" "$out/armhf-stack" arm-linux-gnueabihf-g++ \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" || over=1
fi

echo
report_text() {
  local arch=$1 lib=$2/lib/libtavo_alac_dec.so limit=${3:-}
  local bytes
  bytes=$(size -A "$lib" | awk '$1 == ".text" {print $2}')
  local verdict=""
  if [ -n "$limit" ]; then
    if [ "$bytes" -le "$limit" ]; then
      verdict=", limit $limit: within the limit"
    else
      verdict=", limit $limit: OVER the limit"
      over=1
    fi
  fi
  awk -v a="$arch" -v b="$bytes" -v v="$verdict" 'BEGIN { printf "Module .text, %s: %d bytes (%.1f KiB)%s\n", a, b, b / 1024, v }'
}
if [ -n "$armhf" ]; then
  echo "== Resources: the costliest stream the benchmark can build, on ARMv7"
  STREAM_SPACE=worst STREAM_SPACE_BUDGET=$worst_sample_limit bash "$root/bench/compare/stream_space.sh" \
    "$out" | sed -n '/^| stream/,$p' || over=1
  echo
fi
report_text x86-64 "$x64"
report_text i386 "$m32" "$text_limit"
[ -z "$armhf" ] || report_text ARMv7 "$armhf" "$text_limit"
exit "$over"
