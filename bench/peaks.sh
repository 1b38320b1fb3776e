#!/usr/bin/env bash
# pelorin-peaks: peak lists to scattering vectors. Writes FILES .dat peak lists of
# SPOTS spots each (random pixels of a 2048 x 2048 frame, the eleven columns of a
# peak search), converts them with a calibration and prints the spots per second
# (best of RUNS runs, one core).
# usage: bench/peaks.sh [BUILD_DIR] [FILES] [SPOTS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
files=${2:-2000}
spots=${3:-250}
runs=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v n="$spots" 'BEGIN {
  srand(32)
  print "peak_X peak_Y peak_Itot peak_Isub peak_fwaxmaj peak_fwaxmin peak_inclination Xdev Ydev peak_bkg Ipixmax"
  for (k = 0; k < n; ++k)
    printf "%.2f %.2f %.1f %.1f 1.20 1.10 12.0 0.01 -0.02 120.0 %d\n",
           2048 * rand(), 2048 * rand(), 1e5 * rand(), 9e4 * rand(), 1000 * rand()
}' >"$work/one.dat"
for ((f = 0; f < files; f++)); do cp "$work/one.dat" "$(printf '%s/scan_%05d.dat' "$work" "$f")"; done
printf '70, 1024, 1024, 0.5, 0.3, 0.08, 2048, 2048\n' >"$work/calibration.det"

source "$here/best_time.sh"
secs=$(best_time "$build/pelorin-peaks" --det "$work/calibration.det" --files "$work/scan_%05d.dat" \
  --first 0 --last $((files - 1)) -o "$work/patterns.txt")
awk -v s="$secs" -v n=$((files * spots)) -v f="$files" \
  'BEGIN { printf "%d files, %d spots in %.3f s: %.0f spots per second\n", f, n, s, n / s }'
