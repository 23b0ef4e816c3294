#!/bin/sh
# Renders the man page with every groff warning on: a page that renders with
# any (a misspelt macro, a bad escape, a line that cannot be broken) fails.
# Usage: render_man.sh PAGE
set -eu
page=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "skipped: no groff (Debian package groff-base)"
  exit 77
fi
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 >/dev/null) || {
  status=$?
  printf '%s\n' "$warnings"
  echo "$page: groff failed with status $status"
  exit 1
}
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  echo "$page: groff warned"
  exit 1
fi
echo "$page: renders without warnings"
