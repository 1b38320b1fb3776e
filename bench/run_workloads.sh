#!/usr/bin/env bash
# Whole-run benchmark: builds the workloads with pelorin-simulate (fixed seeds),
# runs pelorin on each several times and prints the median patterns per second
# (whole process: reading, indexing, writing), the best run's rate (this
# machine's timings are noisy, the best run shows the code's speed) and the peak
# memory. The setup column is the best time of a run on the header alone (no
# patterns: crystal and tables only); the indexing rate leaves it out.
# usage: bench/run_workloads.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

#        name template            V   sigma outliers patterns seed
workloads=(
  "W1 w1_cubic.pln        8   0.5 0 20000 101"
  "W2 w2_cubic_s4.pln     8   0.5 2 20000 102"
  "W3 w3_fcc.pln          12  0.3 0 5000  103"
  "W4 w4_hexagonal.pln    10  0.3 0 10000 104"
  "W5 w5_cubic.pln        16  0.5 0 2000  105"
  "W6 w6_cubic_s3.pln     8   0.5 2 10000 106"
  "W7 w7_cubic118_s2.pln  12  0.2 0 200   107"
  "L3 l3_monoclinic_s3.pln 24 0.2 2 2000  108"
)

source "$here/best_time.sh"

printf '%-8s %9s %10s %14s %14s %14s %10s\n' workload patterns "setup s" "median pat/s" "best pat/s" \
  "index pat/s" "peak KiB"
for workload in "${workloads[@]}"; do
  read -r name template v sigma k n seed <<<"$workload"
  "$build/pelorin-simulate" "$here/workloads/$template" "$work/$name.pln" "$work/$name.csv" \
    -n "$n" -v "$v" -s "$sigma" -k "$k" --seed "$seed"
  sed -n '1,/^_PatternData/p' "$here/workloads/$template" >"$work/$name.header.pln"
  setup=$(best_time "$build/pelorin" "$work/$name.header.pln")
  times=()
  peak=0
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/time" "$build/pelorin" "$work/$name.pln" </dev/null >/dev/null
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    read -r kib <"$work/time"
    times+=("$secs")
    (( kib > peak )) && peak=$kib
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  best=$(printf '%s\n' "${times[@]}" | sort -g | head -n 1)
  rate=$(awk -v n="$n" -v t="$median" 'BEGIN { printf "%.0f", n / t }')
  bestRate=$(awk -v n="$n" -v t="$best" 'BEGIN { printf "%.0f", n / t }')
  indexRate=$(awk -v n="$n" -v t="$best" -v s="$setup" 'BEGIN { printf "%.0f", n / (t - s) }')
  printf '%-8s %9d %10.3f %14s %14s %14s %10d\n' "$name" "$n" "$setup" "$rate" "$bestRate" "$indexRate" \
    "$peak"
done
