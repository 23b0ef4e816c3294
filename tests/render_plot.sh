#!/bin/sh
# Renders seqtrace's plots with a real SVG renderer: each must come out as a
# non-empty PNG. Usage: render_plot.sh SEQTRACE WORKDIR TRACE...
set -eu
seqtrace=$1
work=$2
shift 2
if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "skipped: no rsvg-convert (Debian package librsvg2-bin)"
  exit 77
fi
mkdir -p "$work"
for trace in "$@"; do
  name=$(basename "$trace")
  "$seqtrace" plot --force --trim "$trace" -o "$work/$name.svg"
  rsvg-convert "$work/$name.svg" -o "$work/$name.png"
  test -s "$work/$name.png"
  signature=$(head -c 8 "$work/$name.png" | od -An -tx1 | tr -d ' \n')
  if [ "$signature" != 89504e470d0a1a0a ]; then
    echo "$name: rsvg-convert wrote no PNG"
    exit 1
  fi
  echo "$name: $(wc -c <"$work/$name.png") bytes of PNG"
done
