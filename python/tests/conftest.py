# Shared helpers of the Python module's tests.
import os
import pathlib

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("PELORIN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def result_lines(results):
    """The pattern lines of a result file, in the file's layout, from Results."""
    lines = []
    for i in range(len(results)):
        if results.solved[i]:
            phi1, Phi, phi2 = results.euler[i]
            used, fit = int(results.used[i]), results.fit[i]
        else:
            phi1 = Phi = phi2 = -1.0
            used, fit = 0, 999.999
        lines.append(" %10d   %8.2f%8.2f%8.2f  %4d %3d%8.3f"
                     % (results.pattern[i], phi1, Phi, phi2, used, results.available[i], fit))
    return lines


def file_lines(path):
    """The pattern lines of a result file (its eight header lines skipped)."""
    return pathlib.Path(path).read_text().splitlines()[8:]


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)
