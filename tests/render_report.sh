#!/bin/sh
# Opens seqtrace's plate reports in a real browser, headless Chromium: the
# report of the real traces (when the folder is there) and of the examples.
# Each page must render to a PNG of the window's size, load without a script
# error, have its sorting wired (the page marks <body data-ready="yes">), and
# hold its plate and one table row a read; a check added to a copy of the page
# clicks the CRL column's header and finds the rows in numeric order, up and
# then down.
# Usage: render_report.sh SEQTRACE WORKDIR TRACES_DIR EXAMPLES_DIR
set -eu
seqtrace=$1
work=$2
traces=$3
examples=$4
if ! command -v chromium >/dev/null 2>&1; then
  echo "skipped: no chromium (Debian package chromium)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The browser's profile, cache and settings go here, and go with it.
home=$(mktemp -d "$work/browser.XXXXXX")
trap 'rm -rf "$home"' EXIT

browse() {
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    chromium --headless --no-sandbox --disable-gpu --user-data-dir="$home/profile" \
    --no-first-run --disable-extensions --disable-background-networking \
    --disable-component-update --enable-logging=stderr --v=0 "$@"
}

# The check run in the page: sorting by CRL, as a click on its header does.
cat >"$work/check.html" <<'EOF'
<script>
(function () {
  var table = document.getElementById('reads');
  var heads = table.tHead.rows[0].cells;
  var column = Array.prototype.findIndex.call(heads, function (h) {
    return h.textContent === 'crl';
  });
  var button = heads[column].querySelector('button');
  var ordered = function (sign) {
    button.click();
    var values = Array.prototype.map.call(table.tBodies[0].rows, function (row) {
      return sign * parseFloat(row.cells[column].textContent);
    });
    return values.every(function (v, i) { return i === 0 || values[i - 1] <= v; });
  };
  var up = ordered(1);
  var down = ordered(-1);
  document.body.setAttribute('data-sorted', up && down ? 'yes' : 'no');
})();
</script>
EOF

# check NAME PAGE CELLS ROWS: the page rendered and checked in the browser.
check() {
  name=$1 page=$2 cells=$3 rows=$4
  png=$work/$name.png
  browse --hide-scrollbars --screenshot="$png" --window-size=1280,2000 "file://$page" \
    >/dev/null 2>"$work/$name.screenshot.log"
  signature=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
  size=$(head -c 24 "$png" | tail -c 8 | od -An -tx1 | tr -d ' \n')
  bytes=$(wc -c <"$png")
  if [ "$signature" != 89504e470d0a1a0a ] || [ "$size" != 00000500000007d0 ] ||
    [ "$bytes" -lt 20000 ]; then
    echo "$name: no PNG of 1280 by 2000 with something drawn ($bytes bytes)"
    exit 1
  fi
  awk -v check="$work/check.html" \
    'index($0, "</body>") == 1 { while ((getline line < check) > 0) print line } { print }' \
    "$page" >"$work/$name.checked.html"
  browse --dump-dom "file://$work/$name.checked.html" >"$work/$name.dom" \
    2>"$work/$name.dom.log"
  if grep -h "Uncaught" "$work/$name.screenshot.log" "$work/$name.dom.log"; then
    echo "$name: a script error"
    exit 1
  fi
  found_cells=$(grep -o '<td class="well' "$work/$name.dom" | wc -l)
  found_rows=$(grep -o '<tr id="row-' "$work/$name.dom" | wc -l)
  if ! grep -q '<body data-ready="yes" data-sorted="yes">' "$work/$name.dom"; then
    echo "$name: the table's sorting is not wired, or sorts wrong"
    exit 1
  fi
  if [ "$found_cells" -ne "$cells" ] || [ "$found_rows" -ne "$rows" ]; then
    echo "$name: $found_cells wells and $found_rows rows, not $cells and $rows"
    exit 1
  fi
  echo "$name: $bytes bytes of PNG; $cells wells, $rows rows, sorted by CRL both ways"
}

# The examples: four traces read, one in well B9 of a plate of 96.
(cd "$examples" && "$seqtrace" report -o "$work/examples.html" -f samples.fofn)
check examples "$work/examples.html" 96 4

# The real traces: some are damaged on purpose, so a failure is expected; the
# page holds a row for each read that qc reads, on a plate of 384 (wells run
# past H12).
if [ -d "$traces" ]; then
  find "$traces" -type f ! -name '*.md' ! -name '*.tsv' ! -name '*.rst' | sort >"$work/traces.fofn"
  status=0
  "$seqtrace" report -o "$work/traces.html" -f "$work/traces.fofn" 2>"$work/traces.err" ||
    status=$?
  if [ "$status" -gt 1 ] || [ ! -s "$work/traces.html" ]; then
    echo "report of the real traces: status $status, no page"
    cat "$work/traces.err"
    exit 1
  fi
  reads=$("$seqtrace" qc -f "$work/traces.fofn" 2>/dev/null | tail -n +2 | wc -l)
  check traces "$work/traces.html" 384 "$reads"
else
  echo "no real traces at $traces: the examples only"
fi
