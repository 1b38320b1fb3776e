#!/usr/bin/env bash
# Complete pair matching against the default, whole process on one thread:
# success rates of six phases (headers made by pelorin-header from the CIF
# files in bench/phases, simulated patterns of 8 vectors with 0.5 degree noise,
# strategy 2) and the time of every workload of run_workloads.sh with the
# setting on against off (best of RUNS runs each).
# usage: bench/complete_pair_matching.sh [BUILD_DIR] [PATTERNS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
patterns=${2:-1000}
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$here/best_time.sh"

# The same file with _CompletePairMatching 1 before its pattern data.
complete_copy() { awk '/^_PatternData/ { print "_CompletePairMatching\n1" } { print }' "$1" >"$2"; }

# Success (within 2 degrees) of the result file of FILE against its truth.
success() {
  "$build/pelorin-score" "${1%.pln}_pln.res" "$2" "$1" | sed -n 's/^correct [0-9]* (\([0-9.]*\) %.*/\1/p'
}

printf '%-12s %8s %9s %10s %10s %9s %9s %6s\n' phase families patterns "default %" "complete %" \
  "default s" "complete s" ratio
for cif in "$here"/phases/*.cif; do
  name=$(basename "$cif" .cif)
  "$build/pelorin-header" --cif "$cif" --strategy 2 --pattern-data --no-complete-pair-matching >"$work/$name.tpl.pln"
  "$build/pelorin-simulate" "$work/$name.tpl.pln" "$work/$name.pln" "$work/$name.csv" \
    -n "$patterns" -v 8 -s 0.5 -k 0 --seed 25 >/dev/null
  complete_copy "$work/$name.pln" "$work/${name}_c.pln"
  a=$(best_time "$build/pelorin" "$work/$name.pln")
  b=$(best_time "$build/pelorin" "$work/${name}_c.pln")
  families=$(awk '/^_NumberOfFamiliesOfReflectingPlanes/ { getline; print; exit }' "$work/$name.pln")
  printf '%-12s %8s %9s %10s %10s %9.3f %9.3f %6.2f\n' "$name" "$families" "$patterns" \
    "$(success "$work/$name.pln" "$work/$name.csv")" \
    "$(success "$work/${name}_c.pln" "$work/$name.csv")" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')"
done

echo
printf '%-8s %9s %9s %9s %6s\n' workload patterns "off s" "on s" ratio
#        name template            V   sigma outliers patterns seed
workloads=(
  "W1 w1_cubic.pln        8   0.5 0 20000 101"
  "W2 w2_cubic_s4.pln     8   0.5 2 20000 102"
  "W3 w3_fcc.pln          12  0.3 0 5000  103"
  "W4 w4_hexagonal.pln    10  0.3 0 10000 104"
  "W5 w5_cubic.pln        16  0.5 0 2000  105"
  "W6 w6_cubic_s3.pln     8   0.5 2 10000 106"
)
for workload in "${workloads[@]}"; do
  read -r name template v sigma k n seed <<<"$workload"
  "$build/pelorin-simulate" "$here/workloads/$template" "$work/$name.pln" "$work/$name.csv" \
    -n "$n" -v "$v" -s "$sigma" -k "$k" --seed "$seed" >/dev/null
  complete_copy "$work/$name.pln" "$work/${name}_c.pln"
  a=$(best_time "$build/pelorin" "$work/$name.pln")
  b=$(best_time "$build/pelorin" "$work/${name}_c.pln")
  printf '%-8s %9s %9.3f %9.3f %6.2f\n' "$name" "$n" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')"
done
