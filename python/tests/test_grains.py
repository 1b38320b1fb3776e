# Indexer.index_grains gives the program's Laue mode files: a line per grain (the
# unsolved line for a pattern without one) and each vector's grain and reflection.
import numpy as np
import pytest

import pelorin
from conftest import SOURCE

LAUE = SOURCE / "tests/data/laue"


def laue_lines(grains, counts):
    """The pattern lines of a Laue mode result file, from Grains."""
    lines = []
    for p in range(1, len(counts) + 1):
        rows = np.flatnonzero(grains.pattern == p)
        if len(rows) == 0:
            lines.append(" %10d   %8.2f%8.2f%8.2f  %4d %3d%8.3f"
                         % (p, -1, -1, -1, 0, counts[p - 1], 999.999))
        for g in rows:
            lines.append(" %10d%6d   %8.2f%8.2f%8.2f  %4d %4d%9.4f"
                         % (p, grains.grain[g], *grains.euler[g], grains.used[g],
                            grains.available[g], grains.fit[g]))
    return lines


def test_index_grains_gives_the_programs_result_and_spot_files():
    pln = LAUE / "cubic_grains.pln"
    crystal, settings = pelorin.read_header(pln)
    assert settings.laue_mode and settings.grains_per_pattern == 4
    vectors, counts = pelorin.read_patterns(pln)
    assert vectors.shape == (5, 250, 3)
    indexer = pelorin.Indexer(crystal, settings, threads=2)
    grains = indexer.index_grains(vectors, counts)
    expected = (LAUE / "cubic_grains_expected_pln.res").read_text().splitlines()[8:]
    assert laue_lines(grains, counts) == expected

    spots = [" ".join(map(str, (p, v, g, *hkl))) for p, v, g, hkl in
             zip(grains.spot_pattern, grains.spot_vector, grains.spot_grain, grains.spot_hkl)]
    assert spots == (LAUE / "cubic_grains_expected_pln.spots").read_text().splitlines()[2:]
    # The orientations in double precision: the grain file's numbers, and matrices of them.
    rows = [line.split() for line in
            (LAUE / "cubic_grains_expected_pln.grains").read_text().splitlines()[2:]]
    assert [(int(r[0]), int(r[1])) for r in rows] == list(zip(grains.pattern, grains.grain))
    assert np.array_equal(grains.quaternions, np.array([[float(x) for x in r[2:]] for r in rows]))
    w, x, y, z = grains.quaternions.T
    assert np.allclose(grains.matrices[:, 0, 1], 2 * (x * y + w * z), atol=1e-15)
    assert np.allclose(np.einsum("gij,gkj->gik", grains.matrices, grains.matrices), np.eye(3),
                       atol=1e-14)

    # A list of patterns and one thread give the same arrays.
    single = indexer.index_grains([vectors[i, :counts[i]] for i in range(5)], threads=1)
    for name in ("pattern", "grain", "euler", "matrices", "quaternions", "used", "fit",
                 "spot_grain", "spot_hkl"):
        assert np.array_equal(getattr(single, name), getattr(grains, name)), name
    # index keeps refusing Laue mode's long patterns.
    with pytest.raises(ValueError, match="0 to 32"):
        indexer.index(vectors, counts)


def test_laue_values_given_by_hand_search_as_the_header_says():
    pln = LAUE / "cubic_grains.pln"
    crystal, header = pelorin.read_header(pln)
    vectors, counts = pelorin.read_patterns(pln)
    by_hand = pelorin.Settings(p1=0.1, p2=0.2, complete_pair_matching=False, grains_per_pattern=4,
                               maximum_vectors=400)
    assert repr(by_hand) == repr(header)
    grains = pelorin.Indexer(crystal, by_hand, threads=2).index_grains(vectors, counts)
    expected = (LAUE / "cubic_grains_expected_pln.res").read_text().splitlines()[8:]
    assert laue_lines(grains, counts) == expected

    # Every value of the grain search reaches the search: other values, given by
    # hand or in the header, give other grains, the same either way.
    text = pln.read_text()
    other_text = text[:text.index("_PatternData")] + "_GrainSearch\n12 0.05 3 1e-20 40\n"
    _, other_header = pelorin.parse_header(other_text)
    other = pelorin.Settings(p1=0.1, p2=0.2, complete_pair_matching=False, grains_per_pattern=4,
                             maximum_vectors=400, indexed_vectors=12, grain_tolerance=0.05,
                             maximum_index=3, significance=1e-20, minimum_vectors=40)
    assert repr(other) == repr(other_header)
    a = pelorin.Indexer(crystal, other, threads=2).index_grains(vectors, counts)
    b = pelorin.Indexer(crystal, other_header, threads=2).index_grains(vectors, counts)
    assert laue_lines(a, counts) == laue_lines(b, counts) != expected


def test_index_grains_limits_and_defaults():
    settings = pelorin.Settings()
    assert not settings.laue_mode and settings.grains_per_pattern == 1
    # The defaults the stub and the manual give.
    assert settings.grain_search == pytest.approx((16, 0.15, 12, 1e-9, 8))
    assert settings.maximum_vectors == 1024
    indexer = pelorin.Indexer(threads=1)
    with pytest.raises(ValueError, match="holds 1025 vectors; a pattern holds at most 1024"):
        indexer.index_grains([np.ones((1025, 3))])
    grains = indexer.index_grains([np.zeros((0, 3)), np.ones((2, 3))])
    assert len(grains) == 0 and list(grains.spot_vector) == [1, 2]
    assert grains.spot_hkl.shape == (2, 3)


@pytest.mark.parametrize("header, limit", [
    ("", 1024),                                # Laue mode off: all index_grains takes
    ("_GrainsPerPattern\n2\n", 32),            # Laue mode reads 32 without the keyword
    ("_MaximumVectorsPerPattern\n40\n", 40),
])
def test_index_grains_takes_the_patterns_the_header_reads(header, limit, rng):
    crystal, settings = pelorin.parse_header(header)
    assert settings.maximum_vectors == limit
    indexer = pelorin.Indexer(crystal, settings, threads=1)
    assert len(indexer.index_grains([rng.normal(size=(limit, 3))]).spot_vector) == limit
    with pytest.raises(ValueError, match=f"holds {limit + 1} vectors; a pattern holds at most {limit}$"):
        indexer.index_grains([rng.normal(size=(limit + 1, 3))])


def test_read_results_reads_the_unsolved_line_of_a_thousand_vectors_or_more():
    # Laue mode's unsolved line gives a count of 1000 to 1024 vectors in full.
    results = pelorin.read_results(LAUE / "long_unsolved_expected_pln.res")
    assert list(results.pattern) == [1, 2, 3, 4]
    assert list(results.available) == [3, 999, 1000, 1024]
    assert not results.solved.any()


def test_read_patterns_gives_the_first_vectors_of_a_longer_pattern(tmp_path):
    # As the program: the first _MaximumVectorsPerPattern vectors of a longer
    # pattern are read, the others left out.
    pln = tmp_path / "long.pln"
    pln.write_text("_MaximumVectorsPerPattern\n40\n_PatternData\nPattern 1\n43\n"
                   + "".join(f"1 {k} 0\n" for k in range(43)) + "Pattern 2\n3\n1 0 0\n0 1 0\n0 0 1\n")
    vectors, counts = pelorin.read_patterns(pln)
    assert vectors.shape == (2, 40, 3) and list(counts) == [40, 3]
    assert vectors[0, 39, 1] == 39
