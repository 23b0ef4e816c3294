#!/usr/bin/env python3
"""Biopython's ABIF reader, run as a program for bench/peers/peers.py; it needs
Debian's python3-biopython, so run it with Debian's /usr/bin/python3.

Usage: biopython_abi.py MODE [-f LIST] [FILE...]

  parse   SeqIO.parse(path, "abi") on each file, its records' sequences taken;
          prints "files N seconds S", the loop alone timed, after the imports
  fastq   SeqIO.convert(path, "abi", standard output, "fastq") on each file
  calls   no timing: "NAME<TAB>SEQUENCE<TAB>EDITED" a file as SeqIO reads it,
          SEQUENCE the basecaller's calls and EDITED the edited ones (the raw
          tag PBAS 1; SEQUENCE again for a file without it), or
          "NAME<TAB>!<TAB>REASON" for a file Biopython refuses
  fastq-calls
          no timing: "NAME<TAB>SEQUENCE<TAB>QUALITIES" a file, the sequence and
          quality lines of the record fastq writes, or "NAME<TAB>!<TAB>REASON"

The timing modes stop at the first file Biopython refuses.
"""
import io
import sys
import time

from Bio import SeqIO


def names(args):
    found = []
    i = 0
    while i < len(args):
        if args[i] == "-f":
            with open(args[i + 1]) as f:
                found.extend(line for line in f.read().split("\n") if line)
            i += 2
        else:
            found.append(args[i])
            i += 1
    return found


def parse(paths):
    start = time.perf_counter()
    for path in paths:
        for record in SeqIO.parse(path, "abi"):
            str(record.seq)
    print(f"files {len(paths)} seconds {time.perf_counter() - start:.6f}")


def fastq(paths):
    out = sys.stdout
    for path in paths:
        SeqIO.convert(path, "abi", out, "fastq")


def reason(e):
    return f"{type(e).__name__}: {e}".replace("\t", " ").replace("\n", " ")


def calls(paths):
    for path in paths:
        try:
            record = SeqIO.read(path, "abi")
        except Exception as e:  # Biopython refuses it: the report says why
            print(f"{path}\t!\t{reason(e)}")
            continue
        edited = record.annotations.get("abif_raw", {}).get("PBAS1")
        edited = edited.decode("latin-1") if edited is not None else str(record.seq)
        print(f"{path}\t{record.seq}\t{edited}")


def fastq_calls(paths):
    for path in paths:
        text = io.StringIO()
        try:
            SeqIO.convert(path, "abi", text, "fastq")
        except Exception as e:  # as above
            print(f"{path}\t!\t{reason(e)}")
            continue
        lines = text.getvalue().split("\n")
        print(f"{path}\t{lines[1] if len(lines) > 1 else ''}\t{lines[3] if len(lines) > 3 else ''}")


MODES = {"parse": parse, "fastq": fastq, "calls": calls, "fastq-calls": fastq_calls}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    MODES[sys.argv[1]](names(sys.argv[2:]))
