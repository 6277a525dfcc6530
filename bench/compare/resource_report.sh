#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The module's resources against its budget:
#  - the worst-case stack of the process call on the 32-bit build, from
#    GCC's stack usage and call graph (-fstack-usage -fcallgraph-info=su),
#    chain printed frame by frame;
#  - the module's .text on x86-64 and i386.
# No allocation per frame is a test: tests/module/allocation_test.cpp.
#
#   resource_report.sh OUT_DIR X64_BUILD M32_BUILD
#
# OUT_DIR/m32-stack is configured and built here (the module only).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 OUT_DIR X64_BUILD M32_BUILD" >&2
  exit 2
fi
out=$1
x64=$2
m32=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
stack_build=$out/m32-stack
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
stack_limit=1024
text_limit=32768

cmake -S "$root" -B "$stack_build" -DCMAKE_BUILD_TYPE=Release -DALAC_DEC_M32=ON -DALAC_DEC_BUILD_TESTS=OFF \
  -DALAC_DEC_BUILD_TOOLS=OFF -DALAC_DEC_BUILD_BENCH_COMPARE=OFF \
  "-DCMAKE_CXX_FLAGS=-fstack-usage -fcallgraph-info=su" >/dev/null
# Every unit recompiles, so that each .ci file matches the code.
find "$stack_build" -name '*.ci' -delete
cmake --build "$stack_build" --target tavo_alac_dec --clean-first -j "$jobs" >/dev/null

echo
echo "== Resources (i386 stack from GCC $(gcc -dumpversion) -m32 -O3 call graphs)"
mapfile -t graphs < <(find "$stack_build/alac" "$stack_build/module" -name '*.ci')
python3 "$root/bench/compare/stack_report.py" tavo_alac_dec_process "$stack_limit" "${graphs[@]}"

text_size() { size -A "$1" | awk '$1 == ".text" {print $2}'; }
report_text() {
  local arch=$1 lib=$2/lib/libtavo_alac_dec.so limit=${3:-}
  local bytes
  bytes=$(size -A "$lib" | awk '$1 == ".text" {print $2}')
  local verdict=""
  if [ -n "$limit" ]; then
    if [ "$bytes" -le "$limit" ]; then verdict=", limit $limit: within the limit"; else verdict=", limit $limit: OVER the limit"; fi
  fi
  awk -v a="$arch" -v b="$bytes" -v v="$verdict" 'BEGIN { printf "Module .text, %s: %d bytes (%.1f KiB)%s\n", a, b, b / 1024, v }'
}
report_text x86-64 "$x64"
report_text i386 "$m32" "$text_limit"
