#!/usr/bin/env python3
"""Index the shipped cubic example from Python, score it against the truth of
its simulation, and draw a {100} pole figure of the found orientations.

    PYTHONPATH=build/python /usr/bin/python3 examples/index_from_python.py [OUT.png]
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import pelorin

HERE = pathlib.Path(__file__).resolve().parent


def pole_figure(matrices, poles, out):
    """Stereographic {hkl} pole figure (upper hemisphere) of orientations g."""
    # Every symmetry-equivalent pole, both signs: crystal directions.
    poles = np.asarray(poles, float)
    poles = np.vstack([poles, -poles]) / np.linalg.norm(poles, axis=1).max()
    # g maps sample to crystal, so a crystal direction c lies along g^T c in the sample.
    sample = np.einsum("nji,pj->npi", matrices, poles).reshape(-1, 3)
    sample = sample[sample[:, 2] >= 0]
    x, y = sample[:, 0] / (1 + sample[:, 2]), sample[:, 1] / (1 + sample[:, 2])
    fig, ax = plt.subplots(figsize=(5, 5))
    ax.add_patch(plt.Circle((0, 0), 1, fill=False, color="black"))
    ax.scatter(x, y, s=8)
    ax.set_xlim(-1.05, 1.05)
    ax.set_ylim(-1.05, 1.05)
    ax.set_aspect("equal")
    ax.set_axis_off()
    ax.set_title("{100} poles, sample frame (X right, Y up)")
    fig.savefig(out, dpi=100)
    plt.close(fig)


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "pole_figure_100.png")
    pln = HERE / "cubic.pln"
    crystal, settings = pelorin.read_header(pln)
    vectors, counts = pelorin.read_patterns(pln)
    indexer = pelorin.Indexer(crystal, settings)  # tables built once, every core
    results = indexer.index(vectors, counts)

    # Comment lines (#), the column heads, then one row per pattern.
    rows = [l for l in (HERE / "cubic_truth.csv").read_text().splitlines() if not l.startswith("#")]
    truth = np.loadtxt(rows[1:], delimiter=",")
    true_euler = truth[:, 1:4]
    angle = pelorin.misorientation(results.euler, true_euler, crystal)
    correct = angle < 2.0
    print(f"{len(results)} patterns, {results.solved.sum()} solved, "
          f"{correct.sum()} within 2 degrees of the truth "
          f"(median misorientation {np.nanmedian(angle):.3f} deg, mean fit {np.nanmean(results.fit):.3f} deg)")

    pole_figure(results.matrices[results.solved], np.eye(3), out)
    print(f"pole figure: {out}")


if __name__ == "__main__":
    main()
