#!/usr/bin/python3
"""pelorin-export's CSV read back with Python's csv module and numpy: the columns,
the labels (RFC 4180 quoting), the empty fields of unsolved patterns, and each
quaternion against the orientation matrix built from the Bunge angles.

usage: export_csv_check.py PELORIN PELORIN_EXPORT EXAMPLES_DIR
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is missing (Debian package python3-numpy): skipped")
    sys.exit(77)

COLUMNS = ["pattern", "label", "phi1", "Phi", "phi2", "q0", "q1", "q2", "q3",
           "used", "available", "fit", "solved"]


def bunge_matrix(phi1, Phi, phi2):
    """g (sample -> crystal) = Z(phi2) X(Phi) Z(phi1), passive rotations, degrees."""
    c1, s1 = np.cos(np.radians(phi1)), np.sin(np.radians(phi1))
    cP, sP = np.cos(np.radians(Phi)), np.sin(np.radians(Phi))
    c2, s2 = np.cos(np.radians(phi2)), np.sin(np.radians(phi2))
    return np.array([[c1 * c2 - s1 * s2 * cP, s1 * c2 + c1 * s2 * cP, s2 * sP],
                     [-c1 * s2 - s1 * c2 * cP, -s1 * s2 + c1 * c2 * cP, c2 * sP],
                     [s1 * sP, -c1 * sP, cP]])


def matrix_of_quaternion(q):
    """The export's convention: g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x."""
    q0, v = q[0], np.asarray(q[1:])
    cross = np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
    return (q0 * q0 - v @ v) * np.eye(3) + 2 * np.outer(v, v) - 2 * q0 * cross


def export(tool, pln):
    run = subprocess.run([tool, pln], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"pelorin-export {pln} failed ({run.returncode}): {run.stderr}")
    with open(pln[:-4] + ".csv", newline="") as f:
        text = f.read()
    comments = [line for line in text.splitlines() if line.startswith("#")]
    body = "".join(line for line in text.splitlines(keepends=True) if not line.startswith("#"))
    rows = list(csv.reader(io.StringIO(body)))
    if rows[0] != COLUMNS:
        sys.exit(f"{pln}: columns {rows[0]}")
    return comments, [dict(zip(COLUMNS, r)) for r in rows[1:]]


def check_solved(name, rows):
    solved = [r for r in rows if r["solved"] == "1"]
    angles = np.array([[float(r[k]) for k in ("phi1", "Phi", "phi2")] for r in solved])
    quats = np.array([[float(r[k]) for k in ("q0", "q1", "q2", "q3")] for r in solved])
    assert np.all(quats[:, 0] >= 0), f"{name}: q0 < 0"
    assert np.allclose(np.linalg.norm(quats, axis=1), 1.0, atol=1e-6), f"{name}: not unit"
    worst = max(np.abs(matrix_of_quaternion(q) - bunge_matrix(*a)).max()
                for a, q in zip(angles, quats))
    assert worst < 1e-6, f"{name}: quaternion and Euler matrix differ by {worst}"
    return len(solved)


def main():
    pelorin, tool, examples = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix="pelorin-export-csv-")
    try:
        # The shipped examples with their committed results.
        for name, operations in (("cubic", 24), ("hexagonal", 12)):
            pln = os.path.join(scratch, name + ".pln")
            shutil.copy(os.path.join(examples, name + ".pln"), pln)
            shutil.copy(os.path.join(examples, "expected", name + "_pln.res"),
                        os.path.join(scratch, name + "_pln.res"))
            comments, rows = export(tool, pln)
            assert f"# crystal symmetry operations: {operations}" in comments, comments
            for key in ("# pelorin-export ", "# strategy: ", "# p_1: ", "# p_2: ", "# crystal basis ",
                        "# crystal families "):
                assert any(c.startswith(key) for c in comments), f"{name}: no {key!r} line"
            assert len(rows) == 40, f"{name}: {len(rows)} rows"
            assert [r["label"] for r in rows] == [f"Pattern {i}" for i in range(1, 41)]
            assert check_solved(name, rows) == 40

        # Labels that need quoting, and an unsolved pattern (two vectors).
        pln = os.path.join(scratch, "labels.pln")
        with open(pln, "w", newline="") as f:
            f.write("_PatternData\n"
                    'grain "A", spot 1\n3\n0.577350 0.577350 0.577350\n0 0 1\n0.707107 0.707107 0\n'
                    "two vectors\n2\n1 0 0\n0 1 0\n"
                    '"A" spot 1\n3\n0.577350 0.577350 0.577350\n0 0 1\n0.707107 0.707107 0\n')
        run = subprocess.run([pelorin, pln], stdin=subprocess.DEVNULL, capture_output=True)
        assert run.returncode == 0, run
        _, rows = export(tool, pln)
        # A label that starts with a quotation mark needs quoting without a comma too.
        assert [r["label"] for r in rows] == ['grain "A", spot 1', "two vectors", '"A" spot 1'], rows
        assert rows[0]["solved"] == "1" and check_solved("labels", rows) == 2
        unsolved = rows[1]
        assert unsolved["solved"] == "0" and unsolved["used"] == "0" and unsolved["available"] == "2"
        empty = ("phi1", "Phi", "phi2", "q0", "q1", "q2", "q3", "fit")
        assert all(unsolved[k] == "" for k in empty), unsolved
        # numpy reads the unsolved fields as missing values, not as numbers.
        table = np.genfromtxt(io.StringIO("\n".join(
            ",".join(r[k] for k in ("phi1", "Phi", "fit")) for r in rows[:2])), delimiter=",")
        assert not np.isnan(table[0]).any() and np.isnan(table[1]).all(), table
    finally:
        shutil.rmtree(scratch)
    print("export CSV read back: 3 files, 83 patterns, quaternions match the Euler matrices")


if __name__ == "__main__":
    main()
