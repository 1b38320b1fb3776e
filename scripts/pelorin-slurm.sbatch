#!/usr/bin/env bash
# One task of a Slurm job array: indexes shard number SLURM_ARRAY_TASK_ID of
# FILE.pln (made by "pelorin-shard split FILE.pln K").
#
#   pelorin-shard split FILE.pln K
#   job=$(sbatch --parsable --array=1-K pelorin-slurm.sbatch FILE.pln)
#   sbatch --dependency=afterok:$job --wrap "pelorin-shard merge FILE.pln"
#
#SBATCH --job-name=pelorin
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -euo pipefail
input=$1
task=${SLURM_ARRAY_TASK_ID:?run as a job array task}
shard=$(printf '%s.shard%03d.pln' "${input%.pln}" "$task")
pelorin=${PELORIN:-pelorin}
# Standard input from /dev/null: every pause returns at once.
"$pelorin" "$shard" < /dev/null > "$shard.log"
