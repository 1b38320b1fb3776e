#!/bin/sh
# An installed copy runs its shipped examples: install into a scratch prefix, run
# the installed pelorin on the installed cubic example, compare with the expected
# result file, and export it with the installed pelorin-export; index the map example
# and draw its picture with the installed pelorin-map.
# usage: install_check.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
examples="$scratch/prefix/share/pelorin/examples"
for f in cubic.pln cubic_truth.csv hexagonal.pln hexagonal_truth.csv expected/cubic_pln.res \
         map.pln map_truth.csv expected/map_pln.res; do
  [ -f "$examples/$f" ] || { echo "not installed: share/pelorin/examples/$f"; exit 1; }
done
cp -r "$examples" "$scratch/run"
cd "$scratch/run"
"$scratch/prefix/bin/pelorin" cubic.pln </dev/null >/dev/null
# Line 4 names the input as given; the rest must match byte for byte.
sed 4d cubic_pln.res >got.res
sed 4d expected/cubic_pln.res >want.res
cmp got.res want.res
"$scratch/prefix/bin/pelorin-export" cubic.pln
"$scratch/prefix/bin/pelorin-score" cubic_pln.res cubic_truth.csv cubic.pln | grep -q "^correct 40 "
# The map example to its picture in two commands.
"$scratch/prefix/bin/pelorin" map.pln </dev/null >/dev/null
"$scratch/prefix/bin/pelorin-map" map.pln --xy-from-label
[ -s map_ipf_z.png ] || { echo "pelorin-map wrote no map_ipf_z.png"; exit 1; }
echo "installed examples run: cubic result matches, export, score and the map picture work"
