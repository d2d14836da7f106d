#!/usr/bin/env bash
# clang-tidy, configured by .clang-tidy, over every translation unit of the tidy preset's compile
# database (the program, tests, benchmarks and fuzz targets), the project's headers included.
#
#   tools/run-clang-tidy.sh             fails on any warning, except in the files listed in
#                                       tools/clang-tidy-pending.txt, whose warnings are shown
#                                       and counted only: files whose cleanup is still to come
#   tools/run-clang-tidy.sh --all       fails on any warning, wherever it is
#   tools/run-clang-tidy.sh FILE.cpp... only these translation units, failing on any warning
#
# Two clang-tidy processes run at a time (JOBS=... to change).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pending_list=tools/clang-tidy-pending.txt

strict=0
units=()
if (($# == 1)) && [[ $1 == --all ]]; then
  strict=1
elif (($#)); then
  strict=1
  units=("$@")
fi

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

pending=()
if ((!strict)) && [[ -f $pending_list ]]; then
  mapfile -t pending < <(grep -v -e '^#' -e '^$' "$pending_list")
fi
is_pending() {
  local file
  for file in "${pending[@]}"; do
    [[ $1 == "$file" ]] && return 0
  done
  return 1
}

failing=0
waiting=0
while IFS= read -r line; do
  if is_pending "${line%%:*}"; then
    echo "pending: $line"
    waiting=$((waiting + 1))
  else
    echo "$line"
    failing=$((failing + 1))
  fi
done <"$work/diagnostics"
if [[ -f $work/failed ]]; then
  echo "clang-tidy failed on: $(tr '\n' ' ' <"$work/failed")"
  cat "$work"/*.log | grep -E 'error:' | head -20
  failing=$((failing + 1))
fi
echo "clang-tidy: ${#units[@]} translation units, $failing warnings, $waiting pending in ${#pending[@]} files listed in $pending_list"
((failing == 0))
