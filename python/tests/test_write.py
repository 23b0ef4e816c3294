"""Trace.write and the records and pictures a trace makes: FASTQ, a Biopython
SeqRecord, the library's SVG and a matplotlib plot."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import seqtrace


def same_trace(a, b, probabilities=True):
    assert a.sequence == b.sequence
    for name in ("qualities", "peaks", "channels") + (("probabilities",) if probabilities else ()):
        assert np.array_equal(getattr(a, name), getattr(b, name)), name


@pytest.mark.parametrize("name, format, expected", [
    ("copy.scf", None, ("scf", "3.00")),
    ("copy.ztr", None, ("ztr", "1.2")),
    ("copy.ctf", None, ("ctf", "")),
    ("copy.out", "scf", ("scf", "3.00")),
    ("copy.scf", "ZTR", ("ztr", "1.2")),
])
def test_writes_the_format_its_suffix_or_format_names(tmp_path, ab1, name, format, expected):
    t = seqtrace.read(ab1)
    target = tmp_path / name
    t.write(target, format=format)
    back = seqtrace.read(target)
    assert (back.format, back.version) == expected
    # ABIF's qualities go into each called base's probability; the writers keep
    # the qualities, the probabilities as their format holds them.
    same_trace(t, back, probabilities=False)
    assert back.name == t.name


@pytest.mark.parametrize("name, format, message", [
    ("copy.ab1", None, "does not write"),
    ("copy.txt", None, "no format known"),
    ("copy.scf.gz", None, "no format known"),
    ("copy.scf", "fasta", "no format 'fasta'"),
    ("copy.scf", "abi", "does not write"),
])
def test_refuses_formats_it_does_not_write(tmp_path, scf, name, format, message):
    with pytest.raises(ValueError, match=message):
        seqtrace.read(scf).write(tmp_path / name, format=format)
    assert not os.listdir(tmp_path)


def test_never_writes_over_the_file_it_was_read_from(tmp_path, scf):
    source = tmp_path / "run.scf"
    shutil.copyfile(scf, source)
    link = tmp_path / "link.scf"
    link.symlink_to(source)
    before = source.read_bytes()
    t = seqtrace.read(source)
    for target in (source, link, str(source)):
        with pytest.raises(ValueError, match="never writes over its input"):
            t.write(target, format="ztr")
    assert source.read_bytes() == before


def test_a_write_that_fails_raises_the_os_error_and_leaves_nothing(tmp_path, scf):
    with pytest.raises(FileNotFoundError) as caught:
        seqtrace.read(scf).write(tmp_path / "no" / "such" / "folder.scf")
    assert caught.value.filename == str(tmp_path / "no" / "such" / "folder.scf")
    with pytest.raises(TypeError):
        seqtrace.read(scf).write(b"bytes are content, not a path")


def test_fastq_record_whole_and_trimmed(ab1):
    t = seqtrace.read(ab1)
    lines = t.to_fastq().split("\n")
    assert lines[0] == "@226032_C-ME-18_pCAGseqF" and lines[2] == "+" and lines[4] == ""
    assert lines[1] == t.sequence
    assert [ord(c) - 33 for c in lines[3]] == np.minimum(t.qualities, 93).tolist()
    start, end = t.clear_range()
    trimmed = t.to_fastq(trim=True, name="x").split("\n")
    assert trimmed[:3] == ["@x", t.sequence[start:end], "+"]
    assert len(trimmed[3]) == end - start
    # The demo's record, which README.md shows.
    assert trimmed[1].startswith("TTTTGGCAAGAATTGAGCTCTATGGCCACAACC") and end - start == 1076


def test_fastq_name_falls_back_to_the_file_name(tmp_path, no_points):
    path = tmp_path / "plate 7.ab1"
    path.write_bytes(no_points.replace(b"\x03abc", b"\x03a\nb"))
    t = seqtrace.read(path)
    assert t.name == "a b"  # the library makes a line break within a value a space
    assert t.to_fastq().startswith("@a b\n")


def test_seqrecord_holds_calls_and_qualities(ab1):
    pytest.importorskip("Bio")
    t = seqtrace.read(ab1)
    record = t.to_seqrecord()
    assert str(record.seq) == t.sequence and record.id == t.name
    assert record.letter_annotations["phred_quality"] == t.qualities.tolist()
    start, end = t.clear_range()
    assert str(t.to_seqrecord(trim=True).seq) == t.sequence[start:end]


def rendered(svg, tmp_path):
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        pytest.skip("rsvg-convert is not installed (librsvg2-bin)")
    source = tmp_path / "trace.svg"
    source.write_text(svg, encoding="utf-8")
    done = subprocess.run([rsvg, "-o", str(tmp_path / "trace.png"), str(source)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "trace.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_repr_svg_renders(tmp_path, ab1, no_points):
    for source in (ab1, no_points):
        svg = seqtrace.read(source)._repr_svg_()
        assert svg.startswith("<?xml")
        rendered(svg, tmp_path)


def test_to_svg_draws_the_calls_asked_for(tmp_path, ab1):
    t = seqtrace.read(ab1)
    part = t.to_svg(start=100, end=130, cutoff=0.05, title="part")
    assert "part" in part and len(part) < len(t.to_svg())
    rendered(part, tmp_path)
    with pytest.raises(ValueError):
        t.to_svg(start=50, end=50)


def test_plot_draws_on_matplotlib_axes(tmp_path, ab1, no_points):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = seqtrace.read(ab1)
    ax = t.plot(start=10, end=60)
    assert [line.get_label() for line in ax.get_lines()] == list("ACGT")
    assert len(ax.texts) == 50
    lo, hi = ax.get_xlim()
    assert lo <= t.peaks[10] and t.peaks[59] <= hi
    fig, given = plt.subplots()
    assert t.plot(ax=given) is given
    assert len(seqtrace.read(no_points).plot().get_lines()) == 4  # nothing to draw, and no error
    fig.savefig(tmp_path / "plot.png")
    plt.close("all")
