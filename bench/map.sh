#!/usr/bin/env bash
# The pictures of a 1000 x 1000 map: pelorin-simulate --grid 1000 1000 --grains 400 (the
# default cubic crystal, 4 vectors per pattern to keep the file small), pelorin-parallel on
# all cores, then pelorin-map's IPF picture with its key (the whole tool: reading the .pln
# and its result, the colours, the PNG) and pelorin-export's CSV for comparison, best of
# RUNS runs each. The picture alone (no reading) is the microbenchmark
# BM_IpfPictureOfA1000By1000Map (-DPELORIN_BUILD_BENCHMARKS=ON, build/pelorin_bench).
# usage: bench/map.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '_IndexingStrategy\n2\n_PatternData\n' >"$work/template.pln"
"$build/pelorin-simulate" "$work/template.pln" "$work/map.pln" "$work/truth.csv" \
  --grid 1000 1000 --grains 400 -v 4 --seed 5 >/dev/null
"$build/pelorin-parallel" "$work/map.pln" </dev/null >/dev/null

source "$here/best_time.sh"
picture=$(best_time "$build/pelorin-map" "$work/map.pln" --grid 1000)
csv=$(best_time "$build/pelorin-export" "$work/map.pln")
echo "1000 x 1000 map: pelorin-map IPF picture $picture s, pelorin-export CSV $csv s" \
  "($(stat -c %s "$work/map_ipf_z.png") bytes of PNG)"
