#!/usr/bin/env python3
"""Compares seqtrace's reading of real ABIF files with Biopython's, an independent
reader, run as a program: for every ABIF file under a folder that Biopython reads,
the basecaller's calls (Biopython's sequence), their qualities (its phred_quality)
and the four channels (its raw DATA 9 to 12, placed by FWO_ 1, values below zero
taken as 0 as seqtrace's unsigned channels hold them).

Usage: check_abi_biopython.py ABI_DUMP TRACES_DIR

Exits 0 when every file agrees, 1 when one differs, and 77 (skipped) when
Biopython or the folder is missing.
"""
import json
import os
import subprocess
import sys


def abif_files(root):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                start = f.read(132)
            if start[:4] == b"ABIF" or start[128:132] == b"ABIF":
                yield path


def expected(record):
    raw = record.annotations["abif_raw"]
    order = raw.get("FWO_1", b"")
    order = order.decode("latin-1") if isinstance(order, bytes) else order
    channels = {}
    if all(f"DATA{n}" in raw for n in range(9, 13)) and sorted(order[:4]) == list("ACGT"):
        for k, base in enumerate(order[:4]):
            channels[base] = [max(0, v) for v in raw[f"DATA{9 + k}"]]
    return {
        "sequence": str(record.seq),
        "qualities": list(record.letter_annotations.get("phred_quality", [])),
        "channels": channels,
    }


def main(dump, root):
    try:
        from Bio import SeqIO
    except ImportError:
        print("skipped: Biopython is not installed (python3-biopython)")
        return 77
    if not os.path.isdir(root):
        print(f"skipped: no folder of real traces at {root}")
        return 77
    checked = differ = 0
    for path in abif_files(root):
        try:
            record = SeqIO.read(path, "abi")
        except Exception as e:  # Biopython refuses it: nothing to compare
            print(f"{path}: Biopython does not read it ({type(e).__name__}: {e})")
            continue
        ours = json.loads(subprocess.run([dump, path], check=True, capture_output=True,
                                         text=True).stdout)
        if "error" in ours:
            print(f"{path}: seqtrace refuses it: {ours['error']}")
            differ += 1
            continue
        theirs = expected(record)
        problems = []
        if ours["sequence"] != theirs["sequence"]:
            problems.append("calls")
        if theirs["qualities"] and ours["qualities"] != theirs["qualities"]:
            problems.append("qualities")
        for base, values in theirs["channels"].items():
            if ours["channels"].get(base) != values:
                problems.append(f"channel {base}")
        if not theirs["channels"] and any(ours["channels"].values()):
            problems.append("channels Biopython has no order for")
        checked += 1
        if problems:
            differ += 1
            print(f"{path}: differs in {', '.join(problems)}")
        else:
            print(f"{path}: agrees ({len(ours['sequence'])} calls)")
    print(f"{checked} files compared, {differ} differ")
    return 1 if differ or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
