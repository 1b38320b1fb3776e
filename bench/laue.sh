#!/usr/bin/env bash
# Laue mode on simulated patterns: copper's header from pelorin-header --laue
# (strategy 2, p_1 0.1, p_2 0.2), pelorin-simulate --laue patterns of 2 to 4
# grains and 150 to 300 spots (intensities with copper's |F|^2), then pelorin
# on one core and pelorin-parallel on all. Prints the grains found within 0.05 and 0.5 degree of the truth, the
# spurious grains and the patterns per second (best of RUNS runs).
# usage: bench/laue.sh [BUILD_DIR] [PATTERNS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
patterns=${2:-1000}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/pelorin-header" --cif "$here/../tests/data/copper_fcc.cif" --laue --strategy 2 \
  --p1 0.1 --p2 0.2 --pattern-data >"$work/template.pln" 2>/dev/null
"$build/pelorin-simulate" --laue "$work/template.pln" "$work/laue.pln" "$work/grains.csv" \
  "$work/spots.csv" -n "$patterns" --grains 2-4 --spots 150-300 --seed 31 \
  --cif "$here/../tests/data/copper_fcc.cif" >/dev/null

source "$here/best_time.sh"
one=$(best_time "$build/pelorin" "$work/laue.pln")
cp "$work/laue_pln.res" "$work/one.res"
all=$(best_time "$build/pelorin-parallel" "$work/laue.pln")
cmp -s "$work/one.res" "$work/laue_pln.res" || echo "pelorin-parallel wrote other bytes"

/usr/bin/python3 - "$work/grains.csv" "$work/laue_pln.res" <<'PY'
import itertools, math, sys
import numpy as np

def bunge(p1, P, p2):  # g: sample -> crystal
    p1, P, p2 = np.radians([p1, P, p2])
    c1, s1, c, s, c2, s2 = np.cos(p1), np.sin(p1), np.cos(P), np.sin(P), np.cos(p2), np.sin(p2)
    return np.array([[c1*c2 - s1*s2*c, s1*c2 + c1*s2*c, s2*s],
                     [-c1*s2 - s1*c2*c, -s1*s2 + c1*c2*c, c2*s],
                     [s1*s, -c1*s, c]])

ops = []
for perm in itertools.permutations(range(3)):
    for signs in itertools.product([1, -1], repeat=3):
        m = np.zeros((3, 3))
        for i, j in enumerate(perm):
            m[i, j] = signs[i]
        if np.linalg.det(m) > 0:
            ops.append(m)

def misorientation(a, b):  # degrees, from the skew and symmetric parts
    best = 180.0
    for s in ops:
        m = s @ a @ b.T
        w = np.array([m[2, 1] - m[1, 2], m[0, 2] - m[2, 0], m[1, 0] - m[0, 1]]) / 2
        best = min(best, math.degrees(math.atan2(np.linalg.norm(w), (np.trace(m) - 1) / 2)))
    return best

truth, found = {}, {}
for line in open(sys.argv[1]):
    if line.startswith("#") or line.startswith("pattern"):
        continue
    a = line.strip().split(",")
    truth.setdefault(int(a[0]), []).append(bunge(*map(float, a[2:5])))
for line in open(sys.argv[2]).readlines()[8:]:
    a = line.split()
    if len(a) == 8:
        found.setdefault(int(a[0]), []).append(bunge(*map(float, a[2:5])))
grains = sum(len(g) for g in truth.values())
near = close = spurious = 0
for p, gs in truth.items():
    fs = found.get(p, [])
    for g in gs:
        m = min([misorientation(f, g) for f in fs] or [180.0])
        close += m < 0.05
        near += m < 0.5
    for f in fs:
        spurious += min(misorientation(f, g) for g in gs) > 0.5
print(f"grains {grains}: within 0.05 deg {close} ({100 * close / grains:.2f} %), "
      f"within 0.5 deg {near}, spurious {spurious}")
PY
awk -v n="$patterns" -v a="$one" -v b="$all" \
  'BEGIN { printf "patterns/s: one core %.0f, all cores %.0f\n", n / a, n / b }'
