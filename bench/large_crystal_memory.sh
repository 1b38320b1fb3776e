#!/usr/bin/env bash
# Memory on a large crystal: 128 families under the 60 rotations of the
# icosahedral group, p_1 = p_2 = 10 degrees, strategy 2, patterns of 32 vectors.
# A sweep there sees millions of matched sets, so this is where memory would grow
# with the work. Runs pelorin for SECONDS seconds (it does not finish the first
# pattern in that time), samples its peak resident memory and checks it against
# 256 MiB; then runs the short variant of the regression guard (3 patterns of 8
# vectors, p_1 = p_2 = 2) to completion and checks its result lines.
# usage: bench/large_crystal_memory.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
limit_kib=$((256 * 1024))
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

crystal="$root/tests/regression/inputs/icosahedral_128.pln"
{ printf '_IndexingStrategy\n2\n'
  sed -e 's/^2 2$/10 10/' -e '/^_NumberOfPatterns/,$d' "$crystal"
  printf '_PatternData\n'
} > "$work/template.pln"
grep -q '^10 10$' "$work/template.pln"
"$build/pelorin-simulate" "$work/template.pln" "$work/large.pln" "$work/large.csv" \
  -n 3 -v 32 -s 0.5 -k 0 --seed 1919

(cd "$work" && exec "$build/pelorin" large.pln </dev/null >/dev/null) &
pid=$!
peak=0
for ((t = 0; t < seconds; t++)); do
  sleep 1
  kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  (( kib > peak )) && peak=$kib
  (( t % 10 == 9 )) && printf 'after %3d s: peak %8d KiB\n' $((t + 1)) "$peak"
  kill -0 "$pid" 2>/dev/null || break
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
verdict=pass
(( peak < limit_kib )) || verdict=FAIL
printf 'large crystal, 32 vectors, p 10/10, first %d s: peak %d KiB (limit %d): %s\n' \
  "$seconds" "$peak" "$limit_kib" "$verdict"

# The short variant finishes: its result lines must be those recorded before the
# memo was bounded (header line 4 names the file).
cp "$crystal" "$work/short.pln"
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/time" "$build/pelorin" "$work/short.pln" </dev/null >/dev/null
end=$(date +%s.%N)
same=FAIL
cmp -s <(sed 4d "$work/short_pln.res") \
  <(sed 4d "$root/tests/regression/expected/icosahedral_128_s2_pln.res") && same=pass
printf 'short variant (3 patterns of 8 vectors, p 2/2): %.1f s, peak %d KiB, result lines: %s\n' \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$(cat "$work/time")" "$same"
[ "$verdict" = pass ] && [ "$same" = pass ]
