"""examples/plate.py, the README's worked example, runs as the README shows."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES, SOURCE_DIR


def test_the_plate_example_prints_writes_and_plots(tmp_path):
    pytest.importorskip("matplotlib")
    script = os.path.join(SOURCE_DIR, "examples", "plate.py")
    done = subprocess.run([sys.executable, script, EXAMPLES, str(tmp_path)], capture_output=True,
                          text=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("3730.ab1         abi   1165 calls  kept [14:1090]  QV20+ 1089")
    assert lines[-2:] == ["wrote 4 trimmed reads to plate.fastq",
                          "plotted calls 100 to 159 of 226032_C-ME-18_pCAGseqF to read.png"]
    fastq = (tmp_path / "plate.fastq").read_text().split("\n")
    assert len(fastq) == 4 * 4 + 1 and len(fastq[1]) == 1076
    assert (tmp_path / "read.png").read_bytes()[:4] == b"\x89PNG"
