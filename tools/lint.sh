#!/usr/bin/env bash
# The lint stage: the layout clang-format gives (.clang-format), no function of
# the library, the command or the Python module over 60 lines (clang-tidy,
# .clang-tidy), no source file of theirs over 600 lines and no test file over
# 1,000, the layers' rule (tools/check_layers.py), and pyflakes over the Python
# package. Every check runs; the exit status is 1 when any failed.
#
#   tools/lint.sh BUILD   BUILD: a configured build with compile_commands.json
#                         (cmake --workflow --preset lint makes one and runs this)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: tools/lint.sh BUILD}
cd "$root" || exit 2
failed=()

sources() {
  find "$@" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
    -not -path 'fuzz/corpus/*' | LC_ALL=C sort
}

echo "-- formatting (clang-format)"
mapfile -t all < <(sources src platform cli include tests bench fuzz python)
clang-format --dry-run --Werror "${all[@]}" || failed+=(formatting)

echo "-- function sizes (clang-tidy)"
mapfile -t units < <(sources src platform cli | grep -E '\.cpp$')
# The Python package's module, where this build makes it (pybind11 found).
if grep -q "$root/python/src/" "$build/compile_commands.json" 2>/dev/null; then
  mapfile -t -O "${#units[@]}" units < <(sources python/src | grep -E '\.cpp$')
fi
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
    --header-filter="^$root/(src|platform|cli|python)/" 2>&1 |
  grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter'
[[ ${PIPESTATUS[1]} -eq 0 ]] || failed+=("function sizes")

echo "-- file sizes"
too_long=0
while read -r lines path; do
  limit=600
  [[ $path == tests/* || $path == bench/* || $path == fuzz/* || $path == python/tests/* ]] &&
    limit=1000
  if ((lines > limit)); then
    echo "$path: $lines lines, over $limit: split it along a seam the reader can see"
    too_long=1
  fi
done < <(for f in "${all[@]}"; do printf '%s %s\n' "$(wc -l < "$f")" "$f"; done)
((too_long == 0)) || failed+=("file sizes")

echo "-- layers"
# Debian's interpreter where there is one: python3 on the PATH may be another.
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
"$python" tools/check_layers.py --root "$root" || failed+=(layers)

echo "-- the Python package (pyflakes)"
if "$python" -m pyflakes --version >/dev/null 2>&1; then
  "$python" -m pyflakes python || failed+=(pyflakes)
else
  echo "skipped: pyflakes is not installed for $python (python3-pyflakes)"
fi

if ((${#failed[@]})); then
  echo "lint: failed: ${failed[*]}"
  exit 1
fi
echo "lint: formatting, function and file sizes, layers and the Python package as they should be"
