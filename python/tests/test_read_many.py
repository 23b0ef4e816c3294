"""seqtrace.read_many: the traces in input order, on several threads, and the
errors in their place."""

import itertools

import numpy as np
import pytest

import seqtrace


def sources(ab1, scf, scf_gz, no_points, tmp_path):
    return [ab1, scf, no_points, scf_gz, str(tmp_path / "missing.scf"), b"not a trace"] * 15


def key(result):
    if isinstance(result, BaseException):
        return type(result).__name__, str(result)
    return result.format, result.path, result.sequence, result.channels.tobytes()


def test_the_same_traces_in_the_same_order_on_any_number_of_jobs(ab1, scf, scf_gz, no_points,
                                                                tmp_path):
    given = sources(ab1, scf, scf_gz, no_points, tmp_path)
    one = [key(r) for r in seqtrace.read_many(given, jobs=1, errors="return")]
    alone = []
    for source in given:
        try:
            alone.append(key(seqtrace.read(source)))
        except (OSError, seqtrace.TraceError) as e:
            alone.append(key(e))
    assert one == alone
    for jobs in (2, 4, 64, None):
        assert [key(r) for r in seqtrace.read_many(given, jobs=jobs, errors="return")] == one


def test_errors_raise_in_their_turn_by_default(ab1, tmp_path):
    results = seqtrace.read_many([ab1, ab1, str(tmp_path / "missing"), ab1], jobs=2)
    assert next(results).format == "abi" and next(results).format == "abi"
    with pytest.raises(FileNotFoundError):
        next(results)


def test_errors_returned_are_the_exceptions_read_raises(tmp_path):
    missing, bad = seqtrace.read_many([str(tmp_path / "missing"), b"junk"], errors="return")
    assert isinstance(missing, FileNotFoundError) and missing.filename == str(tmp_path / "missing")
    assert isinstance(bad, seqtrace.TraceError) and bad.path is None


def test_takes_any_iterable_lazily(scf):
    endless = itertools.repeat(scf)
    first = list(itertools.islice(seqtrace.read_many(endless, jobs=2), 100))
    assert len(first) == 100 and all(t.sequence == first[0].sequence for t in first)
    calls = seqtrace.read_many((p for p in [scf]), calls="basecaller")
    assert np.array_equal(next(calls).peaks, first[0].peaks)


@pytest.mark.parametrize("kwargs, error", [
    ({"jobs": 0}, ValueError), ({"jobs": 1.5}, ValueError), ({"jobs": True}, ValueError),
    ({"errors": "ignore"}, ValueError), ({"calls": "all"}, ValueError),
])
def test_refuses_bad_arguments_at_once(scf, kwargs, error):
    with pytest.raises(error):
        seqtrace.read_many([scf], **kwargs)


def test_refuses_one_source_for_many(scf):
    with pytest.raises(TypeError):
        seqtrace.read_many(scf)
    with pytest.raises(TypeError):  # an item of the wrong kind
        list(seqtrace.read_many([scf, 42]))
