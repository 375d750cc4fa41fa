#!/usr/bin/env bash
# One shard of a zarn-backtest run per task of a Slurm job array: task K of an array over 1-N plays
# --shard K/N and leaves its JSON as RESULTS/shard-K-of-N.json (written aside, then renamed, so a
# task that fails leaves nothing a merge could take for its result).
#
#   sbatch --array=1-N tools/slurm/run-array.sbatch RESULTS N [zarn-backtest options...]
#
# N is given again because a resubmitted task (--array=3) is an array of one. ZARN_BACKTEST names
# the binary (default: zarn-backtest on PATH); it must be reachable from every node.
#SBATCH --job-name=zarn-run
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
"${ZARN_BACKTEST:-zarn-backtest}" "$@" --shard "$k/$n" --threads "${SLURM_CPUS_PER_TASK:-1}" --quiet \
  --json "$out.part" || status=$?
if [ -s "$out.part" ] && { [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; }; then
  mv -f "$out.part" "$out"
fi
exit "$status"
