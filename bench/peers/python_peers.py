#!/usr/bin/env python3
"""The Python package side by side with Biopython and with the C library, in
one run, on the same files.

Usage: python_peers.py --reads SEQTRACE_PEER_READS --traces DIR
                       [--files N] [--rounds N] [--jobs N] [--brief] [--work DIR]

Run it with the Python that has both seqtrace (PYTHONPATH=BUILD/python) and
Biopython (Debian's /usr/bin/python3 with python3-biopython).

The ABIF files under DIR (told by their first bytes) that seqtrace and
Biopython both read are checked first: each must give the same basecaller's
calls and qualities through seqtrace.read(path, calls="basecaller") as through
Biopython's SeqIO.read(path, "abi"), or the run stops with status 1 before
anything is timed. The files are then copied into a temporary folder, taken in
turn until there are N (2,000 unless given), and read once so that every timed
run finds them in the page cache.

Each round times, in an order that turns by one each round:
  seqtrace.read      a loop of seqtrace.read(path) in this interpreter
  read_many          list(seqtrace.read_many(paths, jobs=J)), J 2 unless given
  Biopython          a loop of SeqIO.read(path, "abi") in this interpreter
  C read_trace       seqtrace_peer_reads trace: read_trace and free_trace in a
                     loop, timed inside that program, after its start
The table gives each one's median files a second over the rounds (5 unless
given), the cores it kept busy (processor time over the time taken: a machine
whose other work takes a core shows here) and so the processor time it spent
a file, then the ratios against the goals. --brief uses a handful of files and
one round, so that the script cannot rot; its figures mean nothing. Exit status:
0 after the table (goals met or not), 1 when the readers disagree or a program
fails, 2 for a usage error, 77 (skipped) without DIR, seqtrace or Biopython.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def abif_files(root):
    found = []
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                start = f.read(132)
            if start[:4] == b"ABIF" or start[128:132] == b"ABIF":
                found.append(path)
    return found


def agreed(seqtrace, SeqIO, paths):
    """The paths both read, after checking they read them alike; notes for the others."""
    kept, notes, mismatches = [], [], []
    for path in paths:
        try:
            ours = seqtrace.read(path, calls="basecaller")
            theirs = SeqIO.read(path, "abi")
        except Exception as e:  # either refuses it: left out, and said
            notes.append(f"left out: {path} ({type(e).__name__}: {e})")
            continue
        same = str(theirs.seq) == ours.sequence and \
            list(theirs.letter_annotations.get("phred_quality", [])) == ours.qualities.tolist()
        (kept if same else mismatches).append(path)
    return kept, notes, mismatches


def pool_of(folder, sources, count):
    os.makedirs(folder)
    copies = []
    for i in range(count):
        source = sources[i % len(sources)]
        copy = os.path.join(folder, f"{i:04d}-{os.path.basename(source)}")
        shutil.copyfile(source, copy)
        copies.append(copy)
    for copy in copies:  # into the page cache
        with open(copy, "rb") as f:
            f.read()
    return copies


def cpu_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def timed(loop):
    """loop timed in this process: (seconds, processor seconds it used)."""
    def run(paths):
        cpu, start = cpu_seconds(resource.RUSAGE_SELF), time.perf_counter()
        loop(paths)
        return time.perf_counter() - start, cpu_seconds(resource.RUSAGE_SELF) - cpu
    return run


def programs(seqtrace, SeqIO, reads, jobs, listing):
    def c_library(paths):
        cpu = cpu_seconds(resource.RUSAGE_CHILDREN)
        out = subprocess.run([reads, "trace", "-f", listing], capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(f"seqtrace_peer_reads failed: {out.stderr.strip()}")
        # Its own loop's time; the processor time includes its start, a few ms.
        return float(out.stdout.split()[-1]), cpu_seconds(resource.RUSAGE_CHILDREN) - cpu

    def python_read(paths):
        for path in paths:
            seqtrace.read(path)

    def python_many(paths):
        for _ in seqtrace.read_many(paths, jobs=jobs):
            pass

    def biopython(paths):
        for path in paths:
            SeqIO.read(path, "abi")

    return {
        "read": ("seqtrace.read, a loop", timed(python_read)),
        "many": (f"seqtrace.read_many, jobs={jobs}", timed(python_many)),
        "bio": ('Biopython SeqIO.read(path, "abi")', timed(biopython)),
        "c": ("C read_trace (seqtrace_peer_reads)", c_library),
    }


def measure(args, seqtrace, SeqIO, work):
    kept, notes, mismatches = agreed(seqtrace, SeqIO, abif_files(args.traces))
    for note in notes:
        print(note)
    if mismatches:
        print("seqtrace and Biopython read these differently:", *mismatches, file=sys.stderr)
        return 1
    if not kept:
        print("no ABIF file that seqtrace and Biopython both read", file=sys.stderr)
        return 1
    paths = pool_of(os.path.join(work, "abi"), kept, args.files)
    listing = os.path.join(work, "abi.list")
    with open(listing, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    table = programs(seqtrace, SeqIO, args.reads, args.jobs, listing)
    rates = {name: [] for name in table}
    cores = {name: [] for name in table}
    order = list(table)
    for r in range(args.rounds):
        turn = r % len(order)
        for name in order[turn:] + order[:turn]:
            seconds, cpu = table[name][1](paths)
            rates[name].append(len(paths) / seconds if seconds > 0 else float("inf"))
            cores[name].append(cpu / seconds if seconds > 0 else 0.0)
    median = {name: statistics.median(v) for name, v in rates.items()}

    import Bio
    kib = sum(os.path.getsize(p) for p in paths) // 1024
    print(f"\nABIF: {len(paths)} files (copies of {len(kept)} distinct, {kib:,} KiB); "
          f"{args.rounds} round{'s' if args.rounds > 1 else ''}, medians; {os.cpu_count()} cores, "
          f"seqtrace {seqtrace.__version__}, Biopython {Bio.__version__}, Python "
          f"{sys.version.split()[0]}\n")
    print(f"{'program':<40} {'files/s':>10} {'slowest':>10} {'fastest':>10} {'cores':>6} "
          f"{'cpu us/file':>12}")
    for name in order:
        busy = statistics.median(cores[name])
        print(f"{table[name][0]:<40} {median[name]:>10.0f} {min(rates[name]):>10.0f} "
              f"{max(rates[name]):>10.0f} {busy:>6.2f} {busy / median[name] * 1e6:>12.1f}")
    goals = [
        ("read", "bio", 50.0, ">= 50x"),
        ("read", "c", 1 / 1.3, "within 1.3x"),
        ("many", "read", 1.6, ">= 1.6x"),
    ]
    print(f"\n{'program':<40} {'against':<40} {'ratio':>8}  goal")
    for mine, theirs, least, goal in goals:
        ratio = median[mine] / median[theirs]
        verdict = "not judged (brief)" if args.brief else "met" if ratio >= least else "MISSED"
        print(f"{table[mine][0]:<40} {table[theirs][0]:<40} {ratio:>7.2f}x  {goal}: {verdict}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, usage=argparse.SUPPRESS,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", required=True, help="seqtrace_peer_reads (bench/peers/reads.cpp)")
    parser.add_argument("--traces", required=True, help="the folder of real traces")
    parser.add_argument("--files", type=int, default=2000, help="copies (2000)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds (5)")
    parser.add_argument("--jobs", type=int, default=2, help="read_many's threads (2)")
    parser.add_argument("--brief", action="store_true", help="a handful of files, one round")
    parser.add_argument("--work", help="folder for the copies (the system's temporary folder)")
    args = parser.parse_args()
    if args.brief:
        args.files, args.rounds = 8, 1
    if min(args.files, args.rounds, args.jobs) < 1:
        parser.error("--files, --rounds and --jobs take counts of 1 or more")
    if not os.path.isdir(args.traces):
        print(f"skipped: no folder of real traces at {args.traces}")
        return 77
    try:
        import seqtrace
        from Bio import SeqIO
    except ImportError as e:
        print(f"skipped: {e} (seqtrace from BUILD/python on PYTHONPATH; python3-biopython)")
        return 77
    try:
        with tempfile.TemporaryDirectory(prefix="seqtrace-python-peers-", dir=args.work) as work:
            return measure(args, seqtrace, SeqIO, work)
    except (OSError, RuntimeError) as e:
        print(f"python_peers.py: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
