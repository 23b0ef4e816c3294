#!/usr/bin/env python3
"""seqtrace side by side with the programs people use today, in one run, on the
same files.

Usage: peers.py --seqtrace SEQTRACE --reads SEQTRACE_PEER_READS --traces DIR
                [--files N] [--rounds N] [--loop-files N] [--brief]
                [--python PYTHON] [--perl PERL] [--work DIR]

The ABIF and SCF files under DIR (told by their first bytes, not their names)
are first read by seqtrace and by each peer: Biopython for ABIF, BioPerl for
SCF, each run as a program (bench/peers/biopython_abi.py and bioperl_scf.pl)
with Debian's interpreter, where its package is installed. Every file both read
must give the same calls (and, converted to FASTQ, the same sequence and quality
lines), or the run stops with status 1 before anything is timed: the comparison
is of the same work. A file one of them refuses is left out of that comparison,
and the output says which and why.

The files read are then copied into a temporary folder, taken in turn until
there are N of each format (2,000 unless given), and read once with cat so that
every timed run finds them in the page cache. Copies, not links: hard links and
symbolic links share one set of pages per distinct file, so 2,000 reads would
touch a dozen files' worth of memory, which stays in the processor's caches and
flatters whoever reads whole files; copies give each file its own pages, as a
folder of real runs has.

Each round runs every program once, in an order that turns by one each round;
the table gives each program's median files a second over the rounds (5 unless
given) and the ratios of seqtrace's to the others'. In-process rows (read_trace,
the reads of whole files, Biopython's parse and BioPerl's reader) time the loop
over the files inside the process, after it has started and loaded its list and
modules; command rows (seqtrace fastq, Biopython's converter, cat, the shell
loops) time the whole process, as a user waits for it. The shell loops, one
process a file, run over the first --loop-files files (100 unless given), since
Python starts in a third of a second.

--brief uses a handful of files and one round, so that the script cannot rot;
its figures mean nothing. Exit status: 0 after the table (goals met or not), 1
when seqtrace and a peer disagree or a program fails, 2 for a usage error, and
77 (skipped) when DIR is absent.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def run(argv, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise Failure(f"{' '.join(argv[:3])} ... failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def have(argv):
    try:
        return subprocess.run(argv, capture_output=True).returncode == 0
    except OSError:
        return False


def kind_of(path):
    with open(path, "rb") as f:
        start = f.read(132)
    # ABIF files may carry a 128-byte MacBinary header before their magic.
    if start[:4] == b"ABIF" or start[128:132] == b"ABIF":
        return "abi"
    if start[:4] == b".scf":
        return "scf"
    return None


def tabbed(text):
    """Lines NAME<TAB>FIELDS... into {name: fields}; fields[0] == '!' is a refusal."""
    found = {}
    for line in text.split("\n"):
        if line:
            name, *fields = line.split("\t")
            found[name] = fields or [""]
    return found


class Check:
    """The files each comparison keeps, after seqtrace and each peer have read
    them and agreed."""

    def __init__(self, root):
        self.root = root
        self.notes = []
        self.mismatches = []

    def name(self, path):
        return os.path.relpath(path, self.root)

    def agreed(self, paths, ours, theirs, peer, what, same, comparison=None):
        """The paths seqtrace and the peer both read and agree on; a refusal by either
        leaves a file out, saying so, and a difference is a mismatch."""
        kept = []
        for p in paths:
            if ours[p][0] == "!" or theirs[p][0] == "!":
                who, why = ("seqtrace", ours[p][1]) if ours[p][0] == "!" else (peer, theirs[p][1])
                self.notes.append(f"left out of the {comparison or peer} comparison: {self.name(p)} "
                                  f"({who} refuses it: {why})")
            elif not same(ours[p], theirs[p]):
                self.mismatches.append(f"{self.name(p)}: {what} differ from {peer}'s")
            else:
                kept.append(p)
        return kept


def check_abi(args, check, paths, ours, biopython):
    if not biopython:
        read = [p for p in paths if ours[p][0] != "!"]
        return read, read
    biopython_abi = [args.python, os.path.join(HERE, "biopython_abi.py")]
    theirs = tabbed(run(biopython_abi + ["calls", *paths]))
    # Biopython's sequence is the basecaller's calls; read_trace takes the edited
    # ones where a file has them, which Biopython gives as a raw tag.
    read = check.agreed(paths, ours, theirs, "Biopython", "the edited or the basecaller's calls",
                        lambda o, t: o[:2] == [t[1], t[0]])
    for p in read:
        if ours[p][0] != ours[p][1]:
            check.notes.append(f"{check.name(p)}: its edited calls, which read_trace takes, differ "
                               "from the basecaller's, Biopython's sequence; both agree")
    if not read:
        return read, read
    converted = tabbed(run(biopython_abi + ["fastq-calls", *read]))
    records = {}
    for p in read:
        lines = run([args.seqtrace, "fastq", "--calls", "basecaller", "--", p]).split("\n")
        records[p] = lines[1:2] + lines[3:4]
    fastq = check.agreed(read, records, converted, "Biopython",
                         "seqtrace fastq's sequence and qualities", lambda o, t: o == t[:2],
                         "Biopython FASTQ")
    return read, fastq


def check_scf(args, check, paths, ours, bioperl):
    if not bioperl:
        return [p for p in paths if ours[p][0] != "!"]
    theirs = tabbed(run([args.perl, os.path.join(HERE, "bioperl_scf.pl"), "calls", *paths]))
    # BioPerl gives a version 2 file's calls in lower case; the letters are the same.
    return check.agreed(paths, ours, theirs, "BioPerl", "the calls",
                        lambda o, t: o[0].upper() == t[0].upper())


def make_pool(folder, sources, count):
    """count copies of sources, taken in turn; returns [(copy, source)]."""
    os.makedirs(folder)
    pool = []
    for i in range(count if sources else 0):
        source = sources[i % len(sources)]
        copy = os.path.join(folder, f"{i:04d}-{os.path.basename(source)}")
        shutil.copyfile(source, copy)
        pool.append((copy, source))
    return pool


def write_list(path, names):
    with open(path, "w") as f:
        f.write("".join(n + "\n" for n in names))
    return path


class Program:
    def __init__(self, label, argv, files, inner, stdin=None):
        self.label = label
        self.argv = argv
        self.files = files
        self.inner = inner  # times its own loop and prints "files N seconds S"
        self.stdin = stdin
        self.rates = []

    def time_once(self):
        stdin = open(self.stdin) if self.stdin else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            done = subprocess.run(self.argv, stdin=stdin, text=True, stderr=subprocess.PIPE,
                                  stdout=subprocess.PIPE if self.inner else subprocess.DEVNULL)
            seconds = time.perf_counter() - start
        finally:
            if self.stdin:
                stdin.close()
        if done.returncode != 0:
            raise Failure(f"{self.label} failed ({done.returncode}): {done.stderr.strip()}")
        if self.inner:
            seconds = float(done.stdout.split()[-1])
        self.rates.append(self.files / seconds if seconds > 0 else float("inf"))

    def median(self):
        return statistics.median(self.rates)


def cat(names):
    """cat of every file named in the list names, to /dev/null."""
    return ["sh", "-c", 'xargs -d "\\n" cat -- <"$1" >/dev/null', "cat", names]


def shell_loop(argv):
    return ["bash", "-c", 'while IFS= read -r f; do "$@" "$f" || exit 1; done', "loop", *argv]


def versions(args, biopython, bioperl):
    said = [f"{os.cpu_count()} cores", run([args.seqtrace, "--version"]).strip() or "seqtrace"]
    if biopython:
        said.append("Biopython " + run([args.python, "-c", "import Bio; print(Bio.__version__)"]).strip())
    if bioperl:
        said.append("BioPerl " + run([args.perl, "-MBio::Root::Version", "-e",
                                      "print $Bio::Root::Version::VERSION"]).strip())
    return ", ".join(said)


def main():
    parser = argparse.ArgumentParser(description=__doc__, usage=argparse.SUPPRESS,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seqtrace", required=True, help="the seqtrace command")
    parser.add_argument("--reads", required=True, help="seqtrace_peer_reads (bench/peers/reads.cpp)")
    parser.add_argument("--traces", required=True, help="the folder of real traces")
    parser.add_argument("--files", type=int, default=2000, help="copies a format (2000)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds (5)")
    parser.add_argument("--loop-files", type=int, default=100,
                        help="files the one-process-a-file shell loops run over (100)")
    parser.add_argument("--brief", action="store_true", help="a handful of files, one round")
    parser.add_argument("--python", default="/usr/bin/python3", help="Python with Biopython")
    parser.add_argument("--perl", default="/usr/bin/perl", help="Perl with BioPerl")
    parser.add_argument("--work", help="folder for the copies (the system's temporary folder)")
    args = parser.parse_args()
    if args.brief:
        args.files, args.rounds, args.loop_files = 8, 1, 2
    if min(args.files, args.rounds, args.loop_files) < 1:
        parser.error("--files, --rounds and --loop-files take counts of 1 or more")
    if not os.path.isdir(args.traces):
        print(f"skipped: no folder of real traces at {args.traces}")
        return 77
    try:
        with tempfile.TemporaryDirectory(prefix="seqtrace-peers-", dir=args.work) as work:
            return measure(args, work)
    except Failure as e:
        print(f"peers.py: {e}", file=sys.stderr)
        return 1


def measure(args, work):
    biopython = have([args.python, "-c", "import Bio.SeqIO"])
    bioperl = have([args.perl, "-MBio::SeqIO", "-e", "1"])
    paths = {"abi": [], "scf": []}
    for folder, _, names in sorted(os.walk(args.traces)):
        for name in sorted(names):
            kind = kind_of(os.path.join(folder, name))
            if kind:
                paths[kind].append(os.path.join(folder, name))
    ours = tabbed(run([args.reads, "calls", *paths["abi"], *paths["scf"]]))
    check = Check(args.traces)
    abi_read, abi_fastq = check_abi(args, check, paths["abi"], ours, biopython)
    scf_read = check_scf(args, check, paths["scf"], ours, bioperl)
    for note in check.notes:
        print(note)
    if check.mismatches:
        print("\n".join(check.mismatches), file=sys.stderr)
        return 1
    if not abi_fastq or not scf_read:
        raise Failure("no ABIF or no SCF file that seqtrace and its peer both read")

    abi = make_pool(os.path.join(work, "abi"), abi_read, args.files)
    scf = make_pool(os.path.join(work, "scf"), scf_read, args.files)
    kept = set(abi_fastq)
    fastq_names = [c for c, s in abi if s in kept]
    lists = {
        "abi": write_list(os.path.join(work, "abi.list"), [c for c, _ in abi]),
        "fastq": write_list(os.path.join(work, "fastq.list"), fastq_names),
        "loop": write_list(os.path.join(work, "loop.list"), fastq_names[: args.loop_files]),
        "scf": write_list(os.path.join(work, "scf.list"), [c for c, _ in scf]),
    }
    n_abi, n_scf, n_fastq = len(abi), len(scf), len(fastq_names)
    n_loop = min(args.loop_files, n_fastq)
    for name in ("abi", "scf"):
        run(cat(lists[name]))

    fastq = [args.seqtrace, "fastq", "--calls", "basecaller"]
    bio = [args.python, os.path.join(HERE, "biopython_abi.py")]
    perl = [args.perl, os.path.join(HERE, "bioperl_scf.pl")]
    # Grouped by the work they do, the peers beside seqtrace; left out where not installed.
    reads = [args.reads]
    every = {"abi": ["-f", lists["abi"]], "scf": ["-f", lists["scf"]], "fastq": ["-f", lists["fastq"]]}
    # Grouped by the work they do, the peers beside seqtrace; left out where not installed.
    table = [
        ("read_abi", "one read of each whole ABIF file", reads + ["read"] + every["abi"], n_abi, True),
        ("trace_abi", "read_trace, ABIF", reads + ["trace"] + every["abi"], n_abi, True),
        ("bio_parse", "Biopython SeqIO.parse", bio + ["parse"] + every["abi"], n_abi, True),
        ("read_scf", "one read of each whole SCF file", reads + ["read"] + every["scf"], n_scf, True),
        ("trace_scf", "read_trace, SCF", reads + ["trace"] + every["scf"], n_scf, True),
        ("perl_scf", "BioPerl Bio::SeqIO scf", perl + ["read"] + every["scf"], n_scf, True),
        ("fastq_1", "seqtrace fastq --jobs 1", fastq + ["--jobs", "1"] + every["fastq"], n_fastq, False),
        ("bio_fastq", "Biopython SeqIO.convert to fastq", bio + ["fastq"] + every["fastq"], n_fastq, False),
        ("fastq_loop", "seqtrace fastq, a process a file", shell_loop(fastq), n_loop, False, lists["loop"]),
        ("bio_loop", "Biopython SeqIO.convert, a process a file", shell_loop(bio + ["fastq"]), n_loop, False,
         lists["loop"]),
        ("fastq_all", "seqtrace fastq, all cores", fastq + every["fastq"], n_fastq, False),
        ("info_1", "seqtrace info --jobs 1", [args.seqtrace, "info", "--jobs", "1"] + every["abi"], n_abi,
         False),
        ("qc_1", "seqtrace qc --jobs 1", [args.seqtrace, "qc", "--jobs", "1"] + every["abi"], n_abi, False),
        ("cat", "cat of every file to /dev/null", cat(lists["fastq"]), n_fastq, False),
    ]
    programs = {
        name: Program(*how)
        for name, *how in table
        if (biopython or not name.startswith("bio_")) and (bioperl or not name.startswith("perl_"))
    }

    order = list(programs.values())
    for r in range(args.rounds):
        if sys.stderr.isatty():
            print(f"\rround {r + 1} of {args.rounds}", end="", file=sys.stderr, flush=True)
        turn = r % len(order)
        for program in order[turn:] + order[:turn]:
            program.time_once()

    if sys.stderr.isatty():
        print("\r\033[K", end="", file=sys.stderr, flush=True)

    def kib(pool):
        return sum(os.path.getsize(c) for c, _ in pool) // 1024

    print()
    def distinct(pool):
        return len({source for _, source in pool})

    print(f"ABIF: {n_abi} files (copies of {distinct(abi)} distinct, {kib(abi):,} KiB), {n_fastq} of them "
          f"converted to FASTQ; SCF: {n_scf} files (copies of {distinct(scf)} distinct, {kib(scf):,} KiB); "
          f"shell loops over {n_loop} files")
    rounds = f"{args.rounds} round{'s' if args.rounds > 1 else ''}"
    print(f"{rounds}, medians; {versions(args, biopython, bioperl)}")
    if not biopython:
        print(f"Biopython is not installed for {args.python} (python3-biopython): its rows are left out")
    if not bioperl:
        print(f"BioPerl is not installed for {args.perl} (libbio-perl-perl): its row is left out")
    print()
    print(f"{'program':<44} {'files':>6} {'files/s':>10} {'slowest':>10} {'fastest':>10}")
    for p in order:
        print(f"{p.label:<44} {p.files:>6} {p.median():>10.0f} {min(p.rates):>10.0f} {max(p.rates):>10.0f}")

    # (work, seqtrace's program, the other, goal as the least ratio, words for the goal)
    rows = [
        ("ABIF read", "trace_abi", "read_abi", 1.0, "faster"),
        ("ABIF read", "trace_abi", "bio_parse", 100.0, ">= 100x"),
        ("SCF read", "trace_scf", "read_scf", 0.5, "within 2x"),
        ("SCF read", "trace_scf", "perl_scf", 500.0, ">= 500x"),
        ("ABIF to FASTQ", "fastq_1", "bio_fastq", 100.0, ">= 100x"),
        ("ABIF to FASTQ, a process a file", "fastq_loop", "bio_loop", None, ""),
        ("what a batch saves", "fastq_1", "fastq_loop", None, ""),
        ("what a batch saves", "bio_fastq", "bio_loop", None, ""),
        ("ABIF to FASTQ, all cores", "fastq_all", "cat", 1 / 1.5, "within 1.5x"),
        ("judging reads", "qc_1", "info_1", 1 / 1.3, "within 1.3x"),
    ]
    print()
    print(f"{'work':<32} {'program':<36} {'against':<42} {'ratio':>8}  goal")
    for work_done, mine, theirs, least, goal in rows:
        if mine not in programs or theirs not in programs:
            continue
        ratio = programs[mine].median() / programs[theirs].median()
        verdict = ""
        if least is not None:
            met = ratio > least if goal == "faster" else ratio >= least
            verdict = f"{goal}: " + ("not judged (brief)" if args.brief else "met" if met else "MISSED")
        print(f"{work_done:<32} {programs[mine].label:<36} {programs[theirs].label:<42} "
              f"{ratio:>7.2f}x  {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
