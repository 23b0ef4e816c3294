#!/usr/bin/env bash
# tools/cross_libs.sh ARCH DIR: puts Debian's zlib and libbz2 for the cross target
# ARCH (s390x or aarch64) into DIR, for the cross stages' compressed input.
#
# Debian's zlib1g-dev and libbz2-dev of the target architecture (s390x, arm64) do
# not install beside this machine's C library (their libc6 must match the host's
# version), so the two packages are downloaded and extracted, never installed: DIR
# gets usr/include/{zlib,zconf,bzlib}.h and usr/lib/ARCH-linux-gnu/lib{z,bz2}.a. Only
# the static libraries are kept (the packages' .so links point at libraries that
# are not there), so the tests need no target shared library under qemu.
#
# Adds the Debian architecture if it is missing and refreshes the package lists
# when it added one or the packages cannot be had; both need root. Quiet when it
# succeeds, prints apt's words when it fails, and does nothing when DIR is already
# filled. DIR appears whole or not at all.
set -euo pipefail

fail() {
  echo "cross_libs.sh: $*" >&2
  exit 1
}
if (($# != 2)); then
  echo "usage: $0 s390x|aarch64 DIR" >&2
  exit 2
fi
case $1 in
  s390x) debian_arch=s390x ;;
  aarch64) debian_arch=arm64 ;;
  *) fail "unknown architecture '$1' (s390x or aarch64)" ;;
esac
libdir=usr/lib/$1-linux-gnu
dir=$2
command=("$0" "$@")
packages=("zlib1g-dev:$debian_arch" "libbz2-dev:$debian_arch")
wanted=(usr/include/zlib.h usr/include/zconf.h usr/include/bzlib.h "$libdir/libz.a"
  "$libdir/libbz2.a")

filled() {
  local file
  for file in "${wanted[@]}"; do
    [[ -f $1/$file ]] || return 1
  done
}
if filled "$dir"; then
  exit 0
fi

parent=$(dirname "$dir")
mkdir -p "$parent"
# Two configures at once (both stages, or the same one twice) take turns: apt
# refuses a second update while one runs, and the second finds DIR filled.
exec 9>"$parent/.cross-libs.lock"
flock 9
if filled "$dir"; then
  exit 0
fi
if [[ -e $dir ]]; then
  fail "$dir exists but lacks zlib or libbz2; remove it and run again"
fi

work=$(mktemp -d "$parent/.cross-libs.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
mkdir "$work/debs" "$work/root"

as_root() {
  ((EUID == 0)) || fail "needs root to $1 for ${packages[*]}; run as root: ${command[*]}"
}
updated=false
update() {
  as_root "refresh the package lists"
  apt-get update >>"$log" 2>&1 || fail "apt-get update failed:"$'\n'"$(cat "$log")"
  updated=true
}

if [[ $(dpkg --print-architecture) != "$debian_arch" ]] &&
  ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
  as_root "add the Debian architecture $debian_arch"
  dpkg --add-architecture "$debian_arch"
  update
elif ! apt-cache show "${packages[@]}" >/dev/null 2>&1; then
  update
fi
# As root, apt warns that it downloads unsandboxed: the log keeps that for a failure.
download() {
  (cd "$work/debs" && apt-get download "${packages[@]}") >>"$log" 2>&1
}
cannot_download() {
  fail "cannot download ${packages[*]}:"$'\n'"$(cat "$log")"
}
if ! download; then
  # Lists older than the archive name versions it no longer has: refresh them once.
  $updated && cannot_download
  update
  download || cannot_download
fi

for deb in "$work"/debs/*.deb; do
  dpkg -x "$deb" "$work/root" || fail "cannot extract $deb"
done
find "$work/root/$libdir" -name '*.so' -type l -delete
filled "$work/root" || fail "${packages[*]} no longer hold ${wanted[*]}"
mv "$work/root" "$dir"
