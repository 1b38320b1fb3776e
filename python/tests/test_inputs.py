# Crystals and settings from headers and from arrays; bad input raises a clear
# error naming the argument and the pattern, never a crash or half a result.
import numpy as np
import pytest

import pelorin
from conftest import SOURCE

HEXAGONAL = SOURCE / "tests/regression/inputs/hexagonal.pln"


def test_crystal_from_arrays_indexes_like_its_header():
    crystal, settings = pelorin.read_header(HEXAGONAL)
    s = np.sqrt(3) / 2
    symmetry = [[0, 0, 1, a] for a in (0, 60, 120, 180, 240, 300)] + [
        [1, 0, 0, 180], [0.5, 0.8660254, 0, 180], [-0.5, 0.8660254, 0, 180],
        [0, 1, 0, 180], [0.8660254, 0.5, 0, 180], [-0.8660254, 0.5, 0, 180]]
    arrays = pelorin.Crystal(basis=crystal.basis, families=crystal.families, symmetry=symmetry)
    assert np.array_equal(arrays.symmetry, crystal.symmetry)
    assert np.array_equal(arrays.families, crystal.families)
    assert crystal.basis.shape == (4, 3) and abs(crystal.basis[1, 1] - s) < 1e-7
    vectors, counts = pelorin.read_patterns(HEXAGONAL)
    a = pelorin.Indexer(crystal, settings, threads=1).index(vectors, counts)
    b = pelorin.Indexer(arrays, settings, threads=1).index(vectors, counts)
    assert np.array_equal(a.euler, b.euler, equal_nan=True) and np.array_equal(a.used, b.used)


def test_header_from_a_string_and_settings_from_values():
    crystal, settings = pelorin.parse_header("_IndexingStrategy\n3\n_ParametersOfStrategy\n1.5 2.5\n")
    assert (settings.strategy, round(settings.p1, 5), round(settings.p2, 5)) == (3, 1.5, 2.5)
    assert settings.number_of_patterns is None
    assert crystal.symmetry.shape == (24, 3, 3)
    assert not settings.complete_pair_matching  # the header says nothing of it
    assert repr(pelorin.Settings(strategy=3, p1=1.5, p2=2.5, complete_pair_matching=False)) == repr(settings)
    # Defaults are the program's defaults; each value can be given alone.
    default = pelorin.Settings()
    assert (default.strategy, default.p1, default.p2) == (2, pytest.approx(1), pytest.approx(2))
    assert pelorin.Settings(strategy=4).strategy == 4
    alone = pelorin.Settings(strategy=1, p2=3)
    assert (alone.strategy, alone.p1, round(alone.p2, 5)) == (1, default.p1, 3)
    # Complete pair matching: on when built by hand, as the header says otherwise.
    assert default.complete_pair_matching and "complete_pair_matching=True" in repr(default)
    assert not pelorin.Settings(complete_pair_matching=False).complete_pair_matching
    _, complete = pelorin.parse_header("_CompletePairMatching\n1\n")
    assert complete.complete_pair_matching and "complete_pair_matching=True" in repr(complete)
    alone = pelorin.Settings(p1=1.5)
    assert (round(alone.p1, 5), alone.p2) == (1.5, pytest.approx(2))


def test_float64_patterns_are_rounded_to_single_precision_first(rng):
    vectors = [rng.normal(size=(8, 3)) for _ in range(20)]
    indexer = pelorin.Indexer(threads=1)
    a = indexer.index(vectors)
    b = indexer.index([v.astype(np.float32) for v in vectors])
    assert np.array_equal(a.euler, b.euler, equal_nan=True)
    # Lists and a padded array with counts are the same input.
    padded = np.zeros((20, 10, 3), np.float32)
    for i, v in enumerate(vectors):
        padded[i, :8] = v
    padded[:, 8:] = np.nan  # padding is never read
    c = indexer.index(padded, np.full(20, 8))
    assert np.array_equal(a.euler, c.euler, equal_nan=True) and np.array_equal(a.fit, c.fit, equal_nan=True)


def test_null_vectors_are_dropped_and_short_patterns_unsolved():
    vectors, counts = pelorin.read_patterns(SOURCE / "examples/cubic.pln")
    first = vectors[0, :counts[0]]
    indexer = pelorin.Indexer(threads=1)
    with_null = np.vstack([first[:2], [[0, 0, 0]], [[1e-9, 0, 0]], first[2:]])
    r = indexer.index([first, with_null, first[:2], np.empty((0, 3)), []])
    assert list(r.available) == [len(first), len(first), 2, 0, 0]
    assert np.array_equal(r.euler[0], r.euler[1])
    assert list(r.solved) == [True, True, False, False, False]
    assert np.isnan(r.euler[2:]).all() and np.isnan(r.matrices[2:]).all() and (r.used[2:] == 0).all()
    assert len(indexer.index([])) == 0
    assert len(indexer.index(np.zeros((0, 0, 3), np.float32), [])) == 0


def test_vectors_are_read_as_written_in_the_file(tmp_path):
    pln = tmp_path / "two.pln"
    pln.write_text("_NumberOfPatterns\n2\n_PatternData\nP1\n3\n0 0 2\n3 4 0\n, 5, 0\nP2\n-1\n"
                   "P3\n3\n1 0 0\n0 1 0\n0 0 1\n")
    vectors, counts = pelorin.read_patterns(pln)
    assert list(counts) == [3, 0]  # _NumberOfPatterns; a negative count has no vectors
    assert vectors.dtype == np.float32 and vectors.shape == (2, 3, 3)
    assert vectors[0].tolist() == [[0, 0, 2], [3, 4, 0], [3, 5, 0]]  # empty value repeats


TINY = np.eye(3)


def test_a_pattern_of_32_vectors_is_taken(rng):
    # The program takes up to 32 vectors a pattern; 33 are refused below.
    v = rng.normal(size=(32, 3))
    padded = np.zeros((2, 40, 3))
    padded[:, :32] = v
    indexer = pelorin.Indexer(threads=1)
    for r in (indexer.index([v]), indexer.index(padded[:, :32]), indexer.index(padded, [32, 3])):
        assert r.available[0] == 32


@pytest.mark.parametrize("kind, call, match", [
    (ValueError, lambda ix: ix.index([TINY, np.zeros((3, 2))]), r"patterns\[1\]: expected shape \(V, 3\), got \(3, 2\)"),
    (TypeError, lambda ix: ix.index([TINY, np.eye(3, dtype=int)]), r"patterns\[1\]: dtype int64"),
    (ValueError, lambda ix: ix.index([TINY, [[0, 0, 1], [np.nan, 0, 1], [1, 0, 0]]]), r"patterns\[1\]\[1\] = \(nan, 0.0, 1.0\) is not finite"),
    (ValueError, lambda ix: ix.index([TINY, [[0, 0, np.inf], [0, 1, 0], [1, 0, 0]]]), r"patterns\[1\]\[0\].*not finite"),
    (ValueError, lambda ix: ix.index([[[1e300, 0, 0], [0, 1, 0], [1, 0, 0]]]), r"patterns\[0\]\[0\].*not finite in single precision"),
    (ValueError, lambda ix: ix.index([TINY, np.ones((33, 3))]), r"patterns\[1\] holds 33 vectors; a pattern holds at most 32"),
    (ValueError, lambda ix: ix.index(np.ones((2, 33, 3))), r"at most 32"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 3)), [3, 5]), r"counts\[1\] = 5 is out of range: 0 to 4"),
    (ValueError, lambda ix: ix.index(np.ones((2, 40, 3)), [3, 33]), r"counts\[1\] = 33 is out of range: 0 to 32"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 3)), [3, -1]), r"counts\[1\] = -1 is out of range"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 3)), [3, 3, 3]), r"counts: expected shape \(2,\)"),
    (TypeError, lambda ix: ix.index(np.ones((2, 4, 3)), [3.0, 3.0]), r"counts: dtype float64; expected integers"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 3)), np.array([3, 2**64 - 1], np.uint64)), r"counts: a value exceeds"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 2))), r"patterns: expected a list of \(V, 3\) arrays or a padded"),
    (ValueError, lambda ix: ix.index(np.ones((2, 4, 3), np.float32)[:, :, :2]), r"got shape \(2, 4, 2\)"),
    (TypeError, lambda ix: ix.index([TINY], [3]), r"counts: given only with a padded"),
    (TypeError, lambda ix: ix.index("abc"), r"patterns: expected a list"),
    (TypeError, lambda ix: ix.index([TINY, None]), r"patterns\[1\]: expected an array, got NoneType"),
    (TypeError, lambda ix: ix.index([[[1, 2, 3], [4, 5]]]), r"patterns\[0\]: (cannot be read|not a regular)"),
    (ValueError, lambda ix: ix.index([TINY], threads=0), r"threads: 0 is out of range"),
    (TypeError, lambda ix: ix.index([TINY], threads=1.5), r"threads: expected an int"),
])
def test_bad_patterns_raise_naming_argument_and_pattern(kind, call, match):
    indexer = pelorin.Indexer(threads=1)
    with pytest.raises(kind, match=match):
        call(indexer)
    # The indexer is still good afterwards.
    assert indexer.index([TINY]).available[0] == 3


@pytest.mark.parametrize("kwargs, match", [
    (dict(basis=np.eye(3)[:2]), r"basis: Vectors of the crystal basis are coplanar\."),
    (dict(basis=[[1, 0, 0], [0, 1, 0], [1, 1, 0]]), r"basis: Vectors of the crystal basis are coplanar\."),
    (dict(basis=np.ones((7, 3))), r"basis: _NumberOfBasisVectors cannot exceed 6 \(got 7\)"),
    (dict(basis=[[1, 0, 0], [0, np.nan, 0], [0, 0, 1]]), r"basis\[1\] is not finite"),
    (dict(basis=np.eye(3, dtype=np.float16)), r"basis: dtype float16"),
    (dict(families=[[1, 1, 1], [0, 0, 0]]), r"families: One of the reflections has Miller indices \(0 0 0\)\."),
    (dict(families=np.zeros((0, 3), int)), r"families: _NumberOfFamiliesOfReflectingPlanes cannot be smaller than 1"),
    (dict(families=np.ones((129, 3), int)), r"families: 129 families; at most 128"),
    (dict(families=[[1, 1, 1, 0]]), r"families: expected shape \(F, 3\)"),
    (dict(families=[[1.0, 1.0, 1.0]]), r"families: dtype float64; expected integers"),
    (dict(families=[[2**40, 0, 1]]), r"families\[0, 0\] is out of the 32-bit integer range"),
    (dict(symmetry=np.zeros((0, 4))), r"symmetry: _NumberOfSymmetryOperations must be in the range \[1,60\] \(got 0\)"),
    (dict(symmetry=np.zeros((61, 4))), r"\(got 61\)"),
    (dict(symmetry=[[0, 0, 1]]), r"symmetry: expected shape \(S, 4\)"),
    (dict(symmetry=[[0, 0, 1, np.inf]]), r"symmetry\[0\] is not finite"),
])
def test_bad_crystal_arrays(kwargs, match):
    with pytest.raises((ValueError, TypeError), match=match):
        pelorin.Crystal(**kwargs)


GRAIN_SEARCH = r"_GrainSearch: vectors \[3,32\], tolerance"


@pytest.mark.parametrize("kind, kwargs, match", [
    (ValueError, dict(strategy=5), r"strategy: _IndexingStrategy must be 1, 2, 3 or 4 \(got 5\)"),
    (ValueError, dict(strategy=0), r"strategy: _IndexingStrategy must be 1, 2, 3 or 4"),
    (TypeError, dict(strategy=2.0), r"strategy: expected an int, got float"),
    (TypeError, dict(strategy=True), r"strategy: expected an int, got bool"),
    (ValueError, dict(p1=0.09), r"p1: Parameter p_1 must be in the range \[0.1,10.0\]deg \(got 0.09\)"),
    (ValueError, dict(p1=float("nan")), r"p1: Parameter p_1.*\(got nan\)"),
    (ValueError, dict(p2=10.5), r"p2: Parameter p_2 must be in the range"),
    (ValueError, dict(p1=20, p2=20), r"p1: "),
    (ValueError, dict(p2=10**400), r"p2: 1000.* is not a real number"),
    (TypeError, dict(p1="2"), r"p1: expected a number, got str"),
    (TypeError, dict(p1=True), r"p1: expected a number, got bool"),
    (ValueError, dict(complete_pair_matching=2), r"complete_pair_matching: _CompletePairMatching must be 0 or 1 \(got 2\)"),
    (ValueError, dict(complete_pair_matching=-1), r"complete_pair_matching: _CompletePairMatching"),
    (TypeError, dict(complete_pair_matching=1.0), r"complete_pair_matching: expected True or False, got float"),
    (TypeError, dict(complete_pair_matching="yes"), r"complete_pair_matching: expected True or False, got str"),
    (TypeError, dict(complete_pair_matching=None), r"complete_pair_matching: expected True or False, got NoneType"),
    (ValueError, dict(grains_per_pattern=0), r"grains_per_pattern: _GrainsPerPattern must be in the range \[1,16\] \(got 0\)"),
    (ValueError, dict(grains_per_pattern=17), r"grains_per_pattern: _GrainsPerPattern"),
    (TypeError, dict(grains_per_pattern=2.0), r"grains_per_pattern: expected an int, got float"),
    (ValueError, dict(maximum_vectors=32), r"maximum_vectors: _MaximumVectorsPerPattern must be in the range \[33,1024\]"),
    (ValueError, dict(maximum_vectors=1025), r"maximum_vectors: _MaximumVectorsPerPattern"),
    (ValueError, dict(maximum_vectors=2**70), r"maximum_vectors: .*\(got 1180591620717411303424\)"),
    (ValueError, dict(indexed_vectors=2), r"indexed_vectors: " + GRAIN_SEARCH),
    (ValueError, dict(indexed_vectors=33), r"indexed_vectors: " + GRAIN_SEARCH),
    (TypeError, dict(indexed_vectors=16.0), r"indexed_vectors: expected an int, got float"),
    (ValueError, dict(grain_tolerance=0.009), r"grain_tolerance: " + GRAIN_SEARCH),
    (ValueError, dict(grain_tolerance=2.1), r"grain_tolerance: .*\(got 2.1\)"),
    (ValueError, dict(grain_tolerance=float("nan")), r"grain_tolerance: .*\(got nan\)"),
    (TypeError, dict(grain_tolerance=True), r"grain_tolerance: expected a number, got bool"),
    (ValueError, dict(maximum_index=0), r"maximum_index: " + GRAIN_SEARCH),
    (ValueError, dict(maximum_index=21), r"maximum_index: " + GRAIN_SEARCH),
    (TypeError, dict(maximum_index=7.0), r"maximum_index: expected an int, got float"),
    (TypeError, dict(maximum_index=np.bool_(True)), r"maximum_index: expected an int, got bool"),
    (ValueError, dict(significance=0.2), r"significance: " + GRAIN_SEARCH),
    (ValueError, dict(significance=1e-31), r"significance: .*\(got 1e-31\)"),
    (ValueError, dict(significance=float("inf")), r"significance: "),
    (TypeError, dict(significance="1e-9"), r"significance: expected a number, got str"),
    (ValueError, dict(minimum_vectors=2), r"minimum_vectors: " + GRAIN_SEARCH),
    (ValueError, dict(minimum_vectors=1025), r"minimum_vectors: " + GRAIN_SEARCH),
])
def test_bad_settings(kind, kwargs, match):
    with pytest.raises(kind, match=match):
        pelorin.Settings(**kwargs)


def test_bounds_of_the_settings_are_accepted():
    # 0.1 and 10.0 pass, compared in single precision as in the header.
    s = pelorin.Settings(p1=0.1, p2=10.0)
    assert round(s.p1, 4) == 0.1 and round(s.p2, 4) == 10.0
    low = pelorin.Settings(grains_per_pattern=1, indexed_vectors=3, grain_tolerance=0.01,
                           maximum_index=1, significance=1e-30, minimum_vectors=3,
                           maximum_vectors=33)
    high = pelorin.Settings(grains_per_pattern=np.int64(16), indexed_vectors=32, grain_tolerance=2,
                            maximum_index=20, significance=0.1, minimum_vectors=1024,
                            maximum_vectors=1024)
    assert (low.grains_per_pattern, low.maximum_vectors, high.grains_per_pattern) == (1, 33, 16)
    assert low.grain_search == pytest.approx((3, 0.01, 1, 1e-30, 3))
    assert high.grain_search == pytest.approx((32, 2, 20, 0.1, 1024))
    # The header's 0 and 1, and numpy's bools, for complete pair matching.
    for value, on in ((0, False), (1, True), (np.bool_(False), False), (np.True_, True)):
        assert pelorin.Settings(complete_pair_matching=value).complete_pair_matching is on


def test_settings_values_are_stored_as_the_header_stores_them():
    # The header reads the five grain search values as single-precision reals.
    header = ("_IndexingStrategy\n4\n_ParametersOfStrategy\n0.3 0.7\n_CompletePairMatching\n1\n"
              "_GrainsPerPattern\n3\n_GrainSearch\n12 0.07 5 1e-12 6\n"
              "_MaximumVectorsPerPattern\n200\n")
    _, from_header = pelorin.parse_header(header)
    by_hand = pelorin.Settings(strategy=4, p1=0.3, p2=0.7, grains_per_pattern=3, indexed_vectors=12,
                               grain_tolerance=0.07, maximum_index=5, significance=1e-12,
                               minimum_vectors=6, maximum_vectors=200)
    fields = ["strategy", "p1", "p2", "complete_pair_matching", "laue_mode", "grains_per_pattern",
              "indexed_vectors", "grain_tolerance", "maximum_index", "significance",
              "minimum_vectors", "maximum_vectors", "grain_search"]
    assert [getattr(by_hand, f) for f in fields] == [getattr(from_header, f) for f in fields]
    assert by_hand.significance != 1e-12  # rounded to single precision, as the header reads it
    # The repr shows every value, as a call that builds the same settings.
    text = repr(by_hand)
    assert text == repr(from_header)
    for f in fields[:-1]:
        if f != "laue_mode":
            assert f + "=" in text, f
    again = eval(text, {"Settings": pelorin.Settings})
    assert [getattr(again, f) for f in fields] == [getattr(by_hand, f) for f in fields]
    # Any Laue value turns Laue mode on, as the header's keywords do.
    assert not pelorin.Settings().laue_mode and pelorin.Settings(maximum_index=3).laue_mode
    assert pelorin.Settings(grains_per_pattern=1).laue_mode


@pytest.mark.parametrize("text, match", [
    ("_IndexingStrategy\n5\n", r"header: _IndexingStrategy must be 1, 2, 3 or 4"),
    ("_ParametersOfStrategy\n0.05 2\n", r"header: Parameter p_1 must be in the range"),
    ("_Unknown\n", r"header: Error reading <string>\."),
    ("_NumberOfBasisVectors\n2\n", r"header: Vectors of the crystal basis are coplanar\."),
    ("_NumberOfSymmetryOperations\n61\n", r"header: _NumberOfSymmetryOperations must be in the range"),
    ("_LatticeBasis\n1 0 0\nx\n", r"header: Error reading _LatticeBasis"),
])
def test_bad_headers(text, match):
    with pytest.raises(ValueError, match=match):
        pelorin.parse_header(text)


def test_bad_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        pelorin.read_header(tmp_path / "missing.pln")
    with pytest.raises(IsADirectoryError):
        pelorin.read_patterns(tmp_path)
    big = tmp_path / "big.pln"
    big.write_text("_PatternData\nP1\n3\n1 0 0\n0 1 0\n0 0 1\nP2\n33\n")
    with pytest.raises(ValueError, match=r"big.pln: pattern 2: Number of scattering vectors cannot exceed 32"):
        pelorin.read_patterns(big)
    short = tmp_path / "short.pln"
    short.write_text("_PatternData\nP1\n3\n1 0 0\n0 1 0\n")
    with pytest.raises(ValueError, match=r"short.pln: pattern 1: Error reading _PatternData"):
        pelorin.read_patterns(short)
    bad = tmp_path / "bad_pln.res"
    bad.write_text("\n" * 8 + "         1      1.00    2.00    3.00     3   3   0.100\n garbage\n")
    with pytest.raises(ValueError, match=r"bad_pln.res: line 10 is not a result line"):
        pelorin.read_results(bad)
    with pytest.raises(TypeError, match="path"):
        pelorin.read_results(3)
