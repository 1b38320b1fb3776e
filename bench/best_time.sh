# Sourced by the benchmarks: best_time CMD ARGS... prints the best wall time,
# in seconds, of $runs runs of the command (stdin from /dev/null, stdout dropped).
best_time() {
  local best=
  for ((r = 0; r < runs; r++)); do
    local start end secs
    start=$(date +%s.%N)
    "$@" </dev/null >/dev/null
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best ]] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
  done
  echo "$best"
}
