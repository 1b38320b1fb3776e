# Results and Grains are indexed and sliced by pattern number, counted from 1 as
# in the result file; each index gives the same type with copies of the rows.
import numpy as np
import pytest

import pelorin
from conftest import SOURCE

RESULT_FIELDS = ["pattern", "euler", "matrices", "quaternions", "used", "available", "fit", "solved"]
GRAIN_FIELDS = ["pattern", "grain", "euler", "matrices", "used", "available", "fit"]
SPOT_FIELDS = ["spot_pattern", "spot_vector", "spot_grain", "spot_hkl"]


@pytest.fixture(scope="module")
def results():
    vectors, counts = pelorin.read_patterns(SOURCE / "examples/cubic.pln")
    # Nine patterns and one of two vectors, which stays unsolved.
    r = pelorin.Indexer(threads=1).index([vectors[i, :counts[i]] for i in range(9)] + [vectors[0, :2]])
    assert list(r.pattern) == list(range(1, 11)) and r.solved.tolist() == [True] * 9 + [False]
    return r


@pytest.fixture(scope="module")
def grains():
    pln = SOURCE / "tests/data/laue/cubic_grains.pln"
    crystal, settings = pelorin.read_header(pln)
    g = pelorin.Indexer(crystal, settings, threads=2).index_grains(*pelorin.read_patterns(pln))
    # Pattern 5 holds random spots only: vectors but no grain.
    assert g.patterns == range(1, 6) and 5 not in g.pattern and 5 in g.spot_pattern
    return g


def assert_rows(part, whole, fields, rows):
    for f in fields:
        np.testing.assert_array_equal(getattr(part, f), getattr(whole, f)[rows], err_msg=f)


@pytest.mark.parametrize("index, rows", [
    (1, [0]), (4, [3]), (10, [9]), (np.int64(7), [6]),
    (slice(2, 5), [1, 2, 3]),
    (slice(None, 3), [0, 1]),
    (slice(8, None), [7, 8, 9]),
    (slice(None), list(range(10))),
    (slice(9, 100), [8, 9]),
    (slice(5, 5), []),
    (slice(3, 5, 1), [2, 3]),
])
def test_results_by_pattern_number(results, index, rows):
    part = results[index]
    assert type(part) is pelorin.Results and len(part) == len(rows)
    assert_rows(part, results, RESULT_FIELDS, rows)


def test_results_parts_keep_their_numbers_and_are_copies(results):
    part = results[4:8]
    assert list(part.pattern) == [4, 5, 6, 7] and part[6].pattern.tolist() == [6]
    with pytest.raises(IndexError, match=r"pattern 8 is not in these results \(their patterns run from 4 to 7\)"):
        part[8]
    before = results.euler.copy()
    part.euler[:] = 0
    np.testing.assert_array_equal(results.euler, before)
    # Iterating gives a Results per row.
    rows = list(results)
    assert len(rows) == len(results) and all(type(r) is pelorin.Results for r in rows)
    for k, one in enumerate(rows):
        assert_rows(one, results, RESULT_FIELDS, [k])
    empty = pelorin.Indexer(threads=1).index([])
    assert list(empty) == [] and len(empty[:]) == 0
    with pytest.raises(IndexError, match="they hold no pattern"):
        empty[1]
    # Read back from a file, the numbers are the file's.
    read = pelorin.read_results(SOURCE / "examples/expected/cubic_pln.res")
    assert read[3].pattern.tolist() == [3] and read[3].used[0] == read.used[2]


@pytest.mark.parametrize("index, rows", [
    (1, [0]), (3, [2]), (5, [4]),
    (slice(2, 4), [1, 2]),
    (slice(4, None), [3, 4]),
    (slice(None), [0, 1, 2, 3, 4]),
    (slice(None, 1), []),
    (slice(6, 9), []),
])
def test_grains_by_pattern_number(grains, index, rows):
    part = grains[index]
    numbers = [k + 1 for k in rows]
    assert type(part) is pelorin.Grains
    assert list(part.patterns) == numbers
    grain_rows = np.flatnonzero(np.isin(grains.pattern, numbers))
    spot_rows = np.flatnonzero(np.isin(grains.spot_pattern, numbers))
    assert len(part) == len(grain_rows)
    assert_rows(part, grains, GRAIN_FIELDS, grain_rows)
    assert_rows(part, grains, SPOT_FIELDS, spot_rows)


def test_grains_iterate_by_pattern(grains):
    each = list(grains)
    assert [list(g.patterns) for g in each] == [[k] for k in grains.patterns]
    assert len(each[4]) == 0 and len(each[4].spot_vector) > 0  # no grain, its vectors
    for f in GRAIN_FIELDS + SPOT_FIELDS:
        np.testing.assert_array_equal(np.concatenate([getattr(g, f) for g in each]),
                                      getattr(grains, f), err_msg=f)
    # A part keeps its numbers; an empty batch holds no pattern.
    part = grains[2:4]
    assert [list(g.patterns) for g in part] == [[2], [3]] and len(part[3]) == len(grains[3])
    with pytest.raises(IndexError, match=r"pattern 4 is not in these grains \(their patterns run from 2 to 3\)"):
        part[4]
    empty = pelorin.Indexer(threads=1).index_grains([])
    assert list(empty) == [] and empty.patterns == range(1, 1)
    with pytest.raises(IndexError, match="they hold no pattern"):
        empty[1]


@pytest.mark.parametrize("index, kind, match", [
    (0, IndexError, r"pattern 0: pattern numbers count from 1"),
    (-1, IndexError, r"pattern -1: .*a negative index does not count from the end"),
    (slice(-2, None), IndexError, r"pattern -2: "),
    (slice(0, 3), IndexError, r"pattern 0: "),
    (slice(None, -1), IndexError, r"pattern -1: "),
    (slice(1, 5, 2), ValueError, r"a slice of patterns takes no step \(got 2\)"),
    (slice(5, 1, -1), ValueError, r"takes no step"),
    (1.0, TypeError, r"index: expected a pattern number \(an int\) or a slice, got float"),
    (True, TypeError, r"got bool"),
    ("1", TypeError, r"got str"),
    ([1, 2], TypeError, r"got list"),
    (slice(1.5, 3), TypeError, r"index: expected an int, got float"),
])
def test_bad_indices(results, grains, index, kind, match):
    for table in (results, grains):
        with pytest.raises(kind, match=match):
            table[index]


def test_a_pattern_number_outside_the_batch(results, grains):
    with pytest.raises(IndexError, match=r"pattern 11 is not in these results \(their patterns run from 1 to 10\)"):
        results[11]
    with pytest.raises(IndexError, match=r"pattern 6 is not in these grains \(their patterns run from 1 to 5\)"):
        grains[6]
