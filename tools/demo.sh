#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# make demo: decodes the bundled sample through the decoder module.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
sample="$root/data/demo.caf"

echo "Decoding $sample through $build/lib/libtavo_alac_dec.so"
"$build/bin/alacdec" --info "$sample"
# The demo's own output: a second run replaces it.
"$build/bin/alacdec" -f "$sample" -o "$build/demo.wav"
echo "Wrote $build/demo.wav ($(stat -c %s "$build/demo.wav") bytes)"
