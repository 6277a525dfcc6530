#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Unpacks Debian's libFLAC (and libogg) for i386 and armhf into /opt/i386-flac and /opt/armhf-flac,
# for benchmarks that compare with libFLAC built for the same architecture. The packages are
# unpacked, not installed: installing libc6:armhf through multiarch beside the cross toolchain puts
# a second, newer armhf libc where qemu-arm finds it first, and then every forked armhf child dies.
# Link with the .so and an old-style rpath, which also covers libFLAC's own libogg:
#   arm-linux-gnueabihf-gcc ... /opt/armhf-flac/usr/lib/arm-linux-gnueabihf/libFLAC.so.12 \
#     -Wl,--disable-new-dtags,-rpath,/opt/armhf-flac/usr/lib/arm-linux-gnueabihf
# Headers: the 64-bit libflac-dev's /usr/include/FLAC serve every architecture.
# Idempotent; needs root and apt-get.
set -eu
for arch in i386 armhf; do
  dest=/opt/$arch-flac
  [ -f "$dest/.done" ] && continue
  t=$(mktemp -d)
  if ! (cd "$t" && apt-get download "libflac12:$arch" "libogg0:$arch" >/dev/null 2>&1); then
    # apt knows the packages of an architecture only while it is listed; list it just for the download.
    dpkg --add-architecture "$arch"
    apt-get update -qq
    (cd "$t" && apt-get download "libflac12:$arch" "libogg0:$arch" >/dev/null 2>&1) || { dpkg --remove-architecture "$arch"; echo "cannot download libFLAC for $arch" >&2; exit 1; }
    dpkg --remove-architecture "$arch"
    apt-get update -qq
  fi
  mkdir -p "$dest"
  for d in "$t"/*.deb; do dpkg -x "$d" "$dest"; done
  rm -rf "$t"
  touch "$dest/.done"
done
ls /opt/i386-flac/usr/lib/i386-linux-gnu/libFLAC.so.12 /opt/armhf-flac/usr/lib/arm-linux-gnueabihf/libFLAC.so.12
