"""A trace's clear range, mixed calls and figures, through the library."""

import math

import numpy as np
import pytest

import seqtrace


def test_clear_range_is_a_slice_and_follows_the_cutoff(ab1):
    t = seqtrace.read(ab1)
    assert t.clear_range() == t.clear_range(seqtrace.DEFAULT_CUTOFF) == (14, 1090)
    strict = t.clear_range(0.001)
    assert 14 <= strict[0] and strict[1] <= 1090 and strict[0] < strict[1]


@pytest.mark.parametrize("cutoff", [0, 1, -0.5, 1.5, math.nan])
def test_clear_range_refuses_a_cutoff_outside_0_to_1(scf, cutoff):
    with pytest.raises(ValueError, match="cutoff"):
        seqtrace.read(scf).clear_range(cutoff)


def test_mixed_calls_are_those_at_or_over_the_ratio(ab1):
    t = seqtrace.read(ab1)
    primary, secondary, ratio = t.secondary_peaks()
    assert len(primary) == len(secondary) == len(ratio) == len(t)
    assert set(primary) <= set("ACGT-") and set(secondary) <= set("ACGT-")
    mixed = t.mixed()
    assert [m.index for m in mixed] == np.flatnonzero(ratio >= 0.33).tolist()
    for m in mixed:
        assert m.call == t.sequence[m.index] and m.ratio >= 0.33
        assert m.code == seqtrace._core.iupac_pair(m.primary, m.secondary)
    assert len(t.mixed(ratio=0.9)) < len(mixed) < len(t.mixed(ratio=0.1))
    for ratio in (0, -1, math.inf, math.nan):
        with pytest.raises(ValueError, match="ratio"):
            t.mixed(ratio=ratio)


def test_iupac_pairs():
    pair = seqtrace._core.iupac_pair
    assert [pair(a, b) for a, b in ("AG", "ga", "CT", "AA", "AN", "-G")] == ["R", "R", "Y", "A", "", ""]


def test_metrics_of_a_read(ab1, scf):
    m = seqtrace.read(ab1).metrics()
    assert (m.calls, m.clear_range, m.clear_length) == (1165, (14, 1090), 1076)
    assert m.crl_range[1] - m.crl_range[0] == m.crl > 0 and m.qv20 > 1000
    assert m.signal == {"A": 388.0, "C": 461.0, "G": 500.0, "T": 300.0}
    assert (m.signal_source, m.well, m.run) == ("file", "B9", "")
    assert m.mixed == sum(14 <= c.index < 1090 for c in seqtrace.read(ab1).mixed())
    assert 0 < m.mean_quality <= 93
    with pytest.raises(ValueError):
        seqtrace.read(scf).metrics(cutoff=2)
    with pytest.raises(ValueError):
        seqtrace.read(scf).metrics(ratio=0)
