#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds alac_bench in BUILD_DIR (a release build with the benchmarks on) and
# prints its table. Extra arguments go to the benchmark, e.g.
#   bench/run.sh build-bench --benchmark_filter=FrameEnd --benchmark_repetitions=5
# BENCH_MIN_TIME sets the minimum time per benchmark (default 0.2 s).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark arguments...]" >&2
  exit 2
fi
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DALAC_DEC_BUILD_BENCH=ON \
  -DALAC_DEC_SANITIZE=OFF -DALAC_DEC_M32=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target alac_bench tavo_alac_dec >/dev/null

lscpu 2>/dev/null | grep -E '^(Model name|CPU\(s\)|CPU max MHz)' || true
"$build/bin/alac_bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" "$@"
