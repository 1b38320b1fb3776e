#!/usr/bin/env bash
# The Slurm recipe on a real one-node cluster: munged, slurmctld and slurmd with
# a configuration in a temporary folder, then split, the job array over the
# shards, the dependent merge, and a byte comparison with a single run.
# usage: tests/slurm/one_node_slurm.sh [BUILD_DIR]   (default: build)
# Needs root (the daemons run as root). Installs slurm-wlm and munge when they
# are missing; skips, saying why, only when they cannot be installed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
say() { echo "one-node Slurm: $*"; }

if [ "$(id -u)" != 0 ]; then
  say "skipped: the daemons must run as root"
  exit 0
fi
if ! command -v slurmctld > /dev/null || ! command -v munged > /dev/null; then
  if ! "$source_dir/scripts/install-deps.sh" slurm-wlm munge; then
    say "skipped: the Debian packages slurm-wlm and munge cannot be installed here"
    exit 0
  fi
fi
for program in pelorin pelorin-shard pelorin-simulate; do
  [ -x "$build_dir/$program" ] || { say "$build_dir/$program is missing: build first" >&2; exit 1; }
done

tmp=$(mktemp -d)
chmod 755 "$tmp"  # munged runs as user munge and needs to reach its folder
pids=()
stop_daemons() {
  # Only the daemons this script started, by their process ids, last first.
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2> /dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$tmp"
}
trap stop_daemons EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do "$@" && return 0; sleep 0.2; done
  return 1
}

# Two free TCP ports, so that another run of this test never collides.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || { echo "$port"; return; }
  done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done

host=$(hostname)
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/work"
chown munge:munge "$tmp/munge"
chmod 755 "$tmp/munge"  # munged wants its socket folder reachable by all
setpriv --reuid=munge --regid=munge --init-groups \
  munged --foreground --socket="$tmp/munge/socket" --pid-file="$tmp/munge/pid" \
  --log-file="$tmp/munge/log" --seed-file="$tmp/munge/seed" > "$tmp/munged.console" 2>&1 &
pids+=($!)
munge_up() { test -S "$tmp/munge/socket" || ! kill -0 "${pids[0]}" 2> /dev/null; }
if ! wait_for 20 munge_up || ! test -S "$tmp/munge/socket"; then
  say "munged did not start:"
  cat "$tmp/munged.console"
  exit 1
fi

export SLURM_CONF=$tmp/slurm.conf
cat > "$SLURM_CONF" << CONF
ClusterName=pelorintest
SlurmctldHost=$host
SlurmUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=pelorin Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
# In the foreground (-D) so that $! is the daemon itself; their logs go to files.
slurmctld -D -i > "$tmp/slurmctld.console" 2>&1 &
pids+=($!)
slurmd -D > "$tmp/slurmd.console" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n "$host" -o %t 2> /dev/null)" = idle ]; }
if ! wait_for 60 node_idle; then
  say "the node did not come up:"
  tail -n 20 "$tmp"/slurm*.console
  exit 1
fi
say "node $host idle (slurmctld port $ctld_port, slurmd port $slurmd_port)"

# The workload: a single run, then split, the array and the dependent merge.
cd "$tmp/work"
export PATH=$build_dir:$PATH
printf '_PatternData\n' > template.pln
pelorin-simulate template.pln map.pln truth.csv -n 3000 -v 3-12 -s 0.4 -k 1 --seed 13
pelorin map.pln < /dev/null > /dev/null
mv map_pln.res single.res
pelorin-shard split map.pln 8 > /dev/null
k=$(sed -n 's/^shards //p' map.shards)
array=$(sbatch --parsable --array=1-"$k" --output=task-%a.out --error=task-%a.err \
  "$source_dir/scripts/pelorin-slurm.sbatch" map.pln)
merge=$(sbatch --parsable --dependency=afterok:"$array" --output=merge.out --error=merge.err \
  --wrap "pelorin-shard merge map.pln")
# A task beyond the shards: it must fail and say why in its error file.
extra=$(sbatch --parsable --array=$((k + 1)) --output=extra.out --error=extra.err \
  "$source_dir/scripts/pelorin-slurm.sbatch" map.pln)
jobs_done() { [ -z "$(squeue -h -j "$array,$merge,$extra" 2> /dev/null)" ]; }
if ! wait_for 300 jobs_done; then
  say "the jobs did not finish within 300 s:"
  squeue
  tail -n 20 "$tmp"/slurm*.console
  exit 1
fi

status=0
if cmp -s map_pln.res single.res; then
  say "array of $k tasks and dependent merge: identical to the single run"
else
  say "FAILED: the merged file differs from the single run's (or is missing)"
  cat task-*.err merge.err 2> /dev/null || true
  status=1
fi
if grep -q "task $((k + 1)) has no shard" extra.err; then
  say "a task beyond the shards fails and says why in its error file"
else
  say "FAILED: the extra task's error file does not say why:"
  cat extra.err 2> /dev/null || true
  status=1
fi
exit "$status"
