#!/usr/bin/env bash
# A zarn-backtest sweep split the same way: task K of an array over 1-N plays every combination on
# its shard K/N of the sessions and leaves RESULTS/shard-K-of-N.json; merge adds them up row by row.
#
#   sbatch --array=1-N tools/slurm/sweep-array.sbatch RESULTS N [zarn-backtest sweep options...]
#
# As run-array.sbatch: N again for a resubmitted task, ZARN_BACKTEST names the binary.
#SBATCH --job-name=zarn-sweep
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?submit this as a job array: sbatch --array=1-N ...}"
results=${1:?RESULTS folder missing}
n=${2:?number of shards N missing}
shift 2
k=$SLURM_ARRAY_TASK_ID
mkdir -p "$results"
out="$results/shard-$k-of-$n.json"
trap 'rm -f "$out.part"' EXIT
# scancel and a time limit send SIGTERM to every process of the task: zarn-backtest then stops at its
# next block of sessions and writes what it played, marked partial, as after a Ctrl-C. The shell waits
# for it (a trapped signal does not end it) and keeps that result, so a merge names what it lacks.
trap ':' TERM HUP INT
status=0
"${ZARN_BACKTEST:-zarn-backtest}" sweep "$@" --shard "$k/$n" --threads "${SLURM_CPUS_PER_TASK:-1}" --quiet \
  --json "$out.part" || status=$?
if [ -s "$out.part" ] && { [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; }; then
  mv -f "$out.part" "$out"
fi
exit "$status"
