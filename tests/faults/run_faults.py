#!/usr/bin/env python3
"""Runs each seqtrace subcommand with one call failing at a time, and checks
every run.

The preloaded shim (fault_shim.cpp) fails the Nth allocation, the Nth file
operation with EIO, or the Nth write with ENOSPC, counted from main on: once,
from the Nth on for good, or every Nth. For each command line and each of
those, N goes from 1 until a run meets no failure (every Nth: up to a few N).
Every run must:

- end with status 0 or 1, within the time limit, with no sanitizer report
  (the program is built under AddressSanitizer, leaks checked at exit);
- with status 0, give exactly what the run without faults gave: the same
  standard output and error, the same files;
- with status 1, say why on standard error: "out of memory" for an
  allocation, the system's reason and the file's name for a file operation;
- print whole lines only, each one a line the run without faults printed or
  a failure's report;
- leave each output file either as it was before or as the run without faults
  wrote it, and no other file behind, in its folder or the temporary one.

The two conversions of real-size traces are also ended by SIGINT, SIGTERM,
SIGHUP and SIGPIPE at moments from their start on: each must die of that signal
(or have finished), leaving no partial and no temporary file.

Inputs: the examples' traces and a ZTR made from trace8.scf (small; every N
is tried on them) and real-size ones (examples/data/3730.ab1, an SCF and a ZTR
made from it, and files from the shared corpus when it is there), on which a
stride of N is tried unless SEQTRACE_FAULTS_FULL=1 asks for every N.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import signal
import subprocess
import sys
import time

ERRNO_TEXT = {"EIO": "Input/output error", "ENOSPC": "No space left on device"}
# Seconds a run may take before it counts as hung.
TIME_LIMIT = 60
# Runs on each large case in the sampled mode, per kind of fault and mode.
SAMPLES = 24
# The largest N of the "every Nth" mode: beyond a few, it fails little more
# than the "once" mode does.
EVERY = {"sampled": 4, "full": 32}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seqtrace", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--traces", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    parser.add_argument("--only", default="", help="run only the cases whose name has this")
    options = parser.parse_args()
    for name in ("seqtrace", "shim", "examples", "traces", "work"):
        value = getattr(options, name)
        setattr(options, name, os.path.abspath(value) if value else value)
    return options


class Case:
    """One command line: its arguments (with {dir} for the run's folder), the
    output files it writes there, seeded with old contents first, and what
    comes on standard input."""

    def __init__(self, name, args, outputs=(), stdin=None, large=False, refused=False,
                 noted=False, lists_failures=False):
        self.name = name
        self.args = args
        self.outputs = list(outputs)
        self.stdin = stdin
        self.large = large
        # A command line the command refuses (status 1) without any fault: an
        # output that exists, an output onto its input.
        self.refused = refused
        # One that succeeds with a note on standard error (a section left out).
        self.noted = noted
        # One whose output, a report, is written whole all the same when an
        # input fails, naming the failure (report's page).
        self.lists_failures = lists_failures
        self.reference = None
        self.counts = None


class Runner:
    def __init__(self, options):
        self.options = options
        self.full = os.environ.get("SEQTRACE_FAULTS_FULL") == "1"
        self.runs = 0

    def environment(self, kind, mode, at, error, report, temporary):
        env = dict(os.environ)
        env.update(
            {
                "LD_PRELOAD": self.options.shim,
                # The shim goes ahead of the sanitizer's runtime, and forwards to it.
                "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1:exitcode=86:"
                "detect_stack_use_after_return=1:strict_string_checks=1",
                "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=86",
                "SEQTRACE_FAULT_KIND": kind,
                "SEQTRACE_FAULT_MODE": mode,
                "SEQTRACE_FAULT_AT": str(at),
                "SEQTRACE_FAULT_ERRNO": error,
                "SEQTRACE_FAULT_REPORT": report,
                "LC_ALL": "C",
                "TMPDIR": temporary,
            }
        )
        return env

    def run(self, case, folder, kind="alloc", mode="once", at=0, error="EIO"):
        """Runs case in a fresh folder; returns what it did."""
        fresh_folder(case, folder)
        report = folder + ".report"
        if os.path.exists(report):
            os.unlink(report)
        # A temporary folder of the run's own, to see what it leaves there.
        temporary = folder + ".tmp"
        if os.path.exists(temporary):
            shutil.rmtree(temporary)
        os.makedirs(temporary)
        args = [a.replace("{dir}", folder) for a in case.args]
        stdin = open(case.stdin, "rb") if case.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(
                [self.options.seqtrace] + args,
                cwd=folder,
                stdin=stdin,
                capture_output=True,
                timeout=TIME_LIMIT,
                env=self.environment(kind, mode, at, error, report, temporary),
            )
            status, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = "timeout", e.stdout or b"", e.stderr or b""
        finally:
            if case.stdin:
                stdin.close()
        self.runs += 1
        files = {}
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, folder)] = f.read()
        left = sorted(os.listdir(temporary))
        shutil.rmtree(temporary)
        failed_call, counts = None, {}
        if os.path.exists(report):
            with open(report) as f:
                for line in f:
                    words = line.split()
                    if words[0] == "failed":
                        failed_call = " ".join(words[2:])
                    elif words[0] == "calls":
                        counts = {words[i]: int(words[i + 1]) for i in range(1, len(words), 2)}
        return {
            "folder": folder,
            "status": status,
            "out": out,
            "err": err,
            "files": files,
            "failed": failed_call,
            "counts": counts,
            "temporary": left,
        }


def problems_of(case, run, kind, error):
    """What is wrong with one faulted run, as a list of sentences."""
    ref = case.reference
    found = []
    status, out, err = run["status"], run["out"], run["err"]
    if status == "timeout":
        return ["did not finish in %d s" % TIME_LIMIT]
    if status not in (0, 1):
        found.append("ended with status %s" % status)
    text = err.decode("utf-8", "replace")
    if "Sanitizer" in text or "runtime error" in text:
        found.append("sanitizer report")
    if err and not err.endswith(b"\n"):
        found.append("standard error ends in a half line")
    for line in text.splitlines():
        if not line.startswith("seqtrace: ") and "Sanitizer" not in text:
            found.append("a line on standard error that is not seqtrace's: %r" % line[:120])
            break
    if run["temporary"]:
        found.append("left %s in the temporary folder" % ", ".join(run["temporary"]))
    if case.refused:
        # Refused with or without the fault: nothing written, nothing changed.
        if status != 1:
            found.append("a refused command ended with status %s" % status)
        for name, data in run["files"].items():
            if data != ref["files"].get(name):
                found.append("a refused command changed %s" % name)
        return found
    if out and not out.endswith(b"\n"):
        found.append("standard output ends in a half line")
    # Each output file holds its old contents or what the clean run wrote, or
    # for a report of a failed run, a whole page naming the failure.
    for name, data in run["files"].items():
        old = ("old contents of " + name + "\n").encode()
        if name in ref["files"]:
            if (data != ref["files"][name] and not (name in case.outputs and data == old)
                    and not (status == 1 and case.lists_failures
                             and lists_failure(data, kind, error))):
                found.append("%s holds neither its old contents nor the whole output" % name)
        else:
            found.append("left %s behind" % name)
    if status == 0:
        if out != ref["out"]:
            found.append("status 0, but standard output differs from the run without faults")
        if err != ref["err"]:
            found.append("status 0, but standard error differs: %r" % text[:200])
        for name in ref["files"]:
            if run["files"].get(name) != ref["files"][name]:
                found.append("status 0, but %s is not what the run without faults wrote" % name)
    elif status == 1:
        if run["failed"] is None:
            found.append("status 1 though nothing failed")
        if kind == "alloc":
            if "out of memory" not in text and "Cannot allocate memory" not in text:
                found.append("status 1 without saying out of memory: %r" % text[:200])
        else:
            reason = ERRNO_TEXT[error]
            named = [
                line
                for line in text.splitlines()
                if reason in line
                and any(line.startswith("seqtrace: " + n + ": ") for n in names_in(case, run))
            ]
            if not named:
                found.append("status 1 without naming a file and saying %r: %r"
                             % (reason, text[:300]))
        ref_lines = set(ref["out"].splitlines())
        for line in out.splitlines():
            if line in ref_lines or line.startswith(b"  error:"):
                continue
            try:
                if "error" in json.loads(line):
                    continue
            except ValueError:
                pass
            found.append("printed a line the run without faults did not: %r" % line[:120])
            break
    return found


def lists_failure(page, kind, error):
    """Whether page is a whole report naming a failure of the kind made."""
    reasons = ("out of memory", "Cannot allocate memory") if kind == "alloc" else (
        ERRNO_TEXT[error],)
    return (page.startswith(b"<!DOCTYPE html>") and page.endswith(b"</html>\n")
            and any(reason.encode() in page for reason in reasons))


def names_in(case, run):
    """The names a failure may be reported under: the arguments that are not
    options, the names in the lists given, the outputs, standard output."""
    names = ["standard output"] + case.outputs
    names += [os.path.join(run["folder"], name) for name in case.reference["files"]]
    for i, a in enumerate(case.args):
        if i > 0 and case.args[i - 1] == "-f":
            with open(a) as f:
                names += [line.split()[0] for line in f if line.split()]
        if not a.startswith("-") or a == "-":
            names.append(a)
    return names


def shared_traces(options, names):
    """The paths of those of names, files of the shared corpus, that are there."""
    paths = [os.path.join(options.traces, name) for name in names]
    return [path for path in paths if os.path.exists(path)]


def build_cases(options, work):
    seqtrace = options.seqtrace
    inputs = os.path.join(work, "inputs")
    if os.path.exists(inputs):
        shutil.rmtree(inputs)
    os.makedirs(inputs)
    examples = options.examples
    trace8 = os.path.join(examples, "trace8.scf")
    trace16 = os.path.join(examples, "trace16.scf")
    # Found through its compressed form, as info and the readers look for it.
    trace16z = os.path.join(examples, "trace16z.scf")
    run_ab1 = os.path.join(examples, "3730.ab1")
    sample = os.path.join(inputs, "sample.scf")
    run_scf = os.path.join(inputs, "3730.scf")
    run_ztr = os.path.join(inputs, "3730.ztr")
    small_ztr = os.path.join(inputs, "trace8.ztr")
    for args in (
        ["sample", "--sample-size", "1", sample],
        ["convert", run_ab1, run_scf],
        ["convert", "--to", "ztr", run_ab1, run_ztr],
        ["convert", "--to", "ztr", trace8, small_ztr],
    ):
        subprocess.run([seqtrace] + args, check=True)
    # A trace whose comment section points past its end: read without it, and
    # said so.
    dropped = os.path.join(inputs, "dropped.scf")
    with open(trace8, "rb") as f:
        damaged = bytearray(f.read())
    damaged[32:36] = (0x7FFFFFF0).to_bytes(4, "big")  # the comments' offset
    with open(dropped, "wb") as f:
        f.write(damaged)
    listed = os.path.join(inputs, "small.fofn")
    with open(listed, "w") as f:
        f.write(trace16 + "\n" + sample + "\n")

    real, real_ztr = [], []
    if options.traces and os.path.isdir(options.traces):
        real = shared_traces(options, ("jillion/5565810.ab1", "bioperl-live/version2.scf",
                                       "stuckyb/forward.ab1"))
        real_ztr = shared_traces(options, ("jillion/GBKAK82TF.ztr", "stuckyb/forward.ztr"))
    else:
        print("faults: no shared traces at %r; the real-size cases use the examples only"
              % options.traces)

    small = [
        Case("info", ["info", "--jobs", "1", trace8, trace16z, "-f", listed]),
        Case("info --json", ["info", "--json", "--jobs", "2", trace8, trace16z, sample]),
        Case("info stdin", ["info", "-"], stdin=trace8),
        Case("fastq --trim", ["fastq", "--trim", "--jobs", "1", trace8, trace16z, sample]),
        Case("fasta", ["fasta", "--jobs", "1", "-f", listed]),
        Case("fasta --mixed", ["fasta", "--mixed", "--jobs", "1", trace8, trace16z]),
        Case("qc", ["qc", "--jobs", "1", trace8, trace16z, "-f", listed]),
        Case("qc --json", ["qc", "--json", "--jobs", "2", "--ratio", "0.2", trace8, sample]),
        Case("plot", ["plot", "--force", "--trim", trace8, "-o", "plot.svg"],
             outputs=["plot.svg"]),
        Case("report", ["report", "--force", "--jobs", "1", trace8, trace16z, "-f", listed, "-o",
                        "report.html"], outputs=["report.html"], lists_failures=True),
        Case("report, an output that exists", ["report", trace8, "-o", "report.html"],
             outputs=["report.html"], refused=True),
        Case("report onto its input", ["report", "--force", sample, "-o", sample],
             refused=True),
        Case("sample", ["sample", "--force", "out.scf"], outputs=["out.scf"]),
        Case("convert -o",
             ["convert", "--to", "scf2", "--jobs", "1", "-o", "{dir}", trace8, trace16z]),
        Case("convert stdin", ["convert", "--to", "fastq", "-", "-"], stdin=trace16),
        Case("info stdin gzip", ["info", "-"], stdin=trace16z + ".gz"),
        Case("fastq --strict", ["fastq", "--strict", "--jobs", "1", trace8, sample]),
        Case("fastq, a section left out", ["fastq", "--jobs", "1", dropped, trace8], noted=True),
        Case("info --strict, a section left out", ["info", "--strict", dropped],
             refused=True),
        Case("convert, an output that exists", ["convert", trace8, "out.scf"],
             outputs=["out.scf"], refused=True),
        Case("convert onto its input", ["convert", "--force", "--to", "fastq", sample, sample],
             refused=True),
        Case("info ztr", ["info", "--jobs", "1", small_ztr]),
        Case("info ztr stdin", ["info", "-"], stdin=small_ztr),
        Case("fastq ztr", ["fastq", "--jobs", "1", small_ztr, trace8]),
        Case("convert ztr --to ztr", ["convert", "--force", "--to", "ztr", small_ztr, "out.ztr"],
             outputs=["out.ztr"]),
    ]
    for fmt in ("scf", "scf2", "ctf", "ztr", "fastq", "fasta"):
        out = "out." + {"scf2": "scf"}.get(fmt, fmt)
        small.append(Case("convert --to " + fmt, ["convert", "--force", "--to", fmt, trace8, out],
                          outputs=[out]))

    large = [
        Case("info large", ["info", "--jobs", "1", run_ab1, run_scf] + real, large=True),
        Case("info --json large", ["info", "--json", run_ab1] + real, large=True),
        Case("fastq --trim large", ["fastq", "--trim", "--jobs", "1", run_ab1, run_scf] + real,
             large=True),
        Case("plot large", ["plot", "--force", "--trim", "--to", "300", run_ab1, "-o", "run.svg"],
             outputs=["run.svg"], large=True),
        Case("qc large", ["qc", "--jobs", "1", run_ab1, run_scf] + real, large=True),
        Case("report large", ["report", "--force", "--jobs", "1", "-o", "report.html", run_ab1,
                              run_scf] + real, outputs=["report.html"], large=True,
             lists_failures=True),
        Case("fastq --mixed large", ["fastq", "--mixed", "--jobs", "1", run_ab1] + real,
             large=True),
        Case("convert large", ["convert", "--force", run_ab1, "out.scf"], outputs=["out.scf"],
             large=True),
        Case("convert --to ctf large", ["convert", "--force", "--to", "ctf", run_scf, "out.ctf"],
             outputs=["out.ctf"], large=True),
        Case("convert -o large",
             ["convert", "--to", "scf", "--jobs", "1", "-o", "{dir}", run_ab1] + real, large=True),
        # ZTR: the one made from the run above, and the shared corpus's.
        Case("info ztr large", ["info", "--jobs", "1", run_ztr] + real_ztr, large=True),
        Case("fastq ztr large", ["fastq", "--trim", "--jobs", "1", run_ztr] + real_ztr,
             large=True),
        Case("convert --to ztr large", ["convert", "--force", "--to", "ztr", run_ab1, "out.ztr"],
             outputs=["out.ztr"], large=True),
        Case("convert ztr -o large",
             ["convert", "--to", "ztr", "--jobs", "1", "-o", "{dir}", run_ztr] + real_ztr,
             large=True),
    ]
    return small + large


def points(case, kind, full):
    """The values of N to try, in order; the last is past the calls counted."""
    total = case.counts.get(kind, 0)
    if full or not case.large or total <= SAMPLES:
        return list(range(1, total + 1))
    stride = max(1, total // SAMPLES)
    # The first few are where set-up fails; then a stride across the rest.
    chosen = sorted(set(list(range(1, 6)) + list(range(6, total + 1, stride)) + [total]))
    return chosen


def loop(runner, case, kind, mode, error, work):
    """Runs case with each chosen call failing; returns the problems found."""
    name = case.name.replace(" ", "_").replace("-", "")
    folder = os.path.join(work, "runs", "%s-%s-%s-%s" % (name, kind, mode, error))
    problems = []
    ns = points(case, kind, runner.full)
    if mode == "every":
        ns = [n for n in ns if n <= EVERY["full" if runner.full else "sampled"]]
    else:
        ns.append(max(ns or [0]) + 1)  # past the last call: the run must be whole
    for n in ns:
        run = runner.run(case, folder, kind, mode, n, error)
        for p in problems_of(case, run, "alloc" if kind == "alloc" else "io", error):
            problems.append("%s: %s %s %s at %d (%s): %s"
                            % (case.name, kind, error if kind != "alloc" else "", mode, n,
                               run["failed"] or "nothing failed", p))
        if run["failed"] is None:
            break
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(folder + ".report"):
        os.unlink(folder + ".report")
    return problems


# The signals that end the command, and when after its start each is sent.
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE)
DELAYS = (0.0, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2)


def fresh_folder(case, folder):
    """Makes folder anew, holding an old file in the place of each output."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name in case.outputs:
        with open(os.path.join(folder, name), "w") as f:
            f.write("old contents of " + name + "\n")


def signalled(runner, case, sig, delay, work):
    """Runs case, ends it with sig after delay seconds; returns the problems."""
    folder = os.path.join(work, "runs", "signal-%s-%d-%d"
                          % (case.name.replace(" ", "_"), sig, int(delay * 1000)))
    fresh_folder(case, folder)
    temporary = folder + ".tmp"
    os.makedirs(temporary, exist_ok=True)
    env = runner.environment("alloc", "once", 0, "EIO", folder + ".report", temporary)
    args = [a.replace("{dir}", folder) for a in case.args]
    process = subprocess.Popen([runner.options.seqtrace] + args, cwd=folder,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env)
    time.sleep(delay)
    process.send_signal(sig)
    try:
        _, err = process.communicate(timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return ["%s: %s after %g s: did not end" % (case.name, signal.Signals(sig).name, delay)]
    runner.runs += 1
    found = []
    if process.returncode not in (0, 1, -sig):
        found.append("ended with status %s" % process.returncode)
    if b"Sanitizer" in err or b"runtime error" in err:
        found.append("sanitizer report")
    for root, _, names in os.walk(folder):
        for name in names:
            relative = os.path.relpath(os.path.join(root, name), folder)
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            old = ("old contents of " + relative + "\n").encode()
            if data != case.reference["files"].get(relative) and data != old:
                found.append("left %s, neither old nor whole" % relative)
    if os.listdir(temporary):
        found.append("left %s in the temporary folder" % ", ".join(os.listdir(temporary)))
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(temporary, ignore_errors=True)
    return ["%s: %s after %g s: %s" % (case.name, signal.Signals(sig).name, delay, p)
            for p in found]


def main():
    options = parse_arguments()
    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)
    runner = Runner(options)
    started = time.monotonic()
    cases = [c for c in build_cases(options, work) if options.only in c.name]

    # The runs without faults: what the others are checked against.
    for case in cases:
        folder = os.path.join(work, "runs", "reference")
        case.reference = runner.run(case, folder)
        case.counts = case.reference["counts"]
        ref = case.reference
        expected = (1, True) if case.refused else (0, case.noted)
        if (ref["status"], bool(ref["err"])) != expected:
            print("faults: %s fails without faults: status %s, %s"
                  % (case.name, ref["status"], ref["err"].decode(errors="replace")))
            return 1
        # The seeded old contents are replaced by the clean run.
        for name in case.outputs:
            if name not in ref["files"]:
                print("faults: %s writes no %s" % (case.name, name))
                return 1

    loops = []
    for case in cases:
        # Every Nth on the large inputs only when every N is asked for.
        modes = ["once", "from"] + (["every"] if runner.full or not case.large else [])
        for mode in modes:
            loops.append((case, "alloc", mode, "EIO"))
            loops.append((case, "io", mode, "EIO"))
            loops.append((case, "write", mode, "ENOSPC"))

    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for found in pool.map(lambda l: loop(runner, l[0], l[1], l[2], l[3], work), loops):
            problems.extend(found)
        # Ended by a signal at any moment: no partial and no temporary file left.
        ended = [(c, sig, d) for c in cases if c.name in ("convert -o large", "convert large")
                 for sig in SIGNALS for d in DELAYS]
        for found in pool.map(lambda e: signalled(runner, e[0], e[1], e[2], work), ended):
            problems.extend(found)

    seconds = time.monotonic() - started
    print("faults: %d cases, %d runs in %.0f s (%s mode)"
          % (len(cases), runner.runs, seconds, "full" if runner.full else "sampled"))
    for case in cases:
        print("  %-24s calls: %s" % (case.name, " ".join("%s %d" % kv for kv in case.counts.items()
                                                         if kv[0] != "failed")))
    for p in problems[:1000]:
        print("FAULT " + p)
    if len(problems) > 1000:
        print("... and %d more" % (len(problems) - 1000))
    print("faults: %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
