#!/usr/bin/env bash
# Laue mode on simulated maps, with copper's header from pelorin-header --laue
# (its defaults: index 12, strategy 3, p_1 0.1, p_2 0.2), each of PATTERNS
# patterns of 2 to 4 grains and 150 to 300 spots:
#  1. sphere: pelorin-simulate --laue, reflections over the whole sphere,
#     intensities with copper's |F|^2;
#  2. detector: pelorin-simulate --laue --detector with the calibration of
#     examples/laue, silicon and copper grains, every harmonic up to index 13 in
#     the 5-22 keV band, 0.1 pixel of noise, no strain, 10 to 40 random spots.
# For each: pelorin on one core and pelorin-parallel on all (best of RUNS runs),
# the grains found within 0.02 degree (from the grain file) by grain size, the
# spurious grains, and the patterns per second.
# usage: bench/laue.sh [BUILD_DIR] [PATTERNS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
patterns=${2:-1000}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$here/../tests/data"

"$build/pelorin-header" --cif "$data/copper_fcc.cif" --laue --pattern-data \
  >"$work/template.pln" 2>/dev/null
"$build/pelorin-simulate" --laue "$work/template.pln" "$work/sphere.pln" "$work/sphere.csv" \
  "$work/sphere_spots.csv" -n "$patterns" --grains 2-4 --spots 150-300 --seed 31 \
  --cif "$data/copper_fcc.cif" >/dev/null
"$build/pelorin-simulate" --laue "$work/template.pln" "$work/detector.pln" \
  "$work/detector.csv" "$work/detector_spots.csv" -n "$patterns" --grains 2-4 \
  --spots 150-300 --unexplained 10-40 --max-index 13 --strain 0 \
  --detector "$here/../examples/laue/calibration.det" --peaks "$work/peaks" \
  --cif "$data/silicon_diamond.cif" --cif "$data/copper_fcc.cif" --seed 1 >/dev/null

source "$here/best_time.sh"
for map in sphere detector; do
  echo "== $map"
  one=$(best_time "$build/pelorin" "$work/$map.pln")
  cp "$work/${map}_pln.res" "$work/one.res"
  all=$(best_time "$build/pelorin-parallel" "$work/$map.pln")
  cmp -s "$work/one.res" "$work/${map}_pln.res" || echo "pelorin-parallel wrote other bytes"
  /usr/bin/python3 "$here/laue_score.py" "$work/$map.csv" "$work/${map}_pln.res"
  awk -v n="$patterns" -v a="$one" -v b="$all" \
    'BEGIN { printf "patterns/s: one core %.0f, all cores %.0f\n", n / a, n / b }'
done
