#!/usr/bin/env bash
# clang-tidy, configured by .clang-tidy, over every translation unit of the tidy preset's compile
# database (the program, tests, benchmarks and fuzz targets), the project's headers included.
#
#   tools/run-clang-tidy.sh             every translation unit; fails on any warning
#   tools/run-clang-tidy.sh FILE.cpp... only these translation units
#
# Two clang-tidy processes run at a time (JOBS=... to change).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
units=("$@")

cmake --preset tidy >/dev/null
database=build-tidy/compile_commands.json
if ((${#units[@]} == 0)); then
  while IFS= read -r file; do
    grep -qF "\"file\": \"$root/$file\"" "$database" && units+=("$file")
  done < <(git ls-files '*.cpp')
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rump-tidy.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${units[@]}" |
  xargs -P "${JOBS:-2}" -I{} sh -c 'clang-tidy -p build-tidy --quiet "$1" >"$2/$(echo "$1" | tr / _).log" 2>&1 || echo "$1" >>"$2/failed"' _ {} "$work"

# One line per distinct diagnostic (a header's is reported by every unit that includes it),
# paths relative to the project.
cat "$work"/*.log | grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' | sed "s#^$root/##" |
  sort -u >"$work/diagnostics" || true

failing=$(wc -l <"$work/diagnostics")
cat "$work/diagnostics"
if [[ -f $work/failed ]]; then
  echo "clang-tidy failed on: $(tr '\n' ' ' <"$work/failed")"
  cat "$work"/*.log | grep -E 'error:' | head -20
  failing=$((failing + 1))
fi
echo "clang-tidy: ${#units[@]} translation units, $failing warnings"
((failing == 0))
