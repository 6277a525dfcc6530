#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts Debian's libFLAC (with the libogg it links) for other architectures
# where the side-by-side benchmark links it: /opt/ARCH-flac, a folder tree as
# the packages lay it out (usr/lib/TRIPLET/libFLAC.so.12).
#
#   fetch_foreign_flac.sh [ARCH...]      (default: i386 armhf)
#
# The packages are downloaded and unpacked, never installed: an armhf libc
# installed through multiarch beside the cross toolchain is found by qemu-arm
# before the toolchain's own, and then the armhf programs fail. When apt
# does not list an architecture yet, it is listed for the download only and
# removed again afterwards. Needs root (for that and for /opt) and apt-get.
# An architecture whose library is already there is skipped. FOREIGN_FLAC_ROOT
# puts the folders elsewhere than /opt.
set -euo pipefail
[ $# -gt 0 ] || set -- i386 armhf
packages=(libflac12 libogg0)

triplet() {
  case $1 in
    i386) echo i386-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    arm64) echo aarch64-linux-gnu ;;
    *) dpkg-architecture -a "$1" -qDEB_HOST_MULTIARCH 2>/dev/null ;;
  esac
}

# download_debs ARCH DIR: the packages' .deb files into DIR; fails quietly.
download_debs() {
  local arch=$1 dir=$2 p names=()
  for p in "${packages[@]}"; do names+=("$p:$arch"); done
  (cd "$dir" && apt-get download "${names[@]}" >/dev/null 2>&1)
}

added_arch=""
forget_added_arch() {
  if [ -n "$added_arch" ]; then
    dpkg --remove-architecture "$added_arch" || true
    apt-get update -qq || true
    added_arch=""
  fi
}
trap forget_added_arch EXIT

for arch in "$@"; do
  dest=${FOREIGN_FLAC_ROOT:-/opt}/$arch-flac
  lib=$dest/usr/lib/$(triplet "$arch")/libFLAC.so.12
  if [ -f "$lib" ]; then
    echo "libFLAC for $arch: $lib (already there)"
    continue
  fi
  scratch=$(mktemp -d)
  if ! download_debs "$arch" "$scratch"; then
    if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
       [ "$arch" != "$(dpkg --print-architecture)" ]; then
      dpkg --add-architecture "$arch"
      added_arch=$arch
      apt-get update -qq
    fi
    if ! download_debs "$arch" "$scratch"; then
      rm -rf "$scratch"
      echo "fetch_foreign_flac: cannot download ${packages[*]} for $arch" >&2
      exit 1
    fi
    forget_added_arch
  fi
  mkdir -p "$dest"
  for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
  rm -rf "$scratch"
  if [ ! -f "$lib" ]; then
    echo "fetch_foreign_flac: the packages for $arch hold no $lib" >&2
    exit 1
  fi
  echo "libFLAC for $arch: $lib"
done
