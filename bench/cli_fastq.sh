#!/usr/bin/env bash
# cli_fastq.sh SEQTRACE TRACES_DIR [COPIES]: seqtrace fastq over COPIES files
# (1000 unless given), copies of the readable ABIF files under TRACES_DIR taken in
# turn, timed three ways: one process with one job, one process with a job per
# core, and a shell loop running one process per file. Biopython's converter over
# the same files, in one process, is timed beside them when Debian's
# python3-biopython is installed. Prints a table of wall times and files a second.
set -euo pipefail
seqtrace=$1
traces=$2
copies=${3:-1000}

if [[ ! -d $traces ]]; then
  echo "skipped: no folder of real traces at $traces"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find "$traces" -type f \( -name '*.ab1' -o -name '*.fsa' \) | sort)
readable=()
for f in "${sources[@]}"; do
  if "$seqtrace" fastq "$f" >/dev/null 2>&1; then
    readable+=("$f")
  fi
done
if ((${#readable[@]} == 0)); then
  echo "no readable ABIF files under $traces" >&2
  exit 1
fi
mkdir "$work/files"
for ((i = 0; i < copies; i++)); do
  source=${readable[i % ${#readable[@]}]}
  name=$(printf '%04d-%s' "$i" "$(basename "$source")")
  cp "$source" "$work/files/$name"
  echo "$work/files/$name"
done >"$work/list"
bytes=$(cat "$work"/files/* | wc -c)

now() { date +%s.%N; }
# timed LABEL COMMAND...: runs the command once to warm the page cache, then
# three times, and reports the best wall time.
timed() {
  local label=$1
  shift
  "$@" >/dev/null
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    best=$(python3 -c "import sys; t = $end - $start; b = sys.argv[1]; print(min(t, float(b)) if b else t)" "$best")
  done
  python3 -c "import sys; t = float(sys.argv[2]); print(f'{sys.argv[1]:<44} {t:8.3f} s {int(sys.argv[3]) / t:10.0f} files/s')" \
    "$label" "$best" "$copies"
}

one_per_file() {
  while IFS= read -r f; do
    "$seqtrace" fastq "$f"
  done <"$work/list"
}

biopython() {
  /usr/bin/python3 - "$work/list" <<'PY'
import sys
from Bio import SeqIO
out = sys.stdout
for name in open(sys.argv[1]).read().split("\n"):
    if name:
        record = SeqIO.read(name, "abi")
        # A file without qualities (fragment analysis) has no FASTQ record.
        kind = "fastq" if "phred_quality" in record.letter_annotations else "fasta"
        SeqIO.write(record, out, kind)
PY
}

echo "$copies files, ${#readable[@]} distinct ABIF files, $((bytes / 1024)) KiB; $(nproc) cores"
timed "seqtrace fastq --jobs 1 -f LIST" "$seqtrace" fastq --jobs 1 -f "$work/list"
timed "seqtrace fastq -f LIST (all cores)" "$seqtrace" fastq -f "$work/list"
timed "one seqtrace fastq per file (shell loop)" one_per_file
if /usr/bin/python3 -c 'import Bio' 2>/dev/null; then
  timed "Biopython SeqIO abi to fastq, one process" biopython
fi
