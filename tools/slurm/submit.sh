#!/usr/bin/env bash
# Submits a zarn-backtest run (or sweep) as a Slurm job array of N shards and the merge as a job that
# runs once every task has succeeded (--dependency=afterok). If a task fails, the merge is cancelled;
# resubmit that task and merge again (see the README's "On a cluster").
#
#   tools/slurm/submit.sh [--wait] RESULTS N [sweep] [zarn-backtest options...]
#
# With --wait it returns when the merge has ended, with its exit status. Logs go to RESULTS/logs/.
# Anything sbatch takes from its environment applies to both jobs (SBATCH_PARTITION,
# SBATCH_TIMELIMIT, SBATCH_MEM_PER_CPU, ...).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wait=()
if [ "${1:-}" = "--wait" ]; then
  wait=(yes)
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--wait] RESULTS N [sweep] [zarn-backtest options...]" >&2
  exit 2
fi
results=$1
n=$2
shift 2
case "$n" in
  '' | *[!0-9]* | 0) echo "submit: N must be a whole number from 1, not '$n'" >&2; exit 2 ;;
esac
script=run-array.sbatch
if [ "${1:-}" = "sweep" ]; then
  script=sweep-array.sbatch
  shift
fi
mkdir -p "$results/logs"
array=$(sbatch --parsable --array="1-$n" --output="$results/logs/%x-%A_%a.out" "$here/$script" "$results" "$n" "$@")
array=${array%%;*}
echo "submitted the shards as job array $array"
merge=(--dependency="afterok:$array" --kill-on-invalid-dep=yes --output="$results/logs/%x-%j.out"
       "$here/merge.sbatch" "$results" "$n")
if [ ${#wait[@]} -eq 0 ]; then
  job=$(sbatch --parsable "${merge[@]}")
  echo "merge: job ${job%%;*}"
  exit 0
fi
# sbatch --wait ends with the job's exit status, but with 0 for a job cancelled before it ran, as the
# merge is when a task failed: the job's state says which.
job=$(sbatch --parsable --wait "${merge[@]}") || status=$?
job=${job%%;*}
state=$(scontrol show job -o "$job" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
echo "merge: job $job ${state:-ended}"
if [ "${status:-0}" -ne 0 ] || [ "$state" != COMPLETED ]; then
  echo "submit: the merge did not complete (a task failed?); see $results/logs/" >&2
  exit "${status:-1}"
fi
cat "$results/whole.txt"
