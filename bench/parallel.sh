#!/usr/bin/env bash
# pelorin-parallel on JOBS threads against one pelorin run, whole process, on W1
# (20 000 patterns, as in run_workloads.sh) and on 200 000 W1-like patterns.
# Runs the two programs in turn RUNS times each and prints, per workload, the
# median and best wall time of each, the speed-up of the medians and of the
# best runs, the CPU time (user + system, all threads) and the peak memory;
# checks that both result files are byte-identical.
# When other work shares the machine, wall times say little: RT=1 (as root)
# runs both programs at a real-time priority (chrt -f 1), so that the other
# work waits while they run; CALLGRIND=1 also counts the instructions of both
# on W1 (valgrind runs threads one at a time: the count shows the cost of the
# threading, not the speed-up).
# usage: [RT=1] [CALLGRIND=1] bench/parallel.sh [BUILD_DIR] [RUNS] [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
jobs=${3:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

priority=()
[ "${RT:-0}" = 1 ] && priority=(chrt -f 1)

# One run: wall seconds, CPU seconds and peak KiB on one line. The clock is
# read by a shell of the same priority as the run.
measure() {
  local times
  times=$("${priority[@]}" bash -c 'start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$0" "$@" </dev/null >/dev/null
    echo "$start $EPOCHREALTIME"' "$work/time" "$@")
  read -r user sys kib <"$work/time"
  awk -v t="$times" -v u="$user" -v s="$sys" -v k="$kib" \
    'BEGIN { split(t, a, " "); printf "%.6f %.3f %d\n", a[2] - a[1], u + s, k }'
}

#        name  patterns seed
workloads=(
  "W1      20000    101"
  "W1x200k 200000   111"
)
printf '%-8s %8s | %-26s | %-26s | %s\n' workload patterns \
  "pelorin wall med/best CPU" "parallel wall med/best CPU" "speed-up med/best, peak KiB 1/$jobs"
for workload in "${workloads[@]}"; do
  read -r name n seed <<<"$workload"
  "$build/pelorin-simulate" "$here/workloads/w1_cubic.pln" "$work/$name.pln" "$work/$name.csv" \
    -n "$n" -v 8 -s 0.5 -k 0 --seed "$seed"
  : >"$work/serial"
  : >"$work/parallel"
  for ((r = 0; r < runs; r++)); do
    measure "$build/pelorin" "$work/$name.pln" >>"$work/serial"
    cp "$work/${name}_pln.res" "$work/serial.res"
    measure "$build/pelorin-parallel" "$work/$name.pln" "$jobs" >>"$work/parallel"
    cmp -s "$work/${name}_pln.res" "$work/serial.res" || { echo "$name: result files differ" >&2; exit 1; }
  done
  sm=$(cut -d' ' -f1 "$work/serial" | median); sb=$(cut -d' ' -f1 "$work/serial" | sort -g | head -n 1)
  pm=$(cut -d' ' -f1 "$work/parallel" | median); pb=$(cut -d' ' -f1 "$work/parallel" | sort -g | head -n 1)
  sc=$(cut -d' ' -f2 "$work/serial" | median); pc=$(cut -d' ' -f2 "$work/parallel" | median)
  sk=$(cut -d' ' -f3 "$work/serial" | sort -g | tail -n 1); pk=$(cut -d' ' -f3 "$work/parallel" | sort -g | tail -n 1)
  awk -v name="$name" -v n="$n" -v sm="$sm" -v sb="$sb" -v sc="$sc" -v pm="$pm" -v pb="$pb" \
      -v pc="$pc" -v sk="$sk" -v pk="$pk" 'BEGIN {
    printf "%-8s %8d | %7.3f %7.3f s %6.3f s | %7.3f %7.3f s %6.3f s | %5.2fx %5.2fx, %d %d\n",
           name, n, sm, sb, sc, pm, pb, pc, sm / pm, sb / pb, sk, pk }'
done

if [ "${CALLGRIND:-0}" = 1 ]; then
  for program in pelorin pelorin-parallel; do
    extra=(); [ "$program" = pelorin-parallel ] && extra=("$jobs")
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
      "$build/$program" "$work/W1.pln" "${extra[@]}" </dev/null >/dev/null 2>"$work/cg.err"
    printf '%-18s W1 instructions: %s\n' "$program" \
      "$(grep -m1 -o 'refs: *[0-9,]*' "$work/cg.err" | tr -dc '0-9,')"
  done
fi
