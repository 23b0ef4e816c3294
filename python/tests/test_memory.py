"""Reference counting: reads, array accesses and errors, 100,000 times over,
leave the process no larger than a generous bound."""

import gc

import seqtrace

PAGE = 4096


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def loop(content, times):
    kept = None
    for i in range(times):
        t = seqtrace.read(content)
        kept = t.qualities, t.peaks, t.channels[0], t.probabilities
        t.sequence, t.name, t.comments, t.clear_range()
        if i % 10 == 0:
            try:
                seqtrace.read(content[:100])
            except seqtrace.TraceError as e:
                e.reason
    return kept


def test_a_hundred_thousand_reads_do_not_grow_the_process(scf):
    with open(scf, "rb") as f:
        content = f.read()
    loop(content, 2000)  # the allocator's pools and numpy's caches, settled first
    gc.collect()
    before = resident_bytes()
    loop(content, 100_000)
    gc.collect()
    grown = resident_bytes() - before
    # One trace of this file is about 4 KiB and its arrays as much again: a
    # leak of either, 100,000 times over, is hundreds of MiB.
    assert grown < 16 * 1024 * 1024, f"grew {grown / 1024 / 1024:.1f} MiB"
