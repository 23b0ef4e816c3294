"""A plate's traces through the seqtrace package: each read's figures, its
trimmed read as FASTQ, and one read plotted.

    python3 examples/plate.py [FOLDER] [OUT]

FOLDER holds the traces (examples/data unless given), any format, compressed
or not; OUT (the current folder unless given) gets plate.fastq and read.png.
"""
import pathlib
import sys

import seqtrace

here = pathlib.Path(__file__).parent
folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here / "data")
out = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else ".")
plate = sorted(p for p in folder.iterdir() if p.name.endswith((".ab1", ".scf", ".scf.gz", ".ztr")))

kept = []
with open(out / "plate.fastq", "w") as fastq:
    for t in seqtrace.read_many(plate, errors="return"):  # in plate order, on every core
        if isinstance(t, Exception):  # TraceError, or OSError, in the file's place
            print(f"skipped: {t}")
            continue
        start, end = t.clear_range()  # the Mott-trimmed read, a slice
        m = t.metrics()
        print(f"{pathlib.Path(t.path).name:<16} {t.format}  {len(t):>5} calls  "
              f"kept [{start}:{end}]  QV20+ {m.qv20:>4}  mean Q {m.mean_quality:4.1f}  "
              f"{len(t.mixed())} mixed")
        if end > start:
            fastq.write(t.to_fastq(trim=True))
            kept.append(t)
print(f"wrote {len(kept)} trimmed reads to plate.fastq")

if kept:
    import matplotlib

    matplotlib.use("Agg")  # no display needed; in a notebook, leave this out
    read = max(kept, key=len)
    ax = read.plot(start=100, end=160)  # calls 100 to 159 of the longest read
    ax.figure.tight_layout()
    ax.figure.savefig(out / "read.png", dpi=72)
    print(f"plotted calls 100 to 159 of {read.name} to read.png")
