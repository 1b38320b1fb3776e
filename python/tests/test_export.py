# pelorin.read_export reads the CSV of pelorin-export back: the labels as written,
# the numbers as arrays, NaN for unsolved patterns.
import os
import subprocess

import numpy as np
import pytest

import pelorin
from conftest import SOURCE, result_lines

PATTERN = "3\n0.577350 0.577350 0.577350\n0 0 1\n0.707107 0.707107 0\n"


@pytest.fixture
def tool():
    """The pelorin-export program."""
    path = os.environ.get("PELORIN_EXPORT")
    if not path:
        pytest.skip("PELORIN_EXPORT (the pelorin-export program) is not given")
    return path


def write_result(tmp_path, pln):
    """The result file of pln beside it as the program writes it (the module
    gives its lines), and its Results."""
    crystal, settings = pelorin.read_header(pln)
    r = pelorin.Indexer(crystal, settings, threads=1).index(*pelorin.read_patterns(pln))
    header = (SOURCE / "examples/expected/cubic_pln.res").read_text().splitlines()[:8]
    header[3] = f" Pelorin : Solutions for {pln.name}"
    (tmp_path / f"{pln.stem}_pln.res").write_text("\n".join(header + result_lines(r)) + "\n")
    return r


def test_read_export_gives_the_csv_as_arrays(tmp_path, tool):
    labels = ['grain "A", spot 1', "two vectors", '"A" spot 1', "x=1;y=2"]
    pln = tmp_path / "labels.pln"
    pln.write_text("_PatternData\n" + f"{labels[0]}\n{PATTERN}{labels[1]}\n2\n1 0 0\n0 1 0\n"
                   + f"{labels[2]}\n{PATTERN}{labels[3]}\n{PATTERN}")
    r = write_result(tmp_path, pln)
    run = subprocess.run([tool, str(pln)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr

    t = pelorin.read_export(tmp_path / "labels.csv")
    assert len(t) == 4 and t.label == labels and t.grain is None
    assert t.x is None and t.y is None  # "two vectors" holds no map position
    assert t.comments[0].startswith("# pelorin-export ")
    np.testing.assert_array_equal(t.pattern, [1, 2, 3, 4])
    np.testing.assert_array_equal(t.solved, r.solved)
    assert t.solved.tolist() == [True, False, True, True]
    np.testing.assert_array_equal(t.used, r.used)
    np.testing.assert_array_equal(t.available, r.available)
    solved = t.solved
    # The CSV holds the result file's rounded angles and fits.
    np.testing.assert_allclose(t.euler[solved], r.euler[solved], atol=0.005 + 1e-9)
    np.testing.assert_allclose(t.fit[solved], r.fit[solved], atol=0.0005 + 1e-9)
    agree = np.abs(np.sum(t.quaternions[solved] * r.quaternions[solved], axis=1))
    assert (agree > 1 - 1e-6).all(), agree
    assert np.isnan(t.euler[~solved]).all() and np.isnan(t.quaternions[~solved]).all()
    assert np.isnan(t.fit[~solved]).all()

    with pytest.raises(ValueError, match="not a CSV of pelorin-export"):
        pelorin.read_export(pln)


def test_read_export_gives_the_map_positions_of_the_labels(tmp_path, tool):
    # A 2 x 2 grid of step 1.5 written in the ways the export reads numbers.
    labels = ["x=0 y=0", "0x1.8p0;0", "nan X:0 Y:1.5e0", "pos .15E1,+1.5 (r2c2)"]
    pln = tmp_path / "map.pln"
    pln.write_text("_PatternData\n" + "".join(f"{label}\n{PATTERN}" for label in labels))
    write_result(tmp_path, pln)
    for args in ([], ["--format", "ang", "--phase-name", "Cubic", "--xy-from-label"]):
        run = subprocess.run([tool, str(pln)] + args, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr

    t = pelorin.read_export(tmp_path / "map.csv")
    assert t.x.dtype == np.float64 and t.x.tolist() == [0, 1.5, 0, 1.5]
    assert t.y.tolist() == [0, 0, 1.5, 1.5]
    # The positions the export gives the patterns in the .ang (rows in grid order).
    rows = [line.split() for line in (tmp_path / "map.ang").read_text().splitlines()
            if not line.startswith("#")]
    np.testing.assert_array_equal([float(r[3]) for r in rows], t.x)
    np.testing.assert_array_equal([float(r[4]) for r in rows], t.y)


def test_read_export_reads_the_laue_csv(tmp_path, tool):
    laue = SOURCE / "tests/data/laue"
    (tmp_path / "cubic_grains.pln").write_bytes((laue / "cubic_grains.pln").read_bytes())
    expected = (laue / "cubic_grains_expected_pln.res").read_text()
    (tmp_path / "cubic_grains_pln.res").write_text(expected)
    run = subprocess.run([tool, str(tmp_path / "cubic_grains.pln")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr

    t = pelorin.read_export(tmp_path / "cubic_grains.csv")
    lines = [line.split() for line in expected.splitlines()[8:]]
    assert len(t) == len(lines) == 13
    np.testing.assert_array_equal(t.pattern, [int(l[0]) for l in lines])
    np.testing.assert_array_equal(t.grain, [int(l[1]) if len(l) == 8 else 0 for l in lines])
    np.testing.assert_array_equal(t.used, [int(l[-3]) for l in lines])
    assert t.solved.tolist() == [len(l) == 8 for l in lines]
    assert t.label[0] == "Pattern 1"
