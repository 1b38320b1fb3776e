#!/usr/bin/env bash
# Makes the pictures in docs/ with the commands the README lists: the shipped map example
# indexed and drawn (docs/map_ipf_z.png, the IPF map with its key; docs/map_pole.png, the
# pole figures of the header's first three families), and the colour key of each Laue
# class (docs/ipf-keys/, from headers that pelorin-header writes for a space group).
# usage: scripts/make-doc-images.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$build:$PATH"

# The example, in a folder of its own (the source tree stays clean).
cp "$root/examples/map.pln" "$work/"
(
  cd "$work"
  pelorin map.pln </dev/null >/dev/null
  pelorin-map map.pln --xy-from-label
  pelorin-map map.pln --pole
)
cp "$work/map_ipf_z.png" "$work/map_pole.png" "$root/docs/"

# A key per class: its HKL Laue group number, name, space group and cell.
if ! command -v pelorin-header >/dev/null; then
  echo "make-doc-images: pelorin-header is not built (gemmi); docs/ipf-keys left as it was" >&2
  exit 0
fi
mkdir -p "$root/docs/ipf-keys"
while read -r number name group cell; do
  pelorin-header --spacegroup "$group" --cell $cell --pattern-data >"$work/key.pln"
  (cd "$work" && pelorin key.pln </dev/null >/dev/null)
  pelorin-map "$work/key.pln" --key -o "$root/docs/ipf-keys/$number-$name.png"
done <<'CLASSES'
01 triclinic-1 P-1 5 6 7 80 85 95
02 monoclinic-2_m P12/m1 5 6 7 90 100 90
03 orthorhombic-mmm Pmmm 3 4 5
04 tetragonal-4_m P4/m 3 3 5
05 tetragonal-4_mmm P4/mmm 3 3 5
06 trigonal-3 P-3 3 3 5 90 90 120
07 trigonal-3m P-3m1 3 3 5 90 90 120
08 hexagonal-6_m P6/m 3 3 5 90 90 120
09 hexagonal-6_mmm P6/mmm 3 3 5 90 90 120
10 cubic-m3 Pm-3 4
11 cubic-m3m Fm-3m 4
CLASSES
