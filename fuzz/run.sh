#!/usr/bin/env bash
# Runs every fuzz target for a fixed time on freshly generated seeds.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
#   BUILD_DIR  a build configured with -DALAC_DEC_BUILD_FUZZERS=ON (clang)
#   SECONDS    fuzzing time per target
# Corpora grow in BUILD_DIR/fuzz-corpus-<target>/; an input that breaks
# anything is saved as BUILD_DIR/fuzz-artifacts/<target>-crash-* and the
# script exits non-zero.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
targets=(fuzz_frame_decoder fuzz_adaptive_golomb fuzz_module fuzz_fast_paths fuzz_alac_file)

for t in "${targets[@]}" fuzz_make_seeds; do
  if [ ! -x "$build/bin/$t" ]; then
    echo "missing $build/bin/$t: build with -DALAC_DEC_BUILD_FUZZERS=ON first" >&2
    exit 1
  fi
done

"$build/bin/fuzz_make_seeds" "$build"
mkdir -p "$build/fuzz-artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  echo "==== $t: ${seconds}s"
  # -timeout catches a hang on one input; -rss_limit_mb a runaway allocation;
  # -malloc_limit_mb any single allocation sized from a count in the input.
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
      "$build/fuzz-corpus-$t" 2>"$build/fuzz-artifacts/$t.log"; then
    tail -n 60 "$build/fuzz-artifacts/$t.log" >&2
    failed+=("$t")
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)|DONE' \
      "$build/fuzz-artifacts/$t.log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"
