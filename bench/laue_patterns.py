"""Laue patterns as a flat detector above the sample sees them, and their scoring.

make: cubic grains of random orientation (silicon and copper by turns, or one
phase) whose reflections reach a 164 mm square detector 70 mm above the sample
(2theta near 90 degrees, the sample tilted by 40 degrees, the frames of
shared/LAUE-GEOMETRY.md) with an energy between 5 and 22 keV, every harmonic of
indices up to --max-index that the structure allows; each grain's strongest spots
(|F|^2, a falling form factor, lambda^4 / sin^2 theta and a spectrum near 10 keV,
times a random factor), 0.1 pixel of noise, random spots among them, strongest
first, as a .pln after HEADER's crystal. Low-index directions are few inside the
detector's solid angle, so a grain's spots run to high indices, as in measured
patterns. A stand-in until pelorin-simulate models the detector.
score: the grains of a result file (in double precision from the grain file beside
it) against the truth of make or of pelorin-simulate --laue, by grain size.

usage: laue_patterns.py make HEADER.pln OUT.pln GRAINS.csv [-n N] [--grains A-B]
           [--spots A-B] [--unexplained A-B] [--max-index N] [--strain D-D]
           [--phase both|silicon|copper] [--seed S] [--spot-truth SPOTS.csv]
       laue_patterns.py score GRAINS.csv RESULT.res [--close DEG]
"""
import argparse
import itertools
import math
import sys

import numpy as np

KEV_ANGSTROM = 12.398
DISTANCE, HALF_WIDTH, PIXEL = 70.0, 81.92, 0.08  # mm
TILT = math.radians(40.0)
PHASES = {  # lattice constant (Angstrom), structure
    "silicon": (5.4309, "diamond"),
    "copper": (3.6149, "fcc"),
}


def bunge(p1, P, p2):  # g: sample -> crystal
    p1, P, p2 = np.radians([p1, P, p2])
    c1, s1, c, s, c2, s2 = np.cos(p1), np.sin(p1), np.cos(P), np.sin(P), np.cos(p2), np.sin(p2)
    return np.array([[c1 * c2 - s1 * s2 * c, s1 * c2 + c1 * s2 * c, s2 * s],
                     [-c1 * s2 - s1 * c2 * c, -s1 * s2 + c1 * c2 * c, c2 * s],
                     [s1 * s, -c1 * s, c]])


def structure_factor2(hkl, structure):
    """|F|^2 per atom squared of an fcc or diamond lattice (0 when absent)."""
    h, k, l = hkl.T
    odd = (h % 2 != 0) & (k % 2 != 0) & (l % 2 != 0)
    even = (h % 2 == 0) & (k % 2 == 0) & (l % 2 == 0)
    f = np.where(odd | even, 16.0, 0.0)
    if structure == "diamond":
        f = np.where(odd, 32.0, np.where(even & ((h + k + l) % 4 == 0), 64.0, 0.0))
    return f


def coprime(n):
    out = []
    for h, k, l in itertools.product(range(-n, n + 1), repeat=3):
        if (h, k, l) != (0, 0, 0) and math.gcd(math.gcd(abs(h), abs(k)), abs(l)) == 1:
            out.append((h, k, l))
    return np.array(out)


def sample_from_lab():
    c, s = math.cos(TILT), math.sin(TILT)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def detector_spots(g, a, structure, directions, max_index, strain, rng):
    """Unit scattering vectors (sample frame) and intensities of the spots of a grain."""
    lab = sample_from_lab().T @ g.T  # crystal -> lab
    c = directions / np.linalg.norm(directions, axis=1)[:, None]
    c = c @ (np.eye(3) + strain).T
    c /= np.linalg.norm(c, axis=1)[:, None]
    q = c @ lab.T
    sin_theta = -q[:, 0]
    kout = np.array([1.0, 0, 0]) + 2 * sin_theta[:, None] * q
    with np.errstate(divide="ignore", invalid="ignore"):
        x, y = DISTANCE * kout[:, 0] / kout[:, 2], DISTANCE * kout[:, 1] / kout[:, 2]
    seen = (sin_theta > 0) & (kout[:, 2] > 0) & (np.abs(x) < HALF_WIDTH) & (np.abs(y) < HALF_WIDTH)
    order = np.max(np.abs(directions), axis=1)
    intensity = np.zeros(len(directions))
    g_length = np.linalg.norm(directions, axis=1) / a
    for n in range(1, max_index + 1):
        allowed = seen & (n * order <= max_index)
        f2 = structure_factor2(n * directions, structure)
        energy = KEV_ANGSTROM * n * g_length * np.ones_like(sin_theta)
        with np.errstate(divide="ignore", invalid="ignore"):
            energy = energy / (2 * np.where(sin_theta > 0, sin_theta, np.nan))
        band = allowed & (f2 > 0) & (energy >= 5) & (energy <= 22)
        # |F|^2 with a falling form factor, lambda^4 / sin^2 theta, a spectrum near 10 keV
        wavelength = KEV_ANGSTROM / np.where(band, energy, 1.0)
        term = f2 * np.exp(-0.3 * (n * g_length) ** 2) * wavelength**4
        term /= np.where(band, sin_theta**2, 1.0)
        term *= np.exp(-(((np.where(band, energy, 10.0) - 10.0) / 8.0) ** 2))
        intensity += np.where(band, term, 0.0)
    keep = intensity > 0
    kout = kout[keep]
    # 0.1 pixel of spot-position noise, as a turn of the diffracted beam
    kout /= np.linalg.norm(kout, axis=1)[:, None]
    kout += rng.normal(0, 0.1 * PIXEL / DISTANCE, kout.shape)
    kout /= np.linalg.norm(kout, axis=1)[:, None]
    qn = kout - np.array([1.0, 0, 0])
    qn /= np.linalg.norm(qn, axis=1)[:, None]
    return qn @ sample_from_lab().T, intensity[keep], directions[keep]


def random_rotation(rng):
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    w, x, y, z = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def angles(g):
    Phi = math.degrees(math.acos(max(-1.0, min(1.0, g[2, 2]))))
    if abs(g[2, 2]) > 1 - 1e-12:
        return math.degrees(math.atan2(g[0, 1], g[0, 0])) % 360, Phi, 0.0
    return (math.degrees(math.atan2(g[2, 0], -g[2, 1])) % 360, Phi,
            math.degrees(math.atan2(g[0, 2], g[1, 2])) % 360)


def random_unexplained(rng, count):
    out = []
    while len(out) < count:
        x, y = rng.uniform(-HALF_WIDTH, HALF_WIDTH, 2)
        kout = np.array([x, y, DISTANCE])
        kout /= np.linalg.norm(kout)
        q = kout - np.array([1.0, 0, 0])
        out.append(sample_from_lab() @ (q / np.linalg.norm(q)))
    return out


def span(text):
    a, _, b = text.partition("-")
    return int(a), int(b or a)


def make(args):
    rng = np.random.default_rng(args.seed)
    directions = coprime(args.max_index)
    header = open(args.header).read()
    phases = list(PHASES) if args.phase == "both" else [args.phase]
    spot_file = open(args.spots_file, "w") if args.spots_file else None
    if spot_file:
        spot_file.write("pattern,vector,grain,h,k,l\n")
    with open(args.out, "w") as pln, open(args.grains, "w") as truth:
        pln.write(header.replace("_PatternData", f"_NumberOfPatterns\n{args.n}\n_PatternData"))
        truth.write("pattern,grain,phase,phi1,Phi,phi2,n_spots\n")
        for p in range(1, args.n + 1):
            grains = rng.integers(args.grain_count[0], args.grain_count[1] + 1)
            spots = rng.integers(args.spots[0], args.spots[1] + 1)
            unexplained = rng.integers(args.unexplained[0], args.unexplained[1] + 1)
            shares = 0.5 + rng.random(grains)
            made = []
            for k in range(grains):
                g = random_rotation(rng)
                name = phases[k % len(phases)]
                a, structure = PHASES[name]
                e = rng.normal(size=(3, 3)) * math.radians(rng.uniform(*args.strain)) / 2
                q, intensity, hkl = detector_spots(g, a, structure, directions, args.max_index,
                                                 (e + e.T) / 2, rng)
                intensity = intensity * (0.3 + 0.7 * rng.random(len(intensity))) * shares[k]
                made.append((g, name, q, intensity, hkl))
            # Shares of the spots, each grain at most what it shows; the rest to the others.
            counts = np.zeros(grains, dtype=int)
            room = np.array([len(m[3]) for m in made])
            left = spots - unexplained
            while left > 0 and (counts < room).any():
                open_ = counts < room
                add = np.floor(left * shares * open_ / (shares * open_).sum()).astype(int)
                add = np.minimum(np.maximum(add, open_.astype(int)), room - counts)
                add = np.minimum(add, left - np.concatenate([[0], np.cumsum(add)[:-1]]).clip(0))
                add = add.clip(0)
                counts += add
                left -= add.sum()
            listed = []
            for k, (g, name, q, intensity, hkl) in enumerate(made):
                top = np.argsort(-intensity)[: counts[k]]
                listed += [(intensity[t], q[t], k + 1, hkl[t]) for t in top]
                truth.write(f"{p},{k + 1},{name}," + ",".join(f"{x:.6f}" for x in angles(g)) +
                            f",{len(top)}\n")
            strengths = [s[0] for s in listed]
            for q in random_unexplained(rng, unexplained):
                listed.append((strengths[rng.integers(len(strengths))] * rng.uniform(0.5, 1.5), q,
                               0, (0, 0, 0)))
            listed.sort(key=lambda s: -s[0])
            pln.write(f"Pattern {p}\n{len(listed)}\n")
            for v, (_, q, grain, hkl) in enumerate(listed):
                pln.write(f"{q[0]:.7f} {q[1]:.7f} {q[2]:.7f}\n")
                if spot_file:
                    spot_file.write(f"{p},{v + 1},{grain}," + ",".join(str(int(h)) for h in hkl) + "\n")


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
    """pattern -> [(g, spots)] from this script's GRAINS.csv or pelorin-simulate's."""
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
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("header")
    m.add_argument("out")
    m.add_argument("grains")
    m.add_argument("-n", type=int, default=100)
    m.add_argument("--grains", type=span, default=(2, 4), dest="grain_count")
    m.add_argument("--spots", type=span, default=(150, 300))
    m.add_argument("--unexplained", type=span, default=(10, 40))
    m.add_argument("--max-index", type=int, default=13)
    m.add_argument("--strain", type=lambda t: tuple(map(float, (t + "-" + t).split("-")[:2])),
                   default=(0.0, 0.0), help="degrees, DMIN-DMAX (default 0)")
    m.add_argument("--phase", choices=["both", *PHASES], default="both")
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("--spot-truth", dest="spots_file", help="SPOTS.csv: each spot's grain and hkl")
    s = sub.add_parser("score")
    s.add_argument("grains")
    s.add_argument("result")
    s.add_argument("--close", type=float, default=0.02)
    args = parser.parse_args()
    if args.command == "make":
        make(args)
    else:
        score(args)


if __name__ == "__main__":
    sys.exit(main())
