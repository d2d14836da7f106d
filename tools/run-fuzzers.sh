#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time each, from an empty corpus:
#   tools/run-fuzzers.sh [build directory, default build-fuzz] [seconds each, default 60]
# A finding stops the run with the target's report (the case in hexadecimal) and leaves the input
# that caused it in the work directory named at the end; it becomes a regression case in the
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/rump-fuzz.XXXXXX")

status=0
for fuzzer in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/$name-" \
    "$work/$name" >"$work/$name.log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "$name: $executions executions in ${seconds} s, no finding"
  else
    echo "$name: FINDING"
    grep -v -e '^INFO:' -e '^#[0-9]' "$work/$name.log" | head -40
    status=1
  fi
done
if ((status)); then
  echo "inputs and logs kept in $work"
else
  rm -rf "$work"
fi
exit "$status"
