#!/usr/bin/env bash
# Re-records the regression guard's expected result files from a build. Only for
# a deliberate correctness fix that changes results; the commit names the fix.
# usage: tests/regression/record.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for input in "$here"/inputs/*.pln; do
  crystal=$(basename "$input" .pln)
  # An input may name its strategies ("# strategies: 2"): large crystals run one.
  strategies=$(sed -n 's/^# strategies: //p' "$input")
  for strategy in ${strategies:-1 2 3 4}; do
    name=${crystal}_s$strategy
    { printf '_IndexingStrategy\n%d\n' "$strategy"; cat "$input"; } > "$work/$name.pln"
    (cd "$work" && "$build/pelorin" "$name.pln" < /dev/null > /dev/null) || true
    cp "$work/${name}_pln.res" "$here/expected/"
  done
done
echo "recorded $(ls "$here"/expected | wc -l) result files"
