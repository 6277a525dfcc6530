#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what a built module asks of the process that loads it:
#   - it exports exactly its two entry points;
#   - it needs no shared library but the C library (NEEDED is libc.so.6 alone);
#   - every undefined symbol is a host service (RUV_debug_v2 weak, the others
#     strong) or a versioned C library symbol.
# Prints the C library symbols it imports (docs/integration.md lists them).
# Usage: .ci/check_module.sh path/to/libtavo_alac_dec.so
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 MODULE.so" >&2
  exit 2
fi
lib=$1
fail() { echo "$lib: $*" >&2; exit 1; }

# The host's nm may not read another architecture's objects; the cross
# binutils' does.
nm=nm
if readelf -h "$lib" | grep -q 'Machine:.*ARM'; then
  nm=arm-linux-gnueabihf-nm
fi

exports=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRr]$/ {print $3}' | sort)
expected_exports=$(printf 'tavo_alac_dec_get_static_properties\ntavo_alac_dec_init\n')
[ "$exports" = "$expected_exports" ] || fail "unexpected exports:
$exports"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = "libc.so.6" ] || fail "needs more than the C library:
$needed"

host_services='^(tavo_cmn_[a-z0-9_]+|kelto_memory_malloc|kelto_memory_free|RUV_debug|memscpy)$'
# Weak references the C runtime's start files put into every shared object.
crt_weak='^(_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__)$'
libc_symbols=()
while read -r kind name; do
  case "$name" in
    *@GLIBC_*) libc_symbols+=("${name%%@*}"); continue ;;
  esac
  if [ "$kind" = U ] && [[ "$name" =~ $host_services ]]; then continue; fi
  if [ "$kind" = w ] && [ "$name" = RUV_debug_v2 ]; then continue; fi
  if [ "$kind" = w ] && [[ "$name" =~ $crt_weak ]]; then continue; fi
  fail "unexpected undefined symbol: $kind $name"
done < <("$nm" -D --undefined-only "$lib" | awk '{print $1, $2}')

"$nm" -D --undefined-only "$lib" | grep -q ' w RUV_debug_v2$' ||
  fail "RUV_debug_v2 must be a weak reference"

echo "$lib: exports the two entry points, needs $needed alone;" \
  "C library imports: ${libc_symbols[*]}"
