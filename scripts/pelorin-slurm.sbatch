#!/usr/bin/env bash
# One task of a Slurm job array: indexes shard number SLURM_ARRAY_TASK_ID of
# FILE.pln. The array size comes from the manifest that the split writes:
#
#   pelorin-shard split FILE.pln 64
#   k=$(sed -n 's/^shards //p' FILE.shards)    # the shards written: 64 or fewer
#   job=$(sbatch --parsable --array=1-$k pelorin-slurm.sbatch FILE.pln)
#   sbatch --dependency=afterok:$job --wrap "pelorin-shard merge FILE.pln"
#
# pelorin is taken from $PELORIN or PATH (sbatch passes the environment on).
# A task that fails says why on standard error (Slurm's error file) and in its
# log FILE.shardNNN.pln.log, and exits non-zero, so the merge does not run.
#SBATCH --job-name=pelorin
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -uo pipefail
log=
fail() {
  echo "pelorin-slurm: $*" >&2
  if [ -n "$log" ]; then echo "pelorin-slurm: $*" >> "$log"; fi
  exit 1
}
[ $# -eq 1 ] || fail "usage: sbatch --array=1-K pelorin-slurm.sbatch FILE.pln"
input=$1
task=${SLURM_ARRAY_TASK_ID:-}
[ -n "$task" ] || fail "run as a task of a job array (sbatch --array=1-K): SLURM_ARRAY_TASK_ID is not set"
shard=$(printf '%s.shard%03d.pln' "${input%.pln}" "$task")
log=$shard.log
manifest=${input%.pln}.shards
count=$(sed -n 's/^shards //p' "$manifest" 2> /dev/null)
[ -n "$count" ] || fail "no manifest $manifest: run \"pelorin-shard split $input K\" first"
if [ "$task" -lt 1 ] || [ "$task" -gt "$count" ]; then
  fail "task $task has no shard: $manifest lists $count (submit with --array=1-$count)"
fi
pelorin=${PELORIN:-pelorin}
command -v "$pelorin" > /dev/null || fail "cannot find $pelorin (set PELORIN or PATH; PATH is $PATH)"
# Standard input from /dev/null: every pause returns at once.
"$pelorin" "$shard" < /dev/null > "$log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "pelorin failed on $shard with exit status $status; its console output is in $log"
