#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz target of a fuzz build on freshly generated seeds.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS [JOBS]
#        fuzz/run.sh --long BUILD_DIR SECONDS [WORKERS]
#   BUILD_DIR  a build configured with -DALAC_DEC_BUILD_FUZZERS=ON (clang)
#   SECONDS    fuzzing time per target (wall clock)
#   JOBS       short mode: targets fuzzed side by side, at most this many at
#              once (default: every core; each target is one process)
#   WORKERS    --long only: parallel fuzzing processes per target (default:
#              every core), so a target gets SECONDS x WORKERS CPU-seconds
#
# The targets are those the build lists in BUILD_DIR/fuzz-targets.txt (from
# fuzz/CMakeLists.txt). Corpora grow in BUILD_DIR/fuzz-corpus-<target>/;
# inputs that break anything are saved as BUILD_DIR/fuzz-artifacts/<target>-*.
#
# The short mode (CI) runs one process per target, the targets side by side,
# and stops a target at its first finding. The long mode runs libFuzzer's fork mode on WORKERS cores,
# keeps going after crashes, timeouts and out-of-memory inputs, and writes a
# summary per target (executions, coverage, corpus, findings) to
# BUILD_DIR/fuzz-long-summary.md. Both exit non-zero on any finding.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR SECONDS [JOBS]" >&2
  echo "       $0 --long BUILD_DIR SECONDS [WORKERS]" >&2
  exit 2
}

long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
  [ $# -eq 2 ] || [ $# -eq 3 ] || usage
else
  [ $# -eq 2 ] || [ $# -eq 3 ] || usage
fi
build=$(cd "$1" && pwd)
seconds=$2
workers=${3:-$(nproc 2>/dev/null || echo 1)}

if [ ! -f "$build/fuzz-targets.txt" ]; then
  echo "missing $build/fuzz-targets.txt: configure $build with -DALAC_DEC_BUILD_FUZZERS=ON" >&2
  exit 1
fi
mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
for t in "${targets[@]}" fuzz_make_seeds; do
  if [ ! -x "$build/bin/$t" ]; then
    echo "missing $build/bin/$t: build with -DALAC_DEC_BUILD_FUZZERS=ON first" >&2
    exit 1
  fi
done

"$build/bin/fuzz_make_seeds" "$build"
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout catches a hang on one input; -rss_limit_mb a runaway allocation;
# -malloc_limit_mb any single allocation sized from a count in the input.
common=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1)

# Short mode: one process per target, up to $workers (JOBS) of them at once;
# any finding fails the run. Each target's result is a file, read in the
# targets' order once all have run, so the report does not interleave.
fuzz_one() {  # fuzz_one TARGET: fuzzes it, leaves ok or failed in its .result
  local t=$1
  if "$build/bin/$t" -max_total_time="$seconds" "${common[@]}" \
      -artifact_prefix="$artifacts/$t-" \
      "$build/fuzz-corpus-$t" 2>"$artifacts/$t.log"; then
    echo ok >"$artifacts/$t.result"
  else
    echo failed >"$artifacts/$t.result"
  fi
}

run_short() {
  local failed=() t running=0 start=$SECONDS
  echo "==== ${#targets[@]} targets, ${seconds}s each, at most $workers at once"
  for t in "${targets[@]}"; do
    mkdir -p "$build/fuzz-corpus-$t"
    rm -f "$artifacts/$t.result"
    fuzz_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$workers" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait
  for t in "${targets[@]}"; do
    echo "==== $t"
    if [ "$(cat "$artifacts/$t.result" 2>/dev/null)" != ok ]; then
      tail -n 60 "$artifacts/$t.log" >&2
      failed+=("$t")
    else
      grep -E '^(stat::number_of_executed_units|stat::new_units_added)|DONE' \
        "$artifacts/$t.log" || true
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz targets failed: ${failed[*]} (inputs in $artifacts/)" >&2
    exit 1
  fi
  echo "all fuzz targets ran ${seconds}s without a finding ($((SECONDS - start)) s in all)"
}

# The last status line of a fork-mode run:
#   #EXECS: cov: C ft: F corp: N exec/s E oom/timeout/crash: O/T/X time: Ss job: J ...
last_status() {
  grep -E '^#[0-9]+: cov:' "$1" | tail -n 1
}
artifacts_of() {  # the saved inputs of one target, sorted
  find "$artifacts" -maxdepth 1 -type f -name "$1-*" ! -name '*.log' | sort
}
field_after() {  # field_after LINE WORD: the token that follows WORD
  awk -v key="$2" '{ for (i = 1; i < NF; ++i) if ($i == key) { print $(i + 1); exit } }' <<<"$1"
}

run_long() {
  local summary=$build/fuzz-long-summary.md findings=0 t
  {
    echo "# Fuzzing summary"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), ${seconds} s wall x ${workers} workers" \
         "= $((seconds * workers)) CPU-seconds per target."
    echo
    echo "| target | CPU-s | executions | exec/s | coverage (edges) | features | corpus files | corpus bytes | oom/timeout/crash | findings |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
  } >"$summary"
  for t in "${targets[@]}"; do
    local corpus=$build/fuzz-corpus-$t log=$artifacts/$t-long.log status
    mkdir -p "$corpus"
    local before
    before=$(artifacts_of "$t")
    echo "==== $t: ${seconds}s on $workers workers"
    # Fork mode: the parent merges what the workers find into the corpus and
    # reports the totals; the workers restart after a finding.
    "$build/bin/$t" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" "${common[@]}" -artifact_prefix="$artifacts/$t-" \
      "$corpus" >"$log" 2>&1 || true
    status=$(last_status "$log")
    if [ -z "$status" ]; then
      tail -n 40 "$log" >&2
      echo "$t: no status line in $log" >&2
      findings=$((findings + 1))
      echo "| $t | — | the run failed, see $log | | | | | | | |" >>"$summary"
      continue
    fi
    local execs=${status%%:*} found
    execs=${execs#\#}
    local cov ft corp rate oom_timeout_crash
    cov=$(field_after "$status" cov:)
    ft=$(field_after "$status" ft:)
    corp=$(find "$corpus" -type f | wc -l)
    rate=$(field_after "$status" exec/s)
    oom_timeout_crash=$(field_after "$status" oom/timeout/crash:)
    found=$(comm -13 <(echo "$before") <(artifacts_of "$t") | grep -c . || true)
    # A finding counts even if its input was not saved.
    local counted=$(( ${oom_timeout_crash//\// + } ))
    [ "$counted" -le "$found" ] || found=$counted
    findings=$((findings + found))
    echo "| $t | $((seconds * workers)) | $execs | $rate | $cov | $ft | $corp |" \
         "$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') |" \
         "$oom_timeout_crash | $found |" >>"$summary"
    echo "$status"
  done
  echo >>"$summary"
  echo "Artifacts (inputs that crashed, hung or ran out of memory) are in $artifacts/." >>"$summary"
  cat "$summary"
  if [ "$findings" -ne 0 ]; then
    echo "fuzzing had $findings findings (inputs in $artifacts/)" >&2
    exit 1
  fi
}

if [ $long -eq 1 ]; then run_long; else run_short; fi
