#!/usr/bin/env bash
# Runs every benchmark binary of a build folder; each prints its figures and ratios.
set -uo pipefail
build=${1:-build-bench}
status=0
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" || status=1
done < <(find "$build/bench" -type f -executable -name '*_bench' | sort)
exit $status
