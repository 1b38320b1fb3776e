# The module gives the numbers of the program's result files: the shipped
# examples and the regression inputs, for every strategy, after the file's rounding.
import os
import subprocess

import numpy as np
import pytest
from scipy.spatial.transform import Rotation

import pelorin
from conftest import SOURCE, file_lines, result_lines

EXAMPLES = sorted((SOURCE / "examples").glob("*.pln"))
REGRESSION = sorted((SOURCE / "tests/regression/inputs").glob("*.pln"))


def index_file(path, threads):
    crystal, settings = pelorin.read_header(path)
    vectors, counts = pelorin.read_patterns(path)
    return pelorin.Indexer(crystal, settings, threads=threads).index(vectors, counts)


@pytest.mark.parametrize("pln", EXAMPLES, ids=lambda p: p.name)
def test_examples_match_expected_result_files(pln):
    expected = SOURCE / "examples/expected" / (pln.stem + "_pln.res")
    results = index_file(pln, threads=2)
    assert result_lines(results) == file_lines(expected)
    # Reading the result file back gives the same arrays after rounding.
    read = pelorin.read_results(expected)
    assert (read.used == results.used).all() and (read.available == results.available).all()
    assert abs(read.euler - results.euler.round(2)).max() < 0.006


def recorded_strategies(pln):
    """The strategies the guard records for an input: all four, or those its
    "# strategies:" line names (large crystals run one)."""
    for line in pln.read_text().splitlines():
        if line.startswith("# strategies:"):
            return [int(k) for k in line.split(":")[1].split()]
    return [1, 2, 3, 4]


CASES = [(pln, k) for pln in REGRESSION for k in recorded_strategies(pln)]


@pytest.mark.parametrize("pln, strategy", CASES, ids=[f"{p.stem}-s{k}" for p, k in CASES])
def test_regression_inputs_match_recorded_result_files(pln, strategy, tmp_path):
    # The recorded files come from the input with the strategy section put first.
    case = tmp_path / f"{pln.stem}_s{strategy}.pln"
    case.write_bytes(b"_IndexingStrategy\n%d\n" % strategy + pln.read_bytes())
    results = index_file(case, threads=2)
    expected = SOURCE / "tests/regression/expected" / f"{pln.stem}_s{strategy}_pln.res"
    assert result_lines(results) == file_lines(expected)
    # Read back, the file agrees on the unsolved patterns too (NaN, not -1 and 999.999).
    read = pelorin.read_results(expected)
    assert (read.solved == results.solved).all()
    assert (np.isnan(read.fit) == np.isnan(results.fit)).all()
    assert (np.isnan(read.euler) == np.isnan(results.euler)).all()


def test_the_suite_found_its_inputs():
    # An empty glob would pass the tables above without checking anything.
    assert len(EXAMPLES) >= 2 and len(REGRESSION) >= 5


@pytest.mark.parametrize("name, p1, p2", [("cubic_tight", 0.5, 1.0), ("orthorhombic", 1.5, 2.5)])
@pytest.mark.parametrize("strategy", [1, 3])
def test_settings_given_as_values_index_like_the_header(name, p1, p2, strategy):
    # complete_pair_matching=False: the numbers of a header without the keyword.
    pln = SOURCE / "tests/regression/inputs" / f"{name}.pln"
    crystal, _ = pelorin.read_header(pln)
    vectors, counts = pelorin.read_patterns(pln)
    settings = pelorin.Settings(strategy=strategy, p1=p1, p2=p2, complete_pair_matching=False)
    results = pelorin.Indexer(crystal, settings, threads=1).index(vectors, counts)
    expected = SOURCE / "tests/regression/expected" / f"{name}_s{strategy}_pln.res"
    assert result_lines(results) == file_lines(expected)


@pytest.mark.parametrize("strategy", [1, 2, 3, 4])
def test_settings_built_by_hand_match_pairs_completely_as_the_header_says(strategy):
    pln = SOURCE / "tests/regression/inputs" / "orthorhombic.pln"
    crystal, settings = pelorin.read_header(pln)
    assert not settings.complete_pair_matching  # a header without the keyword
    vectors, counts = pelorin.read_patterns(pln)
    by_hand = pelorin.Settings(strategy=strategy, p1=settings.p1, p2=settings.p2)
    results = pelorin.Indexer(crystal, by_hand, threads=1).index(vectors, counts)
    expected = SOURCE / "tests/regression/expected" / f"orthorhombic_complete_s{strategy}_pln.res"
    assert result_lines(results) == file_lines(expected)


# A monoclinic crystal like baddeleyite (a 5.15, b 5.21, c 5.31, beta 99.2 degrees),
# whose rotations (1 and 2 about b) do not turn a direction onto its opposite: plain
# pair matching answers a pattern of few vectors differently when the vectors come
# in another order or with other signs.
BETA = np.radians(99.2)
LOW_SYMMETRY = np.array([[5.15, 0, 0], [0, 5.21, 0], [5.31 * np.cos(BETA), 0, 5.31 * np.sin(BETA)]])
LOW_FAMILIES = [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0], [0, 1, 1], [1, 0, 1], [-1, 0, 1],
                [1, 1, 1], [-1, 1, 1], [0, 2, 1], [1, 2, 0], [1, 0, 2]]


def low_symmetry_run(tmp_path):
    """A .pln of 60 patterns of 5 vectors (distinct family members, random signs,
    0.1 degree of noise) with _CompletePairMatching 1 and the default strategy,
    the truth g of each pattern, and the crystal as its header gives it."""
    rng = np.random.default_rng(3)
    truth = Rotation.random(60, random_state=rng).as_matrix()
    normals = np.array(LOW_FAMILIES, float) @ np.linalg.inv(LOW_SYMMETRY).T
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    two_fold = np.diag([-1.0, 1.0, -1.0])  # 180 degrees about b
    lines = ["_CompletePairMatching", "1", "_LatticeBasis"]
    lines += ["%.6f %.6f %.6f" % tuple(v) for v in LOW_SYMMETRY]
    lines += ["_NumberOfFamiliesOfReflectingPlanes", str(len(LOW_FAMILIES)),
              "_FamiliesOfReflectingPlanes"] + ["%d %d %d" % tuple(f) for f in LOW_FAMILIES]
    lines += ["_NumberOfSymmetryOperations", "2", "_SymmetryOperations", "0 0 1 0", "0 1 0 180",
              "_PatternData"]
    for k, g in enumerate(truth):
        members = normals[rng.choice(len(normals), 5, replace=False)]
        members = np.where(rng.random((5, 1)) < 0.5, members, members @ two_fold)
        vectors = members * rng.choice([-1, 1], size=(5, 1)) @ g + rng.normal(scale=0.002, size=(5, 3))
        lines += [f"Pattern {k + 1}", "5"] + ["%.6f %.6f %.6f" % tuple(v) for v in vectors]
    pln = tmp_path / "monoclinic.pln"
    pln.write_text("\n".join(lines) + "\n")
    crystal, settings = pelorin.read_header(pln)
    assert settings.complete_pair_matching and settings.strategy == 2
    return pln, truth, crystal


def test_hand_built_defaults_answer_a_low_symmetry_crystal_whatever_the_order_and_signs(tmp_path):
    pln, truth, crystal = low_symmetry_run(tmp_path)
    vectors, counts = pelorin.read_patterns(pln)
    by_hand = pelorin.Indexer(crystal, pelorin.Settings(), threads=2)
    found = by_hand.index(vectors, counts)
    # The program on the header with _CompletePairMatching 1: the same numbers,
    # and an indexer without settings takes the same defaults.
    program = os.environ.get("PELORIN_PROGRAM")
    if program:
        run = subprocess.run([program, str(pln)], stdin=subprocess.DEVNULL, capture_output=True,
                             cwd=tmp_path, timeout=300)
        assert run.returncode == 0, run.stdout
        assert result_lines(found) == file_lines(tmp_path / "monoclinic_pln.res")
    assert result_lines(pelorin.Indexer(crystal, threads=1).index(vectors, counts)) == result_lines(found)
    assert found.solved.all() and (found.used == 5).all()
    assert (pelorin.misorientation(found.matrices, truth, crystal) < 1).all()

    # Other orders and signs of the same vectors: the same answer with the
    # defaults; plain pair matching answers some patterns otherwise.
    plain = pelorin.Indexer(crystal, pelorin.Settings(complete_pair_matching=False), threads=2)
    before = plain.index(vectors, counts)
    rng = np.random.default_rng(4)
    changed = 0
    for _ in range(3):
        shuffled = [v[rng.permutation(5)] * rng.choice([-1, 1], size=(5, 1)) for v in vectors]
        again = by_hand.index(shuffled)
        np.testing.assert_array_equal(again.used, found.used)
        assert pelorin.misorientation(again.matrices, found.matrices, crystal).max() < 0.1
        other = plain.index(shuffled)
        changed += np.sum((other.used != before.used) |
                          (pelorin.misorientation(other.matrices, before.matrices, crystal) > 1))
    assert changed > 0
