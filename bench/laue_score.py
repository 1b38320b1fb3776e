"""The grains of a Laue-mode result file against the truth of pelorin-simulate --laue,
by grain size: the grains found within an angle (in double precision from the grain
file beside the result, when there is one) and the spurious grains.

usage: laue_score.py GRAINS.csv RESULT.res [--close DEG]
"""
import argparse
import itertools
import math
import sys

import numpy as np


def bunge(p1, P, p2):  # g: sample -> crystal
    p1, P, p2 = np.radians([p1, P, p2])
    c1, s1, c, s, c2, s2 = np.cos(p1), np.sin(p1), np.cos(P), np.sin(P), np.cos(p2), np.sin(p2)
    return np.array([[c1 * c2 - s1 * s2 * c, s1 * c2 + c1 * s2 * c, s2 * s],
                     [-c1 * s2 - s1 * c2 * c, -s1 * s2 + c1 * c2 * c, c2 * s],
                     [s1 * s, -c1 * s, c]])


OPS = [m for m in (np.array([[s[i] if j == perm[i] else 0 for j in range(3)] for i in range(3)])
                   for perm in itertools.permutations(range(3))
                   for s in itertools.product([1, -1], repeat=3)) if np.linalg.det(m) > 0]


def misorientation(a, b):  # degrees, from the skew and symmetric parts
    best = 180.0
    for s in OPS:
        m = s @ a @ b.T
        w = np.array([m[2, 1] - m[1, 2], m[0, 2] - m[2, 0], m[1, 0] - m[0, 1]]) / 2
        best = min(best, math.degrees(math.atan2(np.linalg.norm(w), (np.trace(m) - 1) / 2)))
    return best


def quaternion_matrix(q):  # g of a unit quaternion, scalar first, v_crystal = q* v_sample q
    w, x, y, z = np.asarray(q) / np.linalg.norm(q)
    d = w * w - x * x - y * y - z * z
    return np.array([[d + 2 * x * x, 2 * (x * y + w * z), 2 * (x * z - w * y)],
                     [2 * (x * y - w * z), d + 2 * y * y, 2 * (y * z + w * x)],
                     [2 * (x * z + w * y), 2 * (y * z - w * x), d + 2 * z * z]])


def read_truth(path):
    """pattern -> [(g, spots)] from pelorin-simulate's GRAINS.csv."""
    truth, columns = {}, None
    for line in open(path):
        if line.startswith("#"):
            continue
        a = line.strip().split(",")
        if columns is None:
            columns = {name: k for k, name in enumerate(a)}
            continue
        angles = [float(a[columns[c]]) for c in ("phi1", "Phi", "phi2")]
        truth.setdefault(int(a[0]), []).append((bunge(*angles), int(a[columns["n_spots"]])))
    return truth


def read_found(result):
    """pattern -> [(g, used)]: the result file's grains, in double precision from
    the grain file beside it when there is one."""
    found = []
    for line in open(result).readlines()[8:]:
        a = line.split()
        if len(a) == 8:
            found.append((int(a[0]), bunge(*map(float, a[2:5])), int(a[5])))
    grains = result[: -len(".res")] + ".grains"
    try:
        rows = [line.split() for line in open(grains) if not line.startswith("#")]
        found = [(p, quaternion_matrix(list(map(float, r[2:6]))), u)
                 for (p, _, u), r in zip(found, rows, strict=True)]
    except FileNotFoundError:
        pass
    out = {}
    for p, g, used in found:
        out.setdefault(p, []).append((g, used))
    return out


def score(args):
    truth, found = read_truth(args.grains), read_found(args.result)
    sizes = [(0, 8), (8, 12), (12, 16), (16, 20), (20, 30), (30, 50), (50, 100000)]
    table = {s: [0, 0] for s in sizes}
    spurious = []
    for p, gs in truth.items():
        fs = found.get(p, [])
        for g, n in gs:
            m = min([misorientation(f, g) for f, _ in fs] or [180.0])
            for s in sizes:
                if s[0] <= n < s[1]:
                    table[s][0] += 1
                    table[s][1] += m < args.close
        for f, used in fs:
            if min(misorientation(f, g) for g, _ in gs) > 0.5:
                spurious.append((p, used))
    print("| spots of the grain | grains | found within %g deg |" % args.close)
    print("|---|---|---|")
    for s in sizes:
        n, ok = table[s]
        if n:
            top = f"{s[1] - 1}" if s[1] < 100000 else "more"
            print(f"| {s[0]} to {top} | {n} | {ok} ({100 * ok / n:.2f} %) |")
    big = [table[s] for s in sizes if s[0] >= 20]
    n, ok = sum(b[0] for b in big), sum(b[1] for b in big)
    everything = sum(t[0] for t in table.values())
    print(f"grains {everything}, found within {args.close} deg "
          f"{sum(t[1] for t in table.values())}; of 20 spots or more {ok}/{n} "
          f"({100 * ok / max(n, 1):.2f} %); spurious grains (0.5 deg from every grain) "
          f"{len(spurious)}" + (" explaining " + ", ".join(str(u) for _, u in spurious[:20]) +
                                " spots" if spurious else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("grains")
    parser.add_argument("result")
    parser.add_argument("--close", type=float, default=0.02)
    score(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
