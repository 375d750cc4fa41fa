#!/usr/bin/env bash
# The last step: merges RESULTS/shard-*-of-N.json into RESULTS/whole.json (and whole.txt, the
# summary). A missing shard is named and the merge refused; pass --allow-partial to take what is there.
#
#   sbatch --dependency=afterok:ARRAY_JOB tools/slurm/merge.sbatch RESULTS N [merge options...]
#SBATCH --job-name=zarn-merge
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
set -euo pipefail
results=${1:?RESULTS folder missing}
n=${2:?number of shards N missing}
shift 2
trap 'rm -f "$results/whole.json.part" "$results/whole.txt.part"' EXIT
shopt -s nullglob
shards=("$results"/shard-*-of-"$n".json)
if [ ${#shards[@]} -eq 0 ]; then
  echo "merge: no shard of $n in $results" >&2
  exit 2
fi
"${ZARN_BACKTEST:-zarn-backtest}" merge "${shards[@]}" "$@" --quiet --json "$results/whole.json.part" \
  >"$results/whole.txt.part"
mv -f "$results/whole.json.part" "$results/whole.json"
mv -f "$results/whole.txt.part" "$results/whole.txt"
