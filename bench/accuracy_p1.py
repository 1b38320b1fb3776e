#!/usr/bin/env python3
"""One row of the p_1 comparison in docs/accuracy.md, written by bench/accuracy.sh.

    PYTHONPATH=build/python /usr/bin/python3 bench/accuracy_p1.py PLN TRUTH STRATEGY [RUNS]

Indexes the simulated patterns of PLN with p_1 = 1 and with p_1 = 2 (p_2 = 2 both)
and prints a Markdown row: per p_1 the wrong answers (unsolved or 2 degrees or
more from the truth), of these the ones whose truth explains more vectors than
the answer, and the extra CPU time of index() on one thread with p_1 = 2 (best
of RUNS, default 5, on at least 50 000 patterns). A vector is explained by an
orientation when the orientation takes it within p_2 of a reflection direction.
"""
import sys
import time

import numpy as np

import pelorin

P2 = 2.0


def directions(crystal):
    """Unit normals of every member of every family, both signs (three-index basis)."""
    basis = np.asarray(crystal.basis)
    if basis.shape != (3, 3):
        sys.exit("accuracy_p1.py: a crystal with three basis vectors is expected")
    normals = np.asarray(crystal.families, float) @ np.linalg.inv(basis).T
    members = np.einsum("sij,fj->sfi", np.asarray(crystal.symmetry), normals).reshape(-1, 3)
    members /= np.linalg.norm(members, axis=1)[:, None]
    return np.vstack([members, -members])


def explained(g, vectors, counts, table):
    """Vectors of each pattern that g takes within p_2 of a direction of the table."""
    limit = np.cos(np.radians(P2))
    out = np.zeros(len(counts), int)
    for i, n in enumerate(counts):
        if np.isnan(g[i]).any():
            continue
        v = vectors[i, :n].astype(float)
        v /= np.linalg.norm(v, axis=1)[:, None]
        out[i] = ((v @ g[i].T @ table.T).max(axis=1) >= limit).sum()
    return out


def main():
    pln, truth_csv, strategy = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    crystal, _ = pelorin.read_header(pln)
    vectors, counts = pelorin.read_patterns(pln)
    with open(truth_csv) as f:
        rows = [line for line in f if line[:1].isdigit()]
    truth = np.loadtxt(rows, delimiter=",", ndmin=2)
    g_true = pelorin.euler_to_matrix(truth[:, 1:4])
    table = directions(crystal)
    by_truth = explained(g_true, vectors, counts, table)
    # Timed on at least 50 000 patterns (the set repeated), for a steadier figure.
    copies = max(1, 50000 // max(1, len(counts)))
    many, many_counts = np.concatenate([vectors] * copies), np.concatenate([counts] * copies)
    # Plain pair matching, as the program runs the header of docs/accuracy.md's figures.
    indexers = [pelorin.Indexer(crystal, pelorin.Settings(strategy=strategy, p1=p1, p2=P2,
                                                          complete_pair_matching=False),
                                threads=1) for p1 in (1, 2)]
    wrong, more = [], []
    for indexer in indexers:
        r = indexer.index(vectors, counts)
        miss = ~(pelorin.misorientation(r.matrices, g_true, crystal) < 2.0)
        wrong.append(int(miss.sum()))
        more.append(int((miss & (by_truth > explained(r.matrices, vectors, counts, table))).sum()))
    # The two settings in turn, so that a change in the machine's load hits both.
    seconds = [float("inf")] * 2
    for _ in range(runs):
        for k, indexer in enumerate(indexers):
            start = time.process_time()
            indexer.index(many, many_counts)
            seconds[k] = min(seconds[k], time.process_time() - start)
    print(f"| {strategy} | {wrong[0]} | {wrong[1]} | {more[0]} | {more[1]} | "
          f"{100 * (seconds[1] / seconds[0] - 1):+.0f} % |")


if __name__ == "__main__":
    main()
